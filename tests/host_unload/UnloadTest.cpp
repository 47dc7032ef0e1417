// A host that loads the host layer when it needs it and unloads it right after Terminate, as a plug-in
// host does: the SDK comes up over the stand-in library process, answers, and is stopped; once Terminate
// has returned nothing of the library may still run, or the unloaded code crashes the host.

#include <HttpClient.h>
#include <LibraryProcessHarness.h>
#include <TestSupport.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <dovizoz/Threads.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>
#else
#include <dlfcn.h>
#endif

namespace host_unload_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The exported functions this host calls, by their linker names.
constexpr const char* kInitialize = "_ZN14LumoLibManager10InitializeEv";
constexpr const char* kTerminate = "_ZN14LumoLibManager9TerminateEv";
constexpr const char* kAddNewLibrary =
    "_ZN14LumoLibManager13AddNewLibraryERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";

using Procedure = void (*)();
using AddNewLibrary = std::string (*)(const std::string&);

// How many threads the process has.
size_t threadCount() {
#if defined(_WIN32)
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count;
#else
    size_t count = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
#endif
}

// How many descriptors (handles on Windows) the process holds; empty where that cannot be told.
std::optional<size_t> descriptorCount() {
#if defined(_WIN32)
    DWORD count = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) {
        return std::nullopt;
    }
    return count;
#else
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
#endif
}

class HostLayerLibrary {
public:
    HostLayerLibrary() {
        const std::string path = (standins_test::programFolder() / HOST_LAYER_NAME).string();
#if defined(_WIN32)
        _handle = LoadLibraryA(path.c_str());
#else
        _handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        EXPECT_NE(_handle, nullptr) << path;
    }
    ~HostLayerLibrary() {
        unload();
    }
    HostLayerLibrary(const HostLayerLibrary&) = delete;
    HostLayerLibrary& operator=(const HostLayerLibrary&) = delete;

    template <class Function>
    Function function(const char* name) const {
#if defined(_WIN32)
        auto* found = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(_handle), name));
#else
        void* found = dlsym(_handle, name);
#endif
        EXPECT_NE(found, nullptr) << name;
        return reinterpret_cast<Function>(found);
    }

    void unload() {
        if (!_handle) {
            return;
        }
#if defined(_WIN32)
        EXPECT_TRUE(FreeLibrary(static_cast<HMODULE>(_handle)));
#else
        EXPECT_EQ(dlclose(_handle), 0);
#endif
        _handle = nullptr;
    }

#if defined(_WIN32)
    // Whether the library is still mapped into the process. Its drain keeps it loaded when WinHTTP still
    // owes it a report; then its code cannot crash the host, and the unload proves nothing. (A shared
    // object with the libstdc++ headers' unique symbols is never unmapped by dlclose, so natively there
    // is nothing to ask.)
    static bool isLoaded() {
        const std::string path = (standins_test::programFolder() / HOST_LAYER_NAME).string();
        return GetModuleHandleA(path.c_str()) != nullptr;
    }
#endif

private:
    void* _handle = nullptr;
};

class Unload : public ::testing::Test {
protected:
    // Has the core library's pools start every thread they may keep, so that a thread the sessions add
    // can only be one they leave behind.
    static void fillCoreLibraryPools() {
        const auto fill = [](const dovizoz::threads::ExecutorPtr& executor, int threads) {
            auto arrived = std::make_shared<std::atomic<int>>(0);
            for (int i = 0; i < threads; ++i) {
                executor->post([arrived, threads] {
                    ++*arrived;
                    const auto end = std::chrono::steady_clock::now() + 2s;
                    while (*arrived < threads && std::chrono::steady_clock::now() < end) {
                        std::this_thread::sleep_for(1ms);
                    }
                });
            }
            while (*arrived < threads) {
                std::this_thread::sleep_for(1ms);
            }
        };
        fill(dovizoz::threads::CreateIOBoundExecutor(), 16);
        fill(dovizoz::threads::CreateCPUBoundExecutor(),
             static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
    }

    void SetUp() override {
        fillCoreLibraryPools();
        standins_test::setEnvironment("ORVEX_LIBS_SERVICE_TOKEN", lumo::test::LibraryProcess::kToken);
        home.writeRegistry(
            "{\"LIBS\": {\"program\": " +
            standins_test::jsonString(standins_test::helperProgram("LumoLibraryProcess").string()) +
            ", \"arguments\": [\"--data\", " + standins_test::jsonString((home.path() / "data").string()) +
            ", \"--port-file\", " + standins_test::jsonString(portFile().string()) +
            ", \"--poll-timeout-ms\", \"1000\", \"--fault-mode\"]}}");
    }
    void TearDown() override {
        std::error_code ec;
        if (fs::exists(portFile(), ec)) {
            const std::string port = lumo::test::readFile(portFile());
            if (!port.empty()) {
                lumo::test::HttpClient(static_cast<uint16_t>(std::stoi(port)),
                                       lumo::test::LibraryProcess::kToken)
                    .send("POST", "/_test/stop");
            }
        }
        standins_test::unsetEnvironment("ORVEX_LIBS_SERVICE_TOKEN");
    }

    fs::path portFile() const { return home.path() / "port"; }

    standins_test::ScopedMessagingHome home;
};

TEST_F(Unload, TerminateThenUnloadAtOnceAgainAndAgainLeavesNoThreadOrDescriptorOfTheLibrary) {
    constexpr int kSessions = 5;
    std::vector<size_t> threadsAfter;
    std::vector<std::optional<size_t>> descriptorsAfter;
    for (int session = 0; session < kSessions; ++session) {
        HostLayerLibrary library;
        const auto initialize = library.function<Procedure>(kInitialize);
        const auto terminate = library.function<Procedure>(kTerminate);
        const auto addNewLibrary = library.function<AddNewLibrary>(kAddNewLibrary);
        ASSERT_TRUE(initialize && terminate && addNewLibrary);

        initialize();
        // The SDK is up and has talked to the service: its queues, its HTTP and its messaging all run.
        const std::string name = "Session " + std::to_string(session);
        EXPECT_TRUE(standins_test::eventually([&] { return !addNewLibrary(name).empty(); }, 30s)) << name;
        terminate();
        library.unload();
#if defined(_WIN32)
        EXPECT_FALSE(HostLayerLibrary::isLoaded()) << name << ": the library stays loaded";
#endif
        // Long enough for any thread left in the unloaded code to wake and crash the process.
        std::this_thread::sleep_for(1500ms);
        threadsAfter.push_back(threadCount());
        descriptorsAfter.push_back(descriptorCount());
    }
    // The core library's pools keep their threads; nothing else is left from one session to the next.
    for (size_t session = 1; session < threadsAfter.size(); ++session) {
        EXPECT_LE(threadsAfter[session], threadsAfter[0]) << "after session " << session;
    }
    if (!descriptorsAfter[0]) {
        GTEST_SKIP() << "this system does not tell how many handles a process holds";
    }
    for (size_t session = 1; session < descriptorsAfter.size(); ++session) {
        EXPECT_LE(descriptorsAfter[session], descriptorsAfter[0]) << "after session " << session;
    }
}

} // namespace
} // namespace host_unload_test
