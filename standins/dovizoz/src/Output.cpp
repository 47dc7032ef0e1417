/*
 * Appends text to a log file or standard error, flushing after every text. The destination is
 * chosen at the first call and then kept for the life of the process.
 */
#include "Output.h"

#include "Environment.h"

#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>

namespace dovizoz::detail {

namespace {

struct Output {
    Output() {
        if (std::optional<std::string> file = environmentVariable("DOVIZOZ_LOG_FILE")) {
            // The char8_t string makes the path read the bytes as UTF-8 on every platform.
            stream.open(std::filesystem::path(std::u8string(file->begin(), file->end())),
                        std::ios::binary | std::ios::app);
        }
    }

    std::mutex mutex;
    std::ofstream stream;
};

Output& output() {
    static Output* state = new Output;
    return *state;
}

} // namespace

void writeOutput(std::string_view text) {
    Output& state = output();
    std::lock_guard lock(state.mutex);
    // A file that could not be opened also ends up at standard error.
    if (state.stream.is_open()) {
        state.stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        state.stream.flush();
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace dovizoz::detail
