/*
 * Owns the asynchronous WinHTTP session handle and routes its notifications to the responses they
 * belong to. One static callback serves all requests and finds the response through the context
 * value stored on the request handle. That value is a raw pointer, so the registry of open
 * responses holds a shared pointer to each of them until its handle has closed.
 * createWin32HTTPSession constructs the object and then runs initSession, which must succeed
 * before requests are made.
 */
#include "Win32HTTPSession.h"

#include "OrvexMox/Logging.h"
#include "OrvexMox/TextConversion.h"
#include "Win32HTTPCallbacks.h"
#include "Win32HTTPRequest.h"
#include "Win32HTTPResponse.h"

namespace OrvexMox {

namespace {

constexpr char kLogDomain[] = "mox.win32httpsession";

DWORD milliseconds(std::chrono::milliseconds value) {
    return static_cast<DWORD>(value.count());
}

} // namespace

Win32HTTPSessionImp::Win32HTTPSessionImp(const std::string& url, uint64_t maxBodyInMemory)
    : Win32HTTPSession(url, kLogDomain, maxBodyInMemory) {
    mOpenResponses.rehash(8);
    mOpenResponses.max_load_factor(1.0f);
}

Win32HTTPSessionImp::~Win32HTTPSessionImp() {
    // Null when initSession failed or was not run, since its failure paths close the handle
    // themselves and reset it.
    if (mSession != nullptr) {
        WinHttpCloseHandle(mSession);
        mSession = nullptr;
    }
}

// Opens the session in asynchronous mode, then sets the callback and the timeouts on it. A failure
// after the opening closes the handle and sets it back to null, so the destructor does not close
// it a second time.
bool Win32HTTPSessionImp::initSession(const std::string& agent, const HTTPTransferTimeouts& timeouts) {
    mSession = WinHttpOpen(utf8ToUtf16(agent).c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (mSession == nullptr) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error init session with code " << GetLastError());
        return false;
    }
    // Request and connection handles opened from this session inherit the callback. A null return
    // only means that there was no callback before; failure has its own return value.
    if (WinHttpSetStatusCallback(mSession, &Win32HTTPSessionImp::statusCallback,
                                 WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error set status callback with code " << GetLastError());
        WinHttpCloseHandle(mSession);
        mSession = nullptr;
        return false;
    }
    countHandleWithStatusCallback();
    // This limit is not given to WinHTTP: each response reads it and runs its own timer.
    mWholeExchange = timeouts.wholeExchange;
    // WinHTTP's own defaults are those of HTTPTransferTimeouts; other values are set explicitly.
    const HTTPTransferTimeouts defaults;
    // With all four limits at their defaults, no call is made. Changing only the receive limit,
    // for example, passes all four to WinHttpSetTimeouts and sets the response wait to the same
    // value.
    const bool custom = timeouts.resolve != defaults.resolve || timeouts.connect != defaults.connect ||
                        timeouts.send != defaults.send || timeouts.receive != defaults.receive;
    // The wait for the response headers has a limit of its own, which follows the receive limit.
    DWORD receive = milliseconds(timeouts.receive);
    if (custom &&
        (!WinHttpSetTimeouts(mSession, static_cast<int>(milliseconds(timeouts.resolve)),
                             static_cast<int>(milliseconds(timeouts.connect)),
                             static_cast<int>(milliseconds(timeouts.send)), static_cast<int>(receive)) ||
         !WinHttpSetOption(mSession, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof(receive)))) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error set timeouts with code " << GetLastError());
        WinHttpCloseHandle(mSession);
        mSession = nullptr;
        return false;
    }
    return true;
}

void CALLBACK Win32HTTPSessionImp::statusCallback(HINTERNET handle, DWORD_PTR context, DWORD status,
                                                  LPVOID information, DWORD length) {
    // Constructed before the check of the context, so that notifications without a response pass
    // through it as well.
    const StatusCallbackCall call(status);
    // Handles without a response have no context, and neither has one that followRedirect detached
    // before closing it.
    if (context == 0) {
        return;
    }
    // The pointer is still valid because the registry holds the response until HANDLE_CLOSING,
    // which callbackFunc answers by removing the entry.
    reinterpret_cast<Win32HTTPResponse*>(context)->callbackFunc(handle, status, information, length);
}

std::shared_ptr<HTTPTransportRequest> Win32HTTPSessionImp::makeRequest(const std::string& method,
                                                                       const std::string& url) {
    // The request receives a shared pointer to this session.
    return std::make_shared<Win32HTTPRequest>(
        std::static_pointer_cast<Win32HTTPSessionImp>(shared_from_this()), method, url);
}

void Win32HTTPSessionImp::registerOpenResponse(std::shared_ptr<Win32HTTPResponse> response) {
    LockGuard lock(mRegistryMutex);
    // Read before the move below, which leaves the parameter empty.
    const Win32HTTPResponse* key = response.get();
    mOpenResponses[key] = std::move(response);
}

// A response that is not registered, or no longer, is ignored, so removing it twice does no harm.
void Win32HTTPSessionImp::removeOpenResponse(const Win32HTTPResponse* response) {
    // Declared outside the inner block so that it is destroyed after the guard has released the
    // registry mutex.
    std::shared_ptr<Win32HTTPResponse> leaving;
    {
        LockGuard lock(mRegistryMutex);
        const auto found = mOpenResponses.find(response);
        if (found == mOpenResponses.end()) {
            return;
        }
        // Released outside the lock: it may be the last hold on this session.
        leaving = std::move(found->second);
        mOpenResponses.erase(found);
    }
}

std::shared_ptr<HTTPSession> createWin32HTTPSession(const std::string& url, const std::string&,
                                                    const std::string& agent,
                                                    const HTTPTransferTimeouts& timeouts,
                                                    uint64_t maxBodyInMemory) {
    auto session = std::make_shared<Win32HTTPSessionImp>(url, maxBodyInMemory);
    // On failure the caller gets null, and the half-built session is destroyed here; the reason is
    // in the log.
    if (!session->initSession(agent, timeouts)) {
        return nullptr;
    }
    return session;
}

} // namespace OrvexMox
