#pragma once

// One thread per session that drives every transfer of that session through one libcurl multi handle.

#include <atomic>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace OrvexMox {

class CurlHTTPResponse;

class CurlTransferEngine : public std::enable_shared_from_this<CurlTransferEngine> {
public:
    // Empty when libcurl cannot give a multi handle.
    static std::shared_ptr<CurlTransferEngine> start();
    ~CurlTransferEngine();

    CurlTransferEngine(const CurlTransferEngine&) = delete;
    CurlTransferEngine& operator=(const CurlTransferEngine&) = delete;

    // Both may be called from any thread, the engine's own included; they take effect on the engine
    // thread before its next wait.
    void add(std::shared_ptr<CurlHTTPResponse> response);
    void remove(std::shared_ptr<CurlHTTPResponse> response);
    // Easy handles are kept for reuse, which spares their set-up and buffers; any thread.
    CURL* takeHandle();
    void returnHandle(CURL* easy);

    // Ends the thread after the current round. Waits for it, unless called on the engine thread.
    void stop();

private:
    struct Command {
        bool add = false;
        std::shared_ptr<CurlHTTPResponse> response;
    };

    CurlTransferEngine() = default;
    void post(Command command);
    bool hasCommands();
    void run();
    void applyCommands();
    void collectFinished();
    void failStalled();
    int waitMilliseconds() const;
    void detach(CURL* easy);

    CURLM* mMulti = nullptr;
    std::thread mThread;
    std::thread::id mThreadId;
    std::atomic<bool> mStopping{false};

    std::mutex mCommandMutex;
    std::vector<Command> mCommands;

    std::mutex mSpareMutex;
    std::vector<CURL*> mSpareHandles;

    // Engine thread only.
    std::unordered_map<CURL*, std::shared_ptr<CurlHTTPResponse>> mActive;
};

} // namespace OrvexMox
