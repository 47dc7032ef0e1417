#pragma once

// One WinHTTP exchange, driven by the session's status notifications, and its transfer handle.

#include "OrvexMox/HTTPResponse.h"
#include "OrvexMox/HTTPTransferContext.h"

#include <memory>
#include <mutex>
#include <string>
#include <windows.h>
#include <winhttp.h>

namespace OrvexMox {

class Error;
class Win32HTTPRequest;

class Win32HTTPResponse : public HTTPResponse, public HTTPTransferContext {
public:
    explicit Win32HTTPResponse(std::shared_ptr<Win32HTTPRequest> request);
    ~Win32HTTPResponse() override;

    Optional<std::string> getHeader(const std::string& name) const override;
    HTTPHeaders getHeaders() const override;
    int32_t statusCode() const override;
    // The Content-Length header when it holds a number, else the body bytes received so far.
    uint64_t contentLength() const override;
    std::string getData() const override;

    // The completion is never called once this returns.
    void cancel() override;
    void setProgressHandler(const HTTPProgressHandler& handler) override;

    // One WinHTTP notification for this response's request handle.
    void callbackFunc(HINTERNET handle, DWORD status, LPVOID information, DWORD length);

private:
    enum class After { SendRequestComplete, WriteComplete };

    void sendNext(After after);
    void readHeaders();
    void readAvailable(DWORD count);
    void readComplete(const void* buffer, DWORD size);
    void redirect(const wchar_t* target);
    void requestError(DWORD code);
    void noResponse(const char* detail);
    void reportProgress();
    void completeWithResponse();
    void completeWithError(const std::shared_ptr<Error>& error);
    void callCompletion(const std::shared_ptr<HTTPResponse>& response, const std::shared_ptr<Error>& error);

    mutable std::recursive_mutex mMutex;
    const std::shared_ptr<Win32HTTPRequest> mRequest;
    HTTPProgressHandler mProgress;
    uint64_t mBytesSent = 0;
    uint64_t mBytesReceived = 0;
    HTTPHeaders mHeaders;
    int32_t mStatus = kNoStatus;
    // WinHTTP began to send the request (on a new or a reused connection), also before a redirect.
    bool mSendingBegan = false;
    std::unique_ptr<char[]> mSendBuffer;
    std::unique_ptr<char[]> mReadBuffer;
    Optional<std::string> mData;
};

} // namespace OrvexMox
