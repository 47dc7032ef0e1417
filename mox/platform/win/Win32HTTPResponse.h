#pragma once

// One WinHTTP exchange, driven by the session's status notifications, and its transfer handle.
//
// Thread safety: the core's mutex (see HTTPTransportResponse) guards the exchange and the request's
// handles. Every WinHTTP call that may deliver a notification on the calling thread is made with it
// released; a notification for a closing handle takes only the session's registry mutex.

#include "HTTPTransportResponse.h"
#include "OrvexMox/Timer.h"
#include "Win32HTTPStreams.h"

#include <memory>
#include <string>
#include <windows.h>
#include <winhttp.h>

namespace OrvexMox {

class Error;
class Win32HTTPRequest;
class Win32HTTPSessionImp;

class Win32HTTPResponse final : public HTTPTransportResponse {
public:
    explicit Win32HTTPResponse(std::shared_ptr<Win32HTTPRequest> request);
    ~Win32HTTPResponse() override;

    // Registers the exchange with the session and sends the request; a failure to start calls the
    // completion at once, on the calling thread.
    void start(const HTTPCompletionHandler& completion) MOX_EXCLUDES(mMutex);

    // One WinHTTP notification for this response's request handle.
    void callbackFunc(HINTERNET handle, DWORD status, LPVOID information, DWORD length) MOX_EXCLUDES(mMutex);

private:
    enum class After { SendRequestComplete, WriteComplete };

    void stopTransfer() override MOX_EXCLUDES(mMutex);
    bool openBodyFile(const std::string& path) override MOX_REQUIRES(mMutex);
    bool openDownload(const std::string& path) override MOX_REQUIRES(mMutex);
    bool writeDownload(const char* bytes, std::size_t count, std::shared_ptr<Error>* error) override
        MOX_REQUIRES(mMutex);
    void closeDownload() override MOX_REQUIRES(mMutex);

    Win32HTTPRequest& winRequest() const;
    Win32HTTPSessionImp& session() const;
    void sendNext(After after) MOX_REQUIRES(mMutex);
    void readHeaders() MOX_REQUIRES(mMutex);
    void readAvailable(DWORD count) MOX_REQUIRES(mMutex);
    void readComplete(const void* buffer, DWORD size) MOX_REQUIRES(mMutex);
    void redirect(const wchar_t* target) MOX_REQUIRES(mMutex);
    // Starts the bound of the whole exchange; false when no timer can be had.
    bool startExchangeTimer() MOX_REQUIRES(mMutex);
    void exchangeTimedOut() MOX_EXCLUDES(mMutex);
    // WinHTTP reports the end of the body: checked against its chunks and its Content-Length first.
    void bodyEnded() MOX_REQUIRES(mMutex);
    // The answer's headers are in, and its body comes in chunks.
    bool readsChunkedBody() const MOX_REQUIRES(mMutex);
    // Sends the request on its current handle, with the options every hop takes.
    void sendRequest() MOX_REQUIRES(mMutex);
    // Sends the next hop of a redirect that WinHTTP was told not to follow, as the status says.
    void followRedirect(const std::string& location) MOX_REQUIRES(mMutex);
    static void setContext(HINTERNET handle, Win32HTTPResponse* response);
    void queryDataAvailable(const char* failure) MOX_REQUIRES(mMutex);
    void requestError(DWORD code) MOX_REQUIRES(mMutex);
    void noResponse(const char* detail, DWORD code) MOX_REQUIRES(mMutex);
    void failStart(const std::shared_ptr<Error>& error) MOX_REQUIRES(mMutex);
    void failStartWithLastError(const char* detail) MOX_REQUIRES(mMutex);
    // Closes the request's handles and stops the exchange's timer, then ends the exchange.
    void endWithResponse() MOX_REQUIRES(mMutex);
    void endWithError(const std::shared_ptr<Error>& error) MOX_REQUIRES(mMutex);
    void closeHandles() MOX_REQUIRES(mMutex);
    // True once the exchange ends or has ended: notifications then change nothing.
    bool isDone() const MOX_REQUIRES(mMutex) { return mEnding || isOver(); }

    std::shared_ptr<Instream> mBodyStream MOX_GUARDED_BY(mMutex);
    std::shared_ptr<OutFileStream> mDownload MOX_GUARDED_BY(mMutex);
    // WinHTTP began to send the request (on a new or a reused connection), also before a redirect.
    bool mSendingBegan MOX_GUARDED_BY(mMutex) = false;
    // Only the notification that uses one touches it; WinHTTP holds it until that call completes.
    std::unique_ptr<char[]> mSendBuffer;
    std::unique_ptr<char[]> mReadBuffer;
    bool mEnding MOX_GUARDED_BY(mMutex) = false;
    // Destroyed before the core's lock is taken in its destructor: the timer's action takes that lock.
    std::unique_ptr<Timer> mExchangeTimer MOX_GUARDED_BY(mMutex);
    // The current hop: what is sent where, and how many redirects came before it.
    std::string mMethod MOX_GUARDED_BY(mMutex);
    std::string mURL MOX_GUARDED_BY(mMutex);
    int mRedirects MOX_GUARDED_BY(mMutex) = 0;
    bool mFollowsByHand MOX_GUARDED_BY(mMutex) = false;
    // The service closed the connection while a chunked body was read, before its last chunk.
    bool mClosedBeforeLastChunk MOX_GUARDED_BY(mMutex) = false;
};

} // namespace OrvexMox
