#pragma once

// One exchange of the libcurl session, and its transfer handle. Its libcurl callbacks and its end run
// on the session's transfer thread; the getters, cancel and the progress handler work from any
// thread (see HTTPTransportResponse).
//
// Thread safety: the core's mutex guards the libcurl state below too. The handle's options are set
// under it; the transfer thread runs libcurl with it released and takes it in every callback.

#include "HTTPTransportResponse.h"

#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <string>

namespace OrvexMox {

class CurlHTTPRequest;
class CurlHTTPSession;

class CurlHTTPResponse final : public HTTPTransportResponse {
public:
    explicit CurlHTTPResponse(std::shared_ptr<CurlHTTPRequest> request);
    ~CurlHTTPResponse() override;

    // Prepares the exchange and hands it to the transfer thread; a failure to prepare calls the
    // completion at once, on the calling thread.
    void start(const HTTPCompletionHandler& completion) MOX_EXCLUDES(mMutex);

    // Transfer thread only.
    CURL* easyHandle() const MOX_EXCLUDES(mMutex);
    void transferStarted() MOX_EXCLUDES(mMutex);
    void finish(CURLcode result) MOX_EXCLUDES(mMutex);
    // When the transfer has waited too long for the peer (never before it is connected), or the whole
    // exchange has run out of time, whichever comes first.
    std::chrono::steady_clock::time_point deadline() const MOX_EXCLUDES(mMutex);
    void finishAtDeadline() MOX_EXCLUDES(mMutex);

private:
    using Clock = std::chrono::steady_clock;
    // Refused: to a scheme other than http and https, or to no address libcurl could make out.
    enum class Redirect { NotFollowed, Followed, Failed, Refused };

    Clock::time_point stallDeadline() const MOX_REQUIRES(mMutex);
    Clock::time_point exchangeDeadline() const MOX_REQUIRES(mMutex);

    void stopTransfer() override MOX_EXCLUDES(mMutex);
    bool openBodyFile(const std::string& path) override MOX_REQUIRES(mMutex);
    bool openDownload(const std::string& path) override MOX_REQUIRES(mMutex);
    bool writeDownload(const char* bytes, std::size_t count, std::shared_ptr<Error>* error) override
        MOX_REQUIRES(mMutex);
    void closeDownload() override MOX_REQUIRES(mMutex);

    CurlHTTPSession& session() const;
    bool configureHandle() MOX_REQUIRES(mMutex);
    bool configureMethod() MOX_REQUIRES(mMutex);
    bool rebuildHeaderList() MOX_REQUIRES(mMutex);
    Redirect followRedirect() MOX_REQUIRES(mMutex);
    // A change, which must not reach the service twice.
    bool sendsAtMostOnce() const MOX_REQUIRES(mMutex);
    std::shared_ptr<Error> requestError() MOX_REQUIRES(mMutex);

    static size_t onRead(char* buffer, size_t size, size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static size_t onHeader(char* buffer, size_t size, size_t count, void* self);
    static size_t onWrite(char* buffer, size_t size, size_t count, void* self);
    static int onConnected(void* self, char*, char*, int, int);

    // The exchange as it goes: redirects change all of it.
    std::string mMethod MOX_GUARDED_BY(mMutex);
    std::string mURL MOX_GUARDED_BY(mMutex);
    int mRedirects MOX_GUARDED_BY(mMutex) = 0;
    bool mDiscardingBody MOX_GUARDED_BY(mMutex) = false;
    std::shared_ptr<Error> mStreamError MOX_GUARDED_BY(mMutex);

    int mBodyFile MOX_GUARDED_BY(mMutex) = -1;
    uint64_t mBodyOffset MOX_GUARDED_BY(mMutex) = 0;
    int mDownloadFile MOX_GUARDED_BY(mMutex) = -1;

    CURL* mEasy MOX_GUARDED_BY(mMutex) = nullptr;
    curl_slist* mHeaderList MOX_GUARDED_BY(mMutex) = nullptr;
    char mErrorText[CURL_ERROR_SIZE] = {};
    // The current request of the exchange found its connection (once per redirect).
    bool mConnected MOX_GUARDED_BY(mMutex) = false;
    // libcurl was about to send a change a second time after its connection closed unanswered.
    bool mResendRefused MOX_GUARDED_BY(mMutex) = false;
    Clock::time_point mLastActivity MOX_GUARDED_BY(mMutex);
    // libcurl ended the last transfer of the handle without a failure (a transfer stopped midway, at a
    // deadline or by a cancel, counts as failed).
    bool mHandleReusable MOX_GUARDED_BY(mMutex) = false;
    // The whole exchange is bounded from here, its redirects included.
    Clock::time_point mStarted MOX_GUARDED_BY(mMutex);
};

} // namespace OrvexMox
