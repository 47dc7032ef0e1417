#pragma once

// The HTTP session of the Windows build: WinHTTP in asynchronous mode, one status callback for every
// request of the session. The headers, the token and the requests' setters are the portable core's.
//
// Thread safety: as HTTPTransportSession. The registry of open responses has a mutex of its own,
// taken after a response's lock, never before it.

#include "HTTPTransport.h"
#include "HTTPTransportSession.h"
#include "OrvexMox/ThreadSafety.h"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <windows.h>
#include <winhttp.h>

namespace OrvexMox {

class Win32HTTPResponse;

class Win32HTTPSession : public HTTPTransportSession {
protected:
    using HTTPTransportSession::HTTPTransportSession;
};

class Win32HTTPSessionImp final : public Win32HTTPSession {
public:
    Win32HTTPSessionImp(const std::string& url, uint64_t maxBodyInMemory);
    ~Win32HTTPSessionImp() override;

    // Opens the WinHTTP session and installs the status callback; false (with an ERROR line) when
    // either fails.
    bool initSession(const std::string& agent, const HTTPTransferTimeouts& timeouts);

    HINTERNET handle() const { return mSession; }
    // The bound of each whole exchange; zero for none. WinHTTP bounds only the steps.
    std::chrono::milliseconds wholeExchange() const { return mWholeExchange; }

    // The response lives while WinHTTP may still call back for its request handle. The entries are
    // keyed by the response rather than by the handle: WinHTTP reuses a closed handle's value before it
    // has reported the closing.
    void registerOpenResponse(std::shared_ptr<Win32HTTPResponse> response) MOX_EXCLUDES(mRegistryMutex);
    void removeOpenResponse(const Win32HTTPResponse* response) MOX_EXCLUDES(mRegistryMutex);

private:
    std::shared_ptr<HTTPTransportRequest> makeRequest(const std::string& method,
                                                      const std::string& url) override;
    static void CALLBACK statusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                                        DWORD length);

    Mutex mRegistryMutex;
    std::unordered_map<const Win32HTTPResponse*, std::shared_ptr<Win32HTTPResponse>>
        mOpenResponses MOX_GUARDED_BY(mRegistryMutex);
    HINTERNET mSession = nullptr;
    std::chrono::milliseconds mWholeExchange{0};
};

} // namespace OrvexMox
