#pragma once

// One exchange of the libcurl session, and its transfer handle. Its libcurl callbacks and its end run
// on the session's transfer thread; the getters, cancel and the progress handler work from any thread.

#include "OrvexMox/Error.h"
#include "OrvexMox/HTTPRequest.h"
#include "OrvexMox/HTTPResponse.h"
#include "OrvexMox/HTTPTransferContext.h"

#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <string>

namespace OrvexMox {

class CurlHTTPRequest;

class CurlHTTPResponse : public HTTPResponse, public HTTPTransferContext {
public:
    explicit CurlHTTPResponse(std::shared_ptr<CurlHTTPRequest> request);
    ~CurlHTTPResponse() override;

    // Prepares the exchange and hands it to the transfer thread; a failure to prepare calls the
    // completion at once, on the calling thread.
    void start(const HTTPCompletionHandler& completion);

    Optional<std::string> getHeader(const std::string& name) const override;
    HTTPHeaders getHeaders() const override;
    int32_t statusCode() const override;
    // The Content-Length header when it holds a number, else the body bytes received so far.
    uint64_t contentLength() const override;
    std::string getData() const override;

    // The completion is never called once this returns.
    void cancel() override;
    void setProgressHandler(const HTTPProgressHandler& handler) override;

    // Transfer thread only.
    CURL* easyHandle() const { return mEasy; }
    void transferStarted();
    void finish(CURLcode result);
    // When the transfer has waited too long for the peer; never before it is connected.
    std::chrono::steady_clock::time_point stallDeadline() const;
    void finishStalled();

private:
    using Clock = std::chrono::steady_clock;

    bool prepareBody(std::shared_ptr<Error>* error);
    bool prepareDownload(std::shared_ptr<Error>* error);
    bool configureHandle(std::shared_ptr<Error>* error);
    void configureMethod(const std::string& method, bool withBody);
    bool rebuildHeaderList(bool keepSessionHeaders);
    bool followRedirect();
    void completeWithResponse();
    void completeWithError(const std::shared_ptr<Error>& error);
    void callCompletion(const std::shared_ptr<HTTPResponse>& response, const std::shared_ptr<Error>& error);
    void releaseTransferResources();
    void reportProgress();

    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static size_t onHeader(char* buffer, size_t size, size_t count, void* self);
    static size_t onWrite(char* buffer, size_t size, size_t count, void* self);
    static int onConnected(void* self, char*, char*, int, int);

    mutable std::recursive_mutex mMutex;
    const std::shared_ptr<CurlHTTPRequest> mRequest;
    HTTPCompletionHandler mCompletion;
    HTTPProgressHandler mProgress;
    bool mCancelled = false;

    uint64_t mBytesSent = 0;
    uint64_t mBytesReceived = 0;
    HTTPHeaders mHeaders;
    int32_t mStatus = kNoStatus;
    std::string mBody;
    Optional<std::string> mData;

    // The exchange as it goes: redirects change all of it.
    std::string mMethod;
    std::string mURL;
    bool mSendsBody = false;
    int mRedirects = 0;
    bool mDiscardingBody = false;

    int mBodyFile = -1;
    uint64_t mBodySize = 0;
    uint64_t mBodyOffset = 0;
    int mDownloadFile = -1;
    std::string mDownloadPath;
    std::shared_ptr<Error> mStreamError;

    CURL* mEasy = nullptr;
    curl_slist* mHeaderList = nullptr;
    char mErrorText[CURL_ERROR_SIZE] = {};
    bool mConnected = false;
    Clock::time_point mLastActivity;
};

} // namespace OrvexMox
