#include <OrvexMox/UUID.h>
#include <array>
#include <cstdio>
#include <mutex>
#include <random>

namespace OrvexMox {

namespace {

// The ids name sessions, requests and temporary paths, so two processes must not share a sequence: the
// engine's whole state comes from the random device, not a single 32-bit seed.
std::mt19937 makeEngine() {
    std::random_device device;
    std::array<std::random_device::result_type, std::mt19937::state_size> seed;
    for (auto& word : seed) {
        word = device();
    }
    std::seed_seq sequence(seed.begin(), seed.end());
    return std::mt19937(sequence);
}

// Thread safety: one per process, its mutex guarding the engine and the distribution.
struct UUIDState {
    std::mutex mutex;
    std::mt19937 engine = makeEngine();
    std::uniform_int_distribution<int> byte{0, 255};
};

} // namespace

std::string generateUUID() {
    static UUIDState state;
    std::array<unsigned, 16> b;
    {
        std::lock_guard lock(state.mutex);
        for (auto& value : b) {
            value = static_cast<unsigned>(state.byte(state.engine));
        }
    }
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char text[40];
    std::snprintf(text, sizeof text,
                  "%2.2x%2.2x%2.2x%2.2x-%2.2x%2.2x-%2.2x%2.2x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

} // namespace OrvexMox
