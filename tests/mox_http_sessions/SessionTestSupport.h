#pragma once

// The platform's session under test and a way to wait for one exchange.

#include "../support/LoopbackHTTPServer.h"
#include "HTTPTransport.h"
#include "OrvexMox/Error.h"
#include "OrvexMox/HTTPRequest.h"
#include "OrvexMox/HTTPResponse.h"
#include "OrvexMox/HTTPSession.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OrvexMoxTest {

inline constexpr char kAgent[] = "LUMO LIB KX/2.17.7 (tests/1.0)";

inline OrvexMox::HTTPTransferTimeouts transferTimeouts(std::chrono::milliseconds connect,
                                                       std::chrono::milliseconds sendAndReceive) {
    OrvexMox::HTTPTransferTimeouts timeouts;
    timeouts.connect = connect;
    timeouts.send = sendAndReceive;
    timeouts.receive = sendAndReceive;
    return timeouts;
}

// Short enough that a stalled server ends a test quickly.
inline OrvexMox::HTTPTransferTimeouts shortTimeouts() {
    return transferTimeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(400));
}

// For tests that time nothing out but move much at once: a machine loaded by other test programs (and
// Wine) may take longer than shortTimeouts() to move it, and the test then reports a time-out it is not
// about. Still far below the defaults.
inline OrvexMox::HTTPTransferTimeouts roomyTimeouts() {
    return transferTimeouts(std::chrono::milliseconds(3000), std::chrono::milliseconds(3000));
}

inline std::shared_ptr<OrvexMox::HTTPSession>
makeSession(const std::string& base, const OrvexMox::HTTPTransferTimeouts& timeouts = shortTimeouts(),
            uint64_t maxBodyInMemory = OrvexMox::kDefaultMaxBodyInMemory) {
#ifdef _WIN32
    return OrvexMox::createWin32HTTPSession(base, "", kAgent, timeouts, maxBodyInMemory);
#else
    return OrvexMox::createCurlHTTPSession(base, kAgent, timeouts, maxBodyInMemory);
#endif
}

// Collects the completions and progress values of one exchange.
class Exchange {
public:
    OrvexMox::HTTPCompletionHandler completion() {
        return [this](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                      const std::shared_ptr<OrvexMox::Error>& error) {
            std::lock_guard lock(mMutex);
            ++mCompletions;
            mResponse = response;
            mError = error;
            mDone.notify_all();
        };
    }

    OrvexMox::HTTPProgressHandler progress() {
        return [this](uint64_t count) {
            std::lock_guard lock(mMutex);
            mProgress.push_back(count);
        };
    }

    // Whether the completion ran within the time.
    bool wait(int milliseconds = 5000) {
        std::unique_lock lock(mMutex);
        return mDone.wait_for(lock, std::chrono::milliseconds(milliseconds),
                              [this] { return mCompletions > 0; });
    }

    int completions() const {
        std::lock_guard lock(mMutex);
        return mCompletions;
    }
    std::shared_ptr<OrvexMox::HTTPResponse> response() const {
        std::lock_guard lock(mMutex);
        return mResponse;
    }
    std::shared_ptr<OrvexMox::Error> error() const {
        std::lock_guard lock(mMutex);
        return mError;
    }
    std::vector<uint64_t> progressValues() const {
        std::lock_guard lock(mMutex);
        return mProgress;
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mDone;
    int mCompletions = 0;
    std::shared_ptr<OrvexMox::HTTPResponse> mResponse;
    std::shared_ptr<OrvexMox::Error> mError;
    std::vector<uint64_t> mProgress;
};

// The transfer handle of an exchange, for handlers that run before invoke has returned it.
class TransferSlot {
public:
    void set(std::shared_ptr<OrvexMox::HTTPTransferContext> transfer) {
        std::lock_guard lock(mMutex);
        mTransfer = std::move(transfer);
        mKnown.notify_all();
    }
    std::shared_ptr<OrvexMox::HTTPTransferContext> get() {
        std::unique_lock lock(mMutex);
        mKnown.wait_for(lock, std::chrono::seconds(5), [this] { return mTransfer != nullptr; });
        return mTransfer;
    }
    // The same object seen as the response.
    std::shared_ptr<OrvexMox::HTTPResponse> response() {
        return std::dynamic_pointer_cast<OrvexMox::HTTPResponse>(get());
    }

private:
    std::mutex mMutex;
    std::condition_variable mKnown;
    std::shared_ptr<OrvexMox::HTTPTransferContext> mTransfer;
};

// Runs `work` on another thread and waits for it, as a handler does that hands work to a queue and
// waits for the result.
template <typename Work>
void onAnotherThread(Work work) {
    std::thread(work).join();
}

} // namespace OrvexMoxTest
