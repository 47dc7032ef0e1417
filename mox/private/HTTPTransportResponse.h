#pragma once

// One exchange of a platform session, as far as it does not depend on the transport: what came back
// (status, headers, body), the handlers and their calls, cancel, and the end of an exchange (the
// download moved into place or read back, a 401 turned into error 48 after the session's token
// refresh handler). The transport drives it from its callbacks.
//
// Thread safety: one plain mutex guards the exchange. The transport's callbacks hold it while they
// work and release it, through withoutLock, around every call of user code (completion, progress,
// data and token refresh handlers) and of transport functions that may call back on the same thread.
// Such a call is counted, and cancel waits for the ones on other threads. So a handler may call any
// member of its response, of its session or of another exchange, and once cancel has returned no
// handler runs any more.

#include "HTTPTransportRequest.h"
#include "OrvexMox/Error.h"
#include "OrvexMox/HTTPRequest.h"
#include "OrvexMox/HTTPResponse.h"
#include "OrvexMox/HTTPTransferContext.h"
#include "OrvexMox/ThreadSafety.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace OrvexMox {

class HTTPTransportResponse : public HTTPResponse, public HTTPTransferContext {
public:
    ~HTTPTransportResponse() override;

    Optional<std::string> getHeader(const std::string& name) const final;
    HTTPHeaders getHeaders() const final;
    int32_t statusCode() const final;
    // The Content-Length header when it holds a number, else the body bytes received so far.
    uint64_t contentLength() const final;
    std::string getData() const final;

    // Waits for a handler of this exchange that runs on another thread at the moment (see
    // HTTPTransferContext::cancel).
    void cancel() final;
    void setProgressHandler(const HTTPProgressHandler& handler) final;

protected:
    explicit HTTPTransportResponse(std::shared_ptr<HTTPTransportRequest> request);

    const std::shared_ptr<HTTPTransportRequest>& request() const { return mRequest; }

    // The transport's part of cancel, called without the lock once no call of this exchange runs on
    // another thread: afterwards no callback of the transfer does more than find it cancelled.
    virtual void stopTransfer() MOX_EXCLUDES(mMutex) = 0;
    // The body file at `path`, opened for reading; false, with the platform's last error set, when it
    // cannot be opened.
    virtual bool openBodyFile(const std::string& path) MOX_REQUIRES(mMutex) = 0;
    // The download file at `path`, created for writing; false, with the platform's last error set,
    // when it cannot be.
    virtual bool openDownload(const std::string& path) MOX_REQUIRES(mMutex) = 0;
    // Writes a piece of the body to the download file; false, with the underlying error, when it
    // cannot.
    virtual bool writeDownload(const char* bytes, std::size_t count, std::shared_ptr<Error>* error)
        MOX_REQUIRES(mMutex) = 0;
    virtual void closeDownload() MOX_REQUIRES(mMutex) = 0;

    // Runs `work` with the lock released, as a call that cancel waits for. The caller must look at
    // mCancelled again afterwards.
    template <typename Work>
    void withoutLock(Work&& work) MOX_REQUIRES(mMutex);

    // Stores the completion, then opens the body file and the download file as the request asks;
    // false, with error 47, when one of them cannot be opened.
    bool prepare(const HTTPCompletionHandler& completion, std::shared_ptr<Error>* error) MOX_REQUIRES(mMutex);
    // Whether the request has a body, and its size in bytes.
    bool sendsBody() const MOX_REQUIRES(mMutex) { return mSendsBody; }
    uint64_t bodySize() const MOX_REQUIRES(mMutex) { return mBodySize; }
    // A redirect turned the request into one without a body.
    void stopSendingBody() MOX_REQUIRES(mMutex) { mSendsBody = false; }

    // Counts sent bytes and reports the progress.
    void sent(uint64_t count) MOX_REQUIRES(mMutex);
    // The body is sent again from `offset`.
    void rewindSent(uint64_t offset) MOX_REQUIRES(mMutex);
    // Counts a received piece of the body, reports the progress and hands the piece on: to the data
    // handler, to the download file or to the body kept in memory. False with error 5 when the
    // download file refuses it.
    // False with error 80 when the body kept in memory would grow past the session's cap; the body
    // held so far is freed.
    bool received(const char* bytes, std::size_t count, std::shared_ptr<Error>* error) MOX_REQUIRES(mMutex);
    // The body has ended with fewer bytes than its Content-Length announced.
    bool bodyEndedBeforeItsLength() const MOX_REQUIRES(mMutex);

    // The ends of an exchange; later calls find no completion and do nothing. The transport has let
    // go of its transfer before.
    void finishWithResponse() MOX_REQUIRES(mMutex);
    void finishWithError(const std::shared_ptr<Error>& error) MOX_REQUIRES(mMutex);
    // True once the exchange has ended or was cancelled.
    bool isOver() const MOX_REQUIRES(mMutex) { return mCancelled || !mCompletion; }

    mutable Mutex mMutex;
    HTTPHeaders mHeaders MOX_GUARDED_BY(mMutex);
    int32_t mStatus MOX_GUARDED_BY(mMutex) = kNoStatus;
    bool mCancelled MOX_GUARDED_BY(mMutex) = false;

private:
    void reportProgress() MOX_REQUIRES(mMutex);
    void complete(const std::shared_ptr<HTTPResponse>& response, const std::shared_ptr<Error>& error)
        MOX_REQUIRES(mMutex);
    void deleteDownload() MOX_REQUIRES(mMutex);
    void callEnded() MOX_REQUIRES(mMutex);
    Optional<std::string> headerValue(const std::string& name) const MOX_REQUIRES(mMutex);

    const std::shared_ptr<HTTPTransportRequest> mRequest;
    HTTPCompletionHandler mCompletion MOX_GUARDED_BY(mMutex);
    HTTPProgressHandler mProgress MOX_GUARDED_BY(mMutex);
    // The threads that run a call without the lock; a thread appears once per nested call.
    std::vector<std::thread::id> mCallingThreads MOX_GUARDED_BY(mMutex);
    std::condition_variable mCallsEnded;

    bool mSendsBody MOX_GUARDED_BY(mMutex) = false;
    uint64_t mBodySize MOX_GUARDED_BY(mMutex) = 0;
    uint64_t mBytesSent MOX_GUARDED_BY(mMutex) = 0;
    uint64_t mBytesReceived MOX_GUARDED_BY(mMutex) = 0;
    std::string mBody MOX_GUARDED_BY(mMutex);
    // The body read back from the download file after an error status.
    Optional<std::string> mData MOX_GUARDED_BY(mMutex);
    // The temporary file the body is downloaded to, until it is moved into place or deleted.
    std::string mDownloadPath MOX_GUARDED_BY(mMutex);
};

template <typename Work>
void HTTPTransportResponse::withoutLock(Work&& work) {
    mCallingThreads.push_back(std::this_thread::get_id());
    mMutex.unlock();
    try {
        work();
    } catch (...) {
        mMutex.lock();
        callEnded();
        throw;
    }
    mMutex.lock();
    callEnded();
}

} // namespace OrvexMox
