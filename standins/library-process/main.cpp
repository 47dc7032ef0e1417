// The stand-in library process: serves the library service on loopback and answers the messaging
// as end point "LIBS".
#include "HttpServer.h"
#include "Json.h"
#include "Log.h"
#include "Platform.h"
#include "Service.h"
#include "Settings.h"
#include "Store.h"

#include <chrono>
#include <condition_variable>
#include <corvid/CorvidMessage.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace lumo::libproc;

namespace {

std::string queryResponse(const Settings& settings, uint16_t port, const std::string& token) {
    rapidjson::StringBuffer buffer;
    json::Writer w(buffer);
    w.StartObject();
    json::member(w, "serviceHostname", "http://127.0.0.1:" + std::to_string(port));
    json::member(w, "serviceToken", token);
    json::member(w, "updateRequired", settings.updateRequired);
    json::key(w, "apiVersion");
    w.Int64(settings.apiVersion);
    json::key(w, "apiMinVersion");
    w.Int64(settings.apiMinVersion);
    json::key(w, "apiMaxVersion");
    w.Int64(settings.apiMaxVersion);
    w.EndObject();
    return buffer.GetString();
}

std::string type(const char* suffix) {
    return std::string(kMessagePrefix) + suffix;
}

// `--stop`: leaves a stop request in the data folder and waits for the process serving it to take it
// away, which it does once it has stopped.
int askRunningProcessToStop(const Settings& settings) {
    const std::filesystem::path request = settings.dataFolder / kStopRequestFileName;
    std::error_code ec;
    if (!std::filesystem::is_directory(settings.dataFolder, ec)) {
        std::fprintf(stderr,
                     "LumoLibraryProcess --stop: %s is not a folder, so no library process serves it\n",
                     toWirePath(settings.dataFolder).c_str());
        return 1;
    }
    try {
        replaceFileAtomically(request, "stop\n", false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "LumoLibraryProcess --stop: %s\n", e.what());
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.stopWaitMs);
    while (std::filesystem::exists(request, ec)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::filesystem::remove(request, ec); // a later start must not stop at once
            std::fprintf(stderr,
                         "LumoLibraryProcess --stop: no library process serving %s stopped within %lld ms; "
                         "is one running with that --data folder?\n",
                         toWirePath(settings.dataFolder).c_str(),
                         static_cast<long long>(settings.stopWaitMs));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// The data folder is served by one process at a time. A process that stops gives it up only at its very
// end, after the messaging has already told its clients that it goes (and they may have started another),
// so a start waits a while for the holder to leave.
bool takeFolderLock(FileLock& lock, const Settings& settings) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.lockWaitMs);
    bool told = false;
    while (!lock.tryLock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!told) {
            told = true;
            logLine("waiting for another library process to leave the data folder");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The messaging home this process was started in: its removal, or that of the end-point registry it
// held, is the messaging's shut-down for this process (where the broker keeps its files open, as on
// Windows, the home itself cannot go while this process is connected, but the registry can).
struct WatchedHome {
    std::filesystem::path folder;
    bool hadRegistry = false;

    static std::optional<WatchedHome> ofEnvironment() {
        const char* home = std::getenv(orvex::corvid::api5::kCorvidMessagingHomeVariable);
        if (!home || !*home)
            return std::nullopt;
        WatchedHome watched{std::filesystem::u8path(home)};
        std::error_code ec;
        if (!std::filesystem::is_directory(watched.folder, ec))
            return std::nullopt;
        watched.hadRegistry = std::filesystem::exists(watched.folder / "endpoints.json", ec);
        return watched;
    }

    bool gone() const {
        std::error_code ec;
        return !std::filesystem::is_directory(folder, ec) ||
               (hadRegistry && !std::filesystem::exists(folder / "endpoints.json", ec));
    }
};

} // namespace

int main(int argc, char** argv) {
    std::string error;
    auto parsed = parseSettings(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const Settings settings = *parsed;
    if (settings.stopCommand)
        return askRunningProcessToStop(settings);

    std::mutex mutex;
    std::condition_variable stopped;
    bool stopAsked = false;
    auto askStop = [&] {
        std::lock_guard lock(mutex);
        stopAsked = true;
        stopped.notify_all();
    };
    // Before any thread starts, so that every thread inherits the blocked stop signals.
    onStopRequest(askStop);

    if (!settings.logFile.empty())
        openLog(settings.logFile);
    const std::filesystem::path stopRequest = settings.dataFolder / kStopRequestFileName;
    // Held until the process has ended; the system gives it up then, also after a kill.
    std::optional<FileLock> folderLock;
    try {
        try {
            std::filesystem::create_directories(settings.dataFolder);
            folderLock.emplace(settings.dataFolder / kLockFileName);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + "; give --data a folder this user can write");
        }
        if (!takeFolderLock(*folderLock, settings)) {
            const std::string message = "another library process serves the data folder " +
                                        toWirePath(settings.dataFolder) +
                                        "; this one does not start (stop that one with --stop --data)";
            logLine(message);
            if (!settings.logFile.empty())
                std::fprintf(stderr, "LumoLibraryProcess: %s\n", message.c_str());
            return 1;
        }
        try {
            std::filesystem::remove(stopRequest); // left by a stop that found no process
            // Found now rather than at the first change, which a client would see as a failed request.
            const std::filesystem::path probe = settings.dataFolder / ".write-check";
            replaceFileAtomically(probe, "", false);
            std::filesystem::remove(probe);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + "; give --data a folder this user can write");
        }
        const std::string token = settings.token.empty() ? randomHex(32) : settings.token;

        // The messaging is connected once the port is known, and only talks through this holder.
        struct Outbound : Messenger {
            std::mutex mutex;
            std::shared_ptr<Messenger> inner;
            // Sends outside the lock: the messaging may hold its own lock while it delivers to the
            // handler, which sends the answer through here.
            bool send(const std::string& t, const std::string& p) override {
                auto target = current();
                return target && target->send(t, p);
            }
            std::shared_ptr<Messenger> current() {
                std::lock_guard lock(mutex);
                return inner;
            }
        } messenger;

        Store store(settings, messenger);
        Service service(store, settings, token);
        service.onStopRequested(askStop);
        HttpServer server(
            [&](const Request& r) { return service.handle(r); }, static_cast<size_t>(settings.maxConnections),
            std::chrono::milliseconds(settings.requestWaitMs), [&] { service.wakeHeldPolls(); });
        const uint16_t port = server.start(settings.port);
        logLine("listening on http://127.0.0.1:" + std::to_string(port));
        if (!settings.portFile.empty())
            replaceFileAtomically(settings.portFile, std::to_string(port), false);

        if (settings.messaging) {
            const std::string answer = queryResponse(settings, port, token);
            auto connected = connectMessaging(
                [&messenger, answer](const std::string& t, const std::string&) {
                    if (t == type("api.QueryRequest"))
                        messenger.send(type("api.QueryResponse"), answer);
                },
                error);
            if (connected) {
                std::lock_guard lock(messenger.mutex);
                messenger.inner = std::move(connected);
            } else {
                logLine("messaging not reached: " + error);
            }
        }

        if (settings.startupDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(settings.startupDelayMs));
        store.load();
        service.setReady();
        messenger.send(type("service.Initialized"), "");
        messenger.send(type("service.LibrariesLoaded"), "");
        logLine("ready");

        {
            // Besides the signals, a stop request in the data folder and the messaging's shut-down ask
            // for a stop; both are looked for a few times a second.
            const std::optional<WatchedHome> home =
                settings.messaging ? WatchedHome::ofEnvironment() : std::nullopt;
            std::unique_lock lock(mutex);
            while (!stopped.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopAsked; })) {
                std::error_code ec;
                if (std::filesystem::exists(stopRequest, ec)) {
                    logLine("asked to stop through the data folder");
                    stopAsked = true;
                } else if (home && home->gone()) {
                    logLine("the messaging home is gone");
                    stopAsked = true;
                }
            }
        }
        logLine("stopping");
        service.beginStop();
        messenger.send(type("service.ShutdownNotification"), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.stopGraceMs));
        messenger.send(type("service.LibrariesUnloaded"), "");
        server.stop();
        // Nothing sends any more once the server and the incoming messages have stopped; the
        // messaging goes here, on this thread.
        std::shared_ptr<Messenger> last = messenger.current();
        if (last)
            last->stopReceiving();
        {
            std::lock_guard lock(messenger.mutex);
            messenger.inner.reset();
        }
    } catch (const std::exception& e) {
        logLine(std::string("cannot run: ") + e.what());
        return 1;
    }
    std::error_code ec;
    std::filesystem::remove(stopRequest, ec); // tells a waiting --stop that the process has stopped
    logLine("stopped");
    return 0;
}
