/*
 * Runs the library process as a child of the test and watches it from outside, through its port
 * file, its log file and its process handle. The constructor spawns it by way of `start()`, which
 * polls the port file until a port appears or the child ends. `kill()` and `waitForExit()` both
 * clear `running` once the child is gone, which keeps either from waiting for it a second time.
 * The log queries read the file afresh on each call, so they also work after the process has
 * ended.
 */
#include "LibraryProcessHarness.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace lumo::test {

namespace fs = std::filesystem;

// Two random numbers in the name keep apart the folders of tests that run at the same time.
TempFolder::TempFolder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("lumo-libproc-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

namespace {

// Taken from the running executable rather than the current directory, so the program is found
// wherever the test is started from.
fs::path ownFolder() {
#ifdef _WIN32
    wchar_t buffer[4096];
    DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
    return fs::path(std::wstring(buffer, n)).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

#ifdef _WIN32
constexpr const char* kProgram = "LumoLibraryProcess.exe";
#else
constexpr const char* kProgram = "LumoLibraryProcess";
#endif

// `u8string()` returns `std::string` in C++17 but `std::u8string` from C++20 on; copying by
// iterators compiles with both.
std::string u8(const fs::path& p) {
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

} // namespace

// A file that can't be opened reads as an empty string. `start()` relies on this while the port
// file does not exist yet.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

int runLibraryProcessCommand(const std::vector<std::string>& args) {
    std::vector<std::string> command = {u8(ownFolder() / kProgram)};
    command.insert(command.end(), args.begin(), args.end());
#ifdef _WIN32
    // Windows takes one command line instead of an argument list, so each argument is quoted to
    // keep a path with spaces in one piece.
    std::wstring commandLine;
    for (auto& a : command)
        commandLine += L"\"" + fs::u8path(a).wstring() + L"\" ";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // `CreateProcessW` may write into the command line, hence the mutable buffer of a local
    // string.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return -1;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return static_cast<int>(status);
#else
    // These pointers refer into the strings of `command`, which must not change or go before the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A process ended by a signal has no exit status and answers -1, the same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

#ifdef _WIN32
// `running` holds from a successful start until the end of the process has been seen. The system
// handles outlive it and are closed separately.
struct LibraryProcess::Handle {
    PROCESS_INFORMATION info{};
    bool running = false;
};
#else
struct LibraryProcess::Handle {
    pid_t pid = -1;
    bool running = false;
};
#endif

LibraryProcess::LibraryProcess(const fs::path& dataFolder, std::vector<std::string> extraArgs, bool messaging)
    : dataFolder_(dataFolder)
    , logFile_(dataFolder.parent_path() / (u8(dataFolder.filename()) + ".log"))
    , portFile_(dataFolder.parent_path() / (u8(dataFolder.filename()) + ".port"))
    , handle_(std::make_unique<Handle>()) {
    // The destructor does not run for an object whose constructor throws, so a failed start has to
    // end the child and clean up here.
    try {
        start(std::move(extraArgs), messaging);
    } catch (...) {
        kill();
#ifdef _WIN32
        if (handle_->info.hProcess) {
            CloseHandle(handle_->info.hProcess);
            CloseHandle(handle_->info.hThread);
        }
#endif
        removeOwnFiles();
        throw;
    }
}

void LibraryProcess::start(std::vector<std::string> extraArgs, bool messaging) {
    const fs::path& portFile = portFile_;
    const fs::path& dataFolder = dataFolder_;
    std::error_code ec;
    // A port file left by an earlier process on the same data folder would be taken for this one's
    // port.
    fs::remove(portFile, ec);
    std::vector<std::string> args = {u8(ownFolder() / kProgram),
                                     "--data",
                                     u8(dataFolder),
                                     "--port-file",
                                     u8(portFile),
                                     "--log-file",
                                     u8(logFile_)};
    if (!messaging)
        args.push_back("--no-messaging");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
#ifdef _WIN32
    // Set in the test's own environment, which the child inherits because `CreateProcessW` gets no
    // environment of its own.
    SetEnvironmentVariableA("ORVEX_LIBS_SERVICE_TOKEN", kToken);
    std::wstring commandLine;
    for (auto& a : args) {
        std::wstring w = fs::u8path(a).wstring();
        commandLine += L"\"" + w + L"\" ";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Under load, Wine now and then fails a process start (an internal error) where a second try
    // succeeds; a missing program or a refused start fails at once.
    DWORD failure = ERROR_SUCCESS;
    constexpr int kStartAttempts = 5;
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &handle_->info)) {
            failure = ERROR_SUCCESS;
            break;
        }
        failure = GetLastError();
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND ||
            failure == ERROR_ACCESS_DENIED)
            break;
        if (attempt == kStartAttempts)
            break;
        std::fprintf(stderr, "library process harness: start %d of %d failed with error %lu; trying again\n",
                     attempt, kStartAttempts, static_cast<unsigned long>(failure));
        // The pauses grow by 50 ms: 50, 100, 150 and 200 ms, so half a second in all before the
        // fifth try.
        Sleep(50 * attempt);
    }
    if (failure != ERROR_SUCCESS)
        throw std::runtime_error("cannot start the library process: error " + std::to_string(failure));
#else
    // Has to precede the spawn, which hands `environ` to the child.
    setenv("ORVEX_LIBS_SERVICE_TOKEN", kToken, 1);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&handle_->pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start the library process");
#endif
    // Set before the polling below, which may throw: the constructor's `kill()` does nothing
    // unless this is true.
    handle_->running = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = readFile(portFile);
        if (!text.empty()) {
            port_ = static_cast<uint16_t>(std::stoi(text));
            return;
        }
        // Serves as the pause between two looks at the port file and also notices a child that
        // ended early, so that a failed start does not take the full 20 seconds.
        if (waitForExit(std::chrono::milliseconds(10))) {
            // It may have ended right after writing the port (a state it cannot read).
            if (std::string last = readFile(portFile); !last.empty()) {
                port_ = static_cast<uint16_t>(std::stoi(last));
                return;
            }
            break;
        }
    }
    // The log goes into the message because the constructor deletes the file before the exception
    // reaches the caller.
    throw std::runtime_error("the library process did not start; its log:\n" + log());
}

LibraryProcess::~LibraryProcess() {
    if (handle_->running)
        kill();
#ifdef _WIN32
    CloseHandle(handle_->info.hProcess);
    CloseHandle(handle_->info.hThread);
#endif
    removeOwnFiles();
}

void LibraryProcess::removeOwnFiles() const {
    std::error_code ec;
    fs::remove(portFile_, ec);
    fs::remove(logFile_, ec);
}

// The process listens before it has loaded its store, so a known port does not yet mean that it
// can answer. A dropped or refused request has status -1 and is simply tried again.
void LibraryProcess::waitUntilReady() {
    HttpClient http = client();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (http.send("GET", "/libraries").status == 200)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the library process did not become ready; its log:\n" + log());
}

// Returns only after the process has really ended, which also releases its lock on the data
// folder, so another one can be started there at once. A second call does nothing.
void LibraryProcess::kill() {
    if (!handle_->running)
        return;
#ifdef _WIN32
    TerminateProcess(handle_->info.hProcess, 9);
    WaitForSingleObject(handle_->info.hProcess, INFINITE);
#else
    ::kill(handle_->pid, SIGKILL);
    int status = 0;
    waitpid(handle_->pid, &status, 0);
#endif
    handle_->running = false;
}

bool LibraryProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (!handle_->running)
        return true;
#ifdef _WIN32
    if (WaitForSingleObject(handle_->info.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return false;
#else
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // With `WNOHANG` this returns 0 while the child runs and its pid once it has ended. That
        // reaps the child, after which the pid must not be waited for or signalled again.
        if (waitpid(handle_->pid, &status, WNOHANG) == handle_->pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
#endif
    handle_->running = false;
    return true;
}

std::string LibraryProcess::log() const {
    return readFile(logFile_);
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
size_t LibraryProcess::logLinesContaining(const std::string& text) const {
    std::istringstream lines(log());
    size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

bool LibraryProcess::waitForLogLines(const std::string& text, size_t count,
                                     std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The log is checked before the deadline, so even a bound of zero gets one look, and a count
    // of zero succeeds at once.
    while (logLinesContaining(text) < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace lumo::test
