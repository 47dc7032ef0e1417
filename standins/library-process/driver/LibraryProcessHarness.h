#pragma once

#include "HttpClient.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <rapidjson/document.h>
#include <string>
#include <vector>

namespace lumo::test {

// A fresh, empty folder below the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One running library process, started from the test program's own folder.
class LibraryProcess {
public:
    static constexpr const char* kToken = "test-token-5d0c8e";

    // Starts the program with --data <dataFolder> --port-file … --log-file … --no-messaging (unless
    // `messaging`) and the given extra arguments, and waits until its port is known. The port and log
    // files lie beside the data folder; they go with the object, or when the start fails.
    LibraryProcess(const std::filesystem::path& dataFolder, std::vector<std::string> extraArgs = {},
                   bool messaging = false);
    ~LibraryProcess();

    uint16_t port() const { return port_; }
    HttpClient client() const { return HttpClient(port_, kToken); }
    // Waits until requests are no longer answered with 503.
    void waitUntilReady();
    // Ends the process at once, as a crash would.
    void kill();
    // Waits for the process to end by itself; false when it is still running after `timeout`.
    bool waitForExit(std::chrono::milliseconds timeout);
    std::string log() const;
    // Waits until the log holds at least `count` lines that contain `text`; false when it does not
    // within `bound`.
    bool waitForLogLines(const std::string& text, size_t count,
                         std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) const;
    size_t logLinesContaining(const std::string& text) const;

private:
    void start(std::vector<std::string> extraArgs, bool messaging);
    void removeOwnFiles() const;

    std::filesystem::path dataFolder_;
    std::filesystem::path logFile_;
    std::filesystem::path portFile_;
    uint16_t port_ = 0;
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// Runs the program once with these arguments (a command such as --stop, not a service) and answers its
// exit status, or -1 when it could not be started.
int runLibraryProcessCommand(const std::vector<std::string>& args);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

} // namespace lumo::test
