/*
 * Gives a cross-process test its own temporary home, announced through environment variables that
 * launched programs inherit, and removes it after the broker has gone. Registry text is built from
 * helper programs found beside the test executable and written into that home. Incoming messages
 * are copied into plain records under a mutex, so a test can wait for a match while another thread
 * delivers.
 */
#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace standins_test {

namespace fs = std::filesystem;
using namespace orvex::corvid::api5;

ScopedMessagingHome::ScopedMessagingHome() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter separates homes within
    // one process, and the random number avoids a directory left by an earlier process with the
    // same id.
    const std::string leaf = "corvid-test-" + std::to_string(ownProcessId()) + "-" +
                             std::to_string(counter++) + "-" + std::to_string(std::random_device{}());
    path_ = fs::temp_directory_path() / leaf;
    fs::create_directories(path_);
#if !defined(_WIN32)
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
#endif
    setEnvironment(kCorvidMessagingHomeVariable, path_.string());
    // The brokers of a test end soon after their last client, so that the home can be removed.
    setEnvironment("CORVID_BROKER_IDLE_MS", "100");
}

ScopedMessagingHome::~ScopedMessagingHome() {
    unsetEnvironment(kCorvidMessagingHomeVariable);
    unsetEnvironment("CORVID_BROKER_IDLE_MS");
    // A broker removes its address file as it ends; until then, on Windows, it keeps its files open.
    eventually([&] { return !fs::exists(path_ / "broker"); }, std::chrono::milliseconds(5000));
    // The error_code overload keeps a failed removal from throwing out of the destructor; after
    // two seconds of retries the directory is simply left behind.
    eventually(
        [&] {
            std::error_code ec;
            fs::remove_all(path_, ec);
            return !ec;
        },
        std::chrono::milliseconds(2000));
}

void ScopedMessagingHome::writeRegistry(const std::string& json) const {
    std::ofstream(path_ / "endpoints.json", std::ios::binary | std::ios::trunc) << json;
}

void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value.c_str());
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

void unsetEnvironment(const char* name) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, nullptr);
    // An empty value makes _putenv_s remove the variable from the C runtime's copy.
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

fs::path programFolder() {
#if defined(_WIN32)
    std::wstring name(32768, L'\0');
    // The call returns the length without the terminator, so the resize trims the buffer to the
    // path itself.
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return fs::path(name).parent_path();
#else
    return fs::canonical("/proc/self/exe").parent_path();
#endif
}

fs::path helperProgram(const std::string& stem) {
#if defined(_WIN32)
    return programFolder() / (stem + ".exe");
#else
    return programFolder() / stem;
#endif
}

// Escapes only quotes and backslashes, so C:\a becomes "C:\\a"; the text must hold no control
// characters.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

// Yields one member without outer braces, so callers can join several with commas. The name is
// also the program's first argument, which the peer takes as its end-point name.
std::string peerRegistryEntry(const std::string& name) {
    return jsonString(name) + ": {\"program\": " + jsonString(helperProgram("corvid_test_peer").string()) +
           ", \"arguments\": [" + jsonString(name) + "]}";
}

bool killProcess(uint64_t processId) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (!process) {
        return false;
    }
    const bool killed = TerminateProcess(process, 9) != 0;
    // TerminateProcess only starts the ending, so this waits up to ten seconds for the process to
    // be gone; it needs the SYNCHRONIZE right requested above.
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    return killed;
#else
    return ::kill(static_cast<pid_t>(processId), SIGKILL) == 0;
#endif
}

uint64_t ownProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint64_t>(::getpid());
#endif
}

// The condition runs at least once, even with a zero limit, and is never interrupted, so a slow
// one can overrun the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void RecordingListener::OnMessage(const CorvidMessage& message) {
    Received received;
    received.type.resize(message.GetTypeSize());
    message.GetType(received.type.data());
    // Only a suite message carries a payload and source; for others those fields keep their
    // defaults.
    if (const auto* suite = dynamic_cast<const SuiteMessage*>(&message)) {
        received.suite = true;
        received.payload.resize(suite->GetPayloadSize());
        suite->GetPayload(received.payload.data());
        const EndPoint source = suite->GetSource();
        received.sourceName.resize(source.GetNameSize());
        source.GetName(received.sourceName.data());
        received.sourceProcessId = source.GetProcessId();
    }
    {
        // The copying is done before locking, and the lock ends before the notify, so a woken
        // waiter need not block on it.
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(received));
    }
    arrived_.notify_all();
}

std::optional<Received> RecordingListener::waitFor(const std::function<bool(const Received&)>& match,
                                                   std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<Received> found;
    // Each wake scans from the oldest record, so a message that arrived before the call also
    // matches. Nothing is consumed: a second wait for the same type returns the same record unless
    // clear() ran between. The predicate runs with the mutex held, so it must not call back into
    // this listener.
    arrived_.wait_for(lock, limit, [&] {
        for (const Received& received : received_) {
            if (match(received)) {
                found = received;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<Received> RecordingListener::waitForType(const std::string& type,
                                                       std::chrono::milliseconds limit) {
    return waitFor([&](const Received& received) { return received.type == type; }, limit);
}

std::vector<Received> RecordingListener::all() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void RecordingListener::clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
}

int32_t sendText(ICorvidMessageDispatcher* dispatcher, const std::string& type, const std::string& payload) {
    SuiteMessage message(type.c_str());
    message.SetSource(dispatcher->GetEndPoint());
    message.SetPayload(payload.c_str());
    return dispatcher->Send(message);
}

} // namespace standins_test
