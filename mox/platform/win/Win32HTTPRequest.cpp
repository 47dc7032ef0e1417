/*
 * Opens a WinHTTP connection and request handle for one URL as soon as the request is constructed,
 * and writes header changes straight to the request handle. A failed opening is logged and leaves
 * the object without a request handle instead of throwing. Invoking creates a response that is
 * given shared ownership of this request, and starts it. The handles can be taken out of the
 * object and opened anew, with the stored headers applied again; the destructor closes those not
 * taken.
 */
#include "Win32HTTPRequest.h"

#include "OrvexMox/Logging.h"
#include "OrvexMox/TextConversion.h"
#include "Win32HTTPCallbacks.h"
#include "Win32HTTPResponse.h"
#include "Win32HTTPSession.h"

#include <stdexcept>

namespace OrvexMox {

namespace {

constexpr char kLogDomain[] = "mox.win32httpsession";
constexpr DWORD kHostNameLength = 512;
constexpr DWORD kURLPathLength = 4096;

void closeHandle(HINTERNET handle) {
    if (handle != nullptr) {
        WinHttpCloseHandle(handle);
    }
}

} // namespace

Win32HTTPRequest::Win32HTTPRequest(std::shared_ptr<Win32HTTPSessionImp> session, const std::string& method,
                                   std::string url)
    : HTTPTransportRequest(std::move(session), method, std::move(url))
    , mHostName(kHostNameLength)
    , mURLPath(kURLPathLength) {
    // The url parameter has been moved from by now, so the address is read back from the base
    // class.
    openHandles(method, this->url());
}

bool Win32HTTPRequest::openHandles(const std::string& method, const std::string& url) {
    // Filled in anew for each opening, because WinHttpCrackUrl replaces the capacities with the
    // lengths it found. The host and path pointers refer to this object's own buffers, which must
    // outlive their use below.
    mComponents = URL_COMPONENTS{};
    mComponents.dwStructSize = sizeof(mComponents);
    mComponents.lpszHostName = mHostName.data();
    mComponents.dwHostNameLength = kHostNameLength;
    mComponents.lpszUrlPath = mURLPath.data();
    mComponents.dwUrlPathLength = kURLPathLength;

    // Text WinHTTP cannot take leaves the request without handles: its invoke then fails, as any
    // request that could not be opened does, rather than the caller's call throwing.
    std::wstring wideURL;
    std::wstring wideMethod;
    try {
        wideURL = utf8ToUtf16(url);
        wideMethod = utf8ToUtf16(method);
    } catch (const std::range_error&) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error request: the address or method is not UTF-8");
        return false;
    }
    if (!WinHttpCrackUrl(wideURL.c_str(), 0, 0, &mComponents)) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error crack url with code " << GetLastError());
        return false;
    }
    mConnection = WinHttpConnect(winSession().handle(), mComponents.lpszHostName, mComponents.nPort, 0);
    if (mConnection == nullptr) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error connect with code " << GetLastError());
        return false;
    }
    // Both handles take the session's status callback.
    countHandleWithStatusCallback();
    // The list of accepted types has to end with a null pointer.
    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    const DWORD flags = mComponents.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    mRequest = WinHttpOpenRequest(mConnection, wideMethod.c_str(), mComponents.lpszUrlPath, nullptr,
                                  WINHTTP_NO_REFERER, acceptTypes, flags);
    // The connection stays in its member after this failure and is closed by the destructor,
    // unless it is taken first.
    if (mRequest == nullptr) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error request with code " << GetLastError());
        return false;
    }
    // Counted only once the handle exists, since a failed opening will never report a closing.
    countHandleWithStatusCallback();
    return true;
}

// The old handles must have been taken with takeHandles first, because openHandles overwrites both
// members without closing them. A new request handle carries none of the earlier headers, so each
// stored line is added again; the first one refused ends the attempt.
bool Win32HTTPRequest::reopenHandles(const std::string& method, const std::string& url) {
    if (!openHandles(method, url)) {
        return false;
    }
    for (const HeaderLine& line : headerLines()) {
        if (!acceptHeaderLine(line)) {
            return false;
        }
    }
    return true;
}

Win32HTTPRequest::~Win32HTTPRequest() {
    // A handle still open here was never sent, so closing it reaches no response.
    const auto [request, connection] = takeHandles();
    // The request is closed before the connection it was opened from. Either may be null after a
    // failed opening or once taken.
    closeHandle(request);
    closeHandle(connection);
}

Win32HTTPSessionImp& Win32HTTPRequest::winSession() const {
    // The cast holds because the constructor accepts no other kind of session.
    return static_cast<Win32HTTPSessionImp&>(session());
}

// Hands both handles to the caller, who must then close them. The members become null, so the
// destructor cannot close them a second time.
std::pair<HINTERNET, HINTERNET> Win32HTTPRequest::takeHandles() {
    return {std::exchange(mRequest, nullptr), std::exchange(mConnection, nullptr)};
}

bool Win32HTTPRequest::acceptHeaderLine(const HeaderLine& line) {
    const std::wstring text = utf8ToUtf16(line.name + ": " + line.value);
    if (!WinHttpAddRequestHeaders(mRequest, text.c_str(), static_cast<DWORD>(text.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error set header with code " << GetLastError());
        return false;
    }
    return true;
}

// Without the add flag, a name the request does not carry is not added.
bool Win32HTTPRequest::removeHeaderFromHandle(const std::string& name) {
    // An empty value with the replace flag removes the header.
    const std::wstring line = utf8ToUtf16(name + ":");
    return WinHttpAddRequestHeaders(mRequest, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_REPLACE) != FALSE;
}

std::shared_ptr<HTTPTransferContext> Win32HTTPRequest::invoke(const HTTPCompletionHandler& completion,
                                                              const HTTPProgressHandler& progress) {
    // shared_from_this needs the request to be owned by a shared_ptr already.
    auto response =
        std::make_shared<Win32HTTPResponse>(std::static_pointer_cast<Win32HTTPRequest>(shared_from_this()));
    // Set before the start, so that the handler is in place when the transfer begins.
    response->setProgressHandler(progress);
    response->start(completion);
    return response;
}

} // namespace OrvexMox
