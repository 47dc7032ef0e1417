#pragma once

// One thread per session that drives every transfer of that session through one libcurl multi handle.
//
// Thread safety: add, remove, takeHandle, returnHandle and stop may be called from any thread, the
// engine's own included. Commands and spare handles have a mutex each; the multi handle and the
// active transfers belong to the engine thread alone. No lock is held while a response is called.

#include "OrvexMox/ThreadSafety.h"

#include <atomic>
#include <curl/curl.h>
#include <memory>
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
    // Easy handles are kept for reuse, which spares their set-up and buffers; any thread. A handle
    // whose last transfer libcurl failed is not kept: such a handle may refuse the options of the next
    // exchange, which would then fail every later request of the session.
    CURL* takeHandle();
    void returnHandle(CURL* easy, bool reusable);

    // Ends the thread after the current round. Waits for it, unless called on the engine thread.
    void stop();

private:
    struct Command {
        bool add = false;
        std::shared_ptr<CurlHTTPResponse> response;
    };

    CurlTransferEngine() = default;
    void post(Command command) MOX_EXCLUDES(mCommandMutex);
    bool hasCommands() MOX_EXCLUDES(mCommandMutex);
    void run();
    void applyCommands();
    void collectFinished();
    void failOverdue();
    int waitMilliseconds() const;
    void detach(CURL* easy);

    CURLM* mMulti = nullptr;
    std::thread mThread;
    std::thread::id mThreadId;
    std::atomic<bool> mStopping{false};

    Mutex mCommandMutex;
    std::vector<Command> mCommands MOX_GUARDED_BY(mCommandMutex);

    Mutex mSpareMutex;
    std::vector<CURL*> mSpareHandles MOX_GUARDED_BY(mSpareMutex);

    // Engine thread only.
    std::unordered_map<CURL*, std::shared_ptr<CurlHTTPResponse>> mActive;
};

} // namespace OrvexMox
