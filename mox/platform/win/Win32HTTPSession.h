#pragma once

// The HTTP session of the Windows build: WinHTTP in asynchronous mode, one status callback for every
// request of the session.

#include "HTTPTransport.h"
#include "OrvexMox/HTTPSession.h"
#include "OrvexMox/HTTPSessionCommons.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <windows.h>
#include <winhttp.h>

namespace OrvexMox {

class Win32HTTPResponse;

class Win32HTTPSession : public HTTPSession {};

class Win32HTTPSessionImp : public Win32HTTPSession,
                            public std::enable_shared_from_this<Win32HTTPSessionImp> {
public:
    explicit Win32HTTPSessionImp(const std::string& url);
    ~Win32HTTPSessionImp() override;

    // Opens the WinHTTP session and installs the status callback; false (with an ERROR line) when
    // either fails.
    bool initSession(const std::string& agent, const HTTPTransferTimeouts& timeouts);

    std::shared_ptr<HTTPRequest> createRequest(const std::string& method, const std::string& url) override;
    void setDefaultHeader(const std::string& name, const std::string& value) override;
    // Sent as "Bearer <token>", and only over https.
    void setAuthToken(const std::string& token) override;
    void setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler handler) override;

    HINTERNET handle() const { return mSession; }
    const HTTPAuthTokenRefreshHandler& authTokenRefreshHandler() const { return mRefreshHandler; }

    // The response lives while WinHTTP may still call back for its request handle. The entries are
    // keyed by the response rather than by the handle: WinHTTP reuses a closed handle's value before it
    // has reported the closing.
    void registerOpenResponse(std::shared_ptr<Win32HTTPResponse> response);
    void removeOpenResponse(const Win32HTTPResponse* response);

private:
    static void CALLBACK statusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                                        DWORD length);

    std::mutex mMutex;
    const ParsedURL mBaseURL;
    std::string mAuthorization;
    std::unordered_map<std::string, std::string> mDefaultHeaders;
    std::unordered_map<const Win32HTTPResponse*, std::shared_ptr<Win32HTTPResponse>> mOpenResponses;
    HTTPAuthTokenRefreshHandler mRefreshHandler;
    HINTERNET mSession = nullptr;
};

} // namespace OrvexMox
