#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumo::libproc {

// Everything the program takes from its command line; see usage() for the flags.
struct Settings {
    std::filesystem::path dataFolder;
    // Root below which "Orvex/Lumosphere Libraries/LIBS/librarylookupfile" is written; the data
    // folder when not given.
    std::filesystem::path lookupRoot;
    std::filesystem::path portFile;
    std::filesystem::path logFile;
    // One JSON line per request received (method, path, body, whether the headers were right); empty:
    // no such log.
    std::filesystem::path requestLog;
    uint16_t port = 0;
    int64_t apiVersion = 3;
    int64_t apiMinVersion = 6;
    int64_t apiMaxVersion = 15;
    std::string updateRequired;
    std::string domain = "localhost";
    // The signed-in user. Empty: nobody is signed in (403 without "userId").
    std::string userId = "local-user";
    bool userHasAccess = true;
    int64_t pollTimeoutMs = 25000;
    int64_t startupDelayMs = 0;
    int64_t stopGraceMs = 300;
    // How long a start waits for a process that still holds the data folder, as one on its way out does.
    int64_t lockWaitMs = 5000;
    // Connections served at once; more wait until one ends.
    int64_t maxConnections = 64;
    // How long a connection waits for its next request to come whole before it is closed: idle
    // keep-alive connections and trickling clients give their place back.
    int64_t requestWaitMs = 15000;
    bool faultMode = false;
    bool messaging = true;
    // Not a service: asks the process serving `dataFolder` to stop and waits up to `stopWaitMs`.
    bool stopCommand = false;
    int64_t stopWaitMs = 10000;
    // Taken from the environment (never from the command line, where other users could read it);
    // a fresh random token when the variable is not set.
    std::string token;

    bool useEtags() const { return apiVersion >= 15; }
};

inline constexpr const char* kTokenEnvironmentVariable = "ORVEX_LIBS_SERVICE_TOKEN";
// The file in the data folder through which `--stop` asks the running process to stop.
inline constexpr const char* kStopRequestFileName = "stop-request";
// The file in the data folder whose lock the process serving that folder holds.
inline constexpr const char* kLockFileName = "library-process.lock";

// Parses the arguments after the program name; an error text when they are unusable.
std::optional<Settings> parseSettings(const std::vector<std::string>& args, std::string& error);
std::string usage();

} // namespace lumo::libproc
