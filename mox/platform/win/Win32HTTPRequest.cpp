#include "Win32HTTPRequest.h"

#include "HTTPTransport.h"
#include "OrvexMox/FileSystemUtilities.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/LongPath.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/PlatformError.h"
#include "OrvexMox/TextConversion.h"
#include "OrvexMox/ValidationUtilities.h"
#include "Win32HTTPResponse.h"
#include "Win32HTTPSession.h"

#include <cstdlib>

namespace OrvexMox {

namespace {

constexpr char kLogDomain[] = "mox.win32httpsession";
constexpr DWORD kHostNameLength = 512;
constexpr DWORD kURLPathLength = 4096;
constexpr char kNotImplemented[] =
    "Not implemented method: Platform specific HTTP request getters are not used by clients.";

std::shared_ptr<Error> lastError() {
    std::shared_ptr<Error> error;
    setErrorFromLastError(&error);
    return error;
}

HANDLE createLongPathFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    wchar_t* wide = toLongWidePathCString(path.c_str());
    if (wide == nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    std::free(wide);
    SetLastError(error);
    return file;
}

// A WinHTTP that does not know the option goes on without it: it then neither offers HTTP/2 nor asks
// for compressed bodies, and the exchange is the same to the caller.
bool setOptionIfKnown(HINTERNET request, DWORD option, DWORD value) {
    if (WinHttpSetOption(request, option, &value, sizeof(value))) {
        return true;
    }
    if (request == nullptr || GetLastError() != ERROR_WINHTTP_INVALID_OPTION) {
        return false;
    }
    MOX_LOG(kLogDomain, MOX_LOG_LEVEL_WARN,
            "WinHTTP does not know the option " << option << "; going on without");
    return true;
}

} // namespace

Win32HTTPRequest::Win32HTTPRequest(std::shared_ptr<Win32HTTPSessionImp> session, const std::string& method,
                                   const std::string& url)
    : mHostName(kHostNameLength)
    , mURLPath(kURLPathLength)
    , mSession(std::move(session))
    , mResultStream(std::make_shared<OutStringStream>())
    , _method(method)
    , mURL(url) {
    MOX_ASSERT(isUpper(method), "Http method has to be in all caps");
    mComponents.dwStructSize = sizeof(mComponents);
    mComponents.lpszHostName = mHostName.data();
    mComponents.dwHostNameLength = kHostNameLength;
    mComponents.lpszUrlPath = mURLPath.data();
    mComponents.dwUrlPathLength = kURLPathLength;

    const std::wstring wideURL = utf8ToUtf16(url);
    if (!WinHttpCrackUrl(wideURL.c_str(), 0, 0, &mComponents)) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error crack url with code " << GetLastError());
        return;
    }
    mConnection = WinHttpConnect(mSession->handle(), mComponents.lpszHostName, mComponents.nPort, 0);
    if (mConnection == nullptr) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error connect with code " << GetLastError());
        return;
    }
    const wchar_t* acceptTypes[] = {L"*/*", nullptr};
    const DWORD flags = mComponents.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    mRequest = WinHttpOpenRequest(mConnection, utf8ToUtf16(method).c_str(), mComponents.lpszUrlPath, nullptr,
                                  WINHTTP_NO_REFERER, acceptTypes, flags);
    if (mRequest == nullptr) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error request with code " << GetLastError());
    }
}

Win32HTTPRequest::~Win32HTTPRequest() {
    // A handle still open here was never sent, so closing it reaches no response.
    closeHandles();
    mResultStream.reset();
    if (mDownloadPath.empty()) {
        return;
    }
    std::shared_ptr<Error> error;
    const Optional<bool> exists = FileSystemUtilities::itemExistsAtPath(mDownloadPath, &error);
    if (!exists.isValid()) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR,
                "Error find item at path " << mDownloadPath << " with error "
                                           << describeErrorWithComponents(error));
    } else if (exists.value() && !FileSystemUtilities::deleteItemAtPath(mDownloadPath, &error)) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR,
                "Error delete item at path " << mDownloadPath << " with error "
                                             << describeErrorWithComponents(error));
    }
}

void Win32HTTPRequest::setHeader(const std::string& name, const std::string& value) {
    if (!isAcceptableRequestHeader(name, value)) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR,
                "Error set header: refused a header holding a line break, NUL or a misplaced ':'");
        return;
    }
    const std::wstring line = utf8ToUtf16(name + ": " + value);
    if (!WinHttpAddRequestHeaders(mRequest, line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error set header with code " << GetLastError());
        return;
    }
    mHeaderNames.push_back(name);
}

void Win32HTTPRequest::setSessionHeader(const std::string& name, const std::string& value) {
    setHeader(name, value);
    mSessionHeaderNames.push_back(name);
}

bool Win32HTTPRequest::removeHeader(const std::string& name) {
    bool carried = false;
    for (auto found = mHeaderNames.begin(); found != mHeaderNames.end();) {
        if (toLowerASCII(*found) == toLowerASCII(name)) {
            carried = true;
            found = mHeaderNames.erase(found);
        } else {
            ++found;
        }
    }
    if (!carried) {
        return true;
    }
    // An empty value with the replace flag removes the header.
    const std::wstring line = utf8ToUtf16(name + ":");
    return WinHttpAddRequestHeaders(mRequest, line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_REPLACE) != FALSE;
}

void Win32HTTPRequest::setData(const std::string& body, const Optional<std::string>& contentType) {
    MOX_ASSERT(_dataFile.empty(), "Can't set both dataFile and data");
    mBodyStream = std::make_shared<InStringStream>(body);
    if (contentType.isValid()) {
        setHeader("Content-Type", contentType.value());
    }
    setHeader("Content-Length", std::to_string(body.size()));
}

void Win32HTTPRequest::setDataFile(const std::string& path, const Optional<std::string>& contentType) {
    MOX_ASSERT(_resultFile.empty(), "Can't set both dataFile and resultFile");
    _dataFile = path;
    if (contentType.isValid()) {
        setHeader("Content-Type", contentType.value());
    }
}

void Win32HTTPRequest::setDataHandler(const HTTPDataHandler& handler) {
    mDataHandler = handler;
}

void Win32HTTPRequest::setResultFile(const std::string& path) {
    MOX_ASSERT(_dataFile.empty(), "Can't set both dataFile and resultFile");
    _resultFile = path;
}

std::shared_ptr<HTTPTransferContext> Win32HTTPRequest::invoke(const HTTPCompletionHandler& completion,
                                                              const HTTPProgressHandler& progress) {
    auto response = std::make_shared<Win32HTTPResponse>(shared_from_this());
    response->setProgressHandler(progress);
    send(response, completion);
    return response;
}

bool Win32HTTPRequest::openBodyFile(std::shared_ptr<Error>* error) {
    HANDLE file = createLongPathFile(_dataFile, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to open input file stream", lastError());
        return false;
    }
    mBodyStream = std::make_shared<InFileStream>(file);
    std::shared_ptr<Error> sizeError;
    const Optional<int64_t> size = FileSystemUtilities::fileSizeAtPath(_dataFile, &sizeError);
    if (!size.isValid()) {
        *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to get file size", sizeError);
        return false;
    }
    setHeader("Content-Length", std::to_string(size.value()));
    return true;
}

bool Win32HTTPRequest::openDownloadFile(std::shared_ptr<Error>* error) {
    mDownloadPath = FileSystemUtilities::generateUniqueTemporaryPath();
    HANDLE file = createLongPathFile(mDownloadPath, GENERIC_WRITE, 0, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to open output file stream", lastError());
        return false;
    }
    mResultStream = std::make_shared<OutFileStream>(file, mDownloadPath);
    return true;
}

void Win32HTTPRequest::send(const std::shared_ptr<Win32HTTPResponse>& response,
                            const HTTPCompletionHandler& completion) {
    mSession->registerOpenResponse(response);
    mCompletion = completion;
    const auto context = reinterpret_cast<DWORD_PTR>(response.get());

    // With the context on the handle from the start, its closing always reaches the response, so
    // that the registry entry goes with the handle also when the start fails.
    if (mRequest != nullptr) {
        DWORD_PTR value = context;
        WinHttpSetOption(mRequest, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof(value));
    }

    std::shared_ptr<Error> error;
    if ((!_dataFile.empty() && !openBodyFile(&error)) ||
        (!_resultFile.empty() && !openDownloadFile(&error))) {
        failStart(response.get(), error);
        return;
    }
    auto failure = [this, &response](const char* detail) {
        std::shared_ptr<Error> underlying;
        setWin32PlatformError(HRESULT_FROM_WIN32(GetLastError()), &underlying);
        failStart(response.get(),
                  makeErrorFromHTTPResponse(shared_from_this(), nullptr, std::string(detail), underlying));
    };
    DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
    if (!setOptionIfKnown(mRequest, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, http2)) {
        failure("Error set option enable protocol with code");
        return;
    }
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
    if (!setOptionIfKnown(mRequest, WINHTTP_OPTION_DECOMPRESSION, decompression)) {
        failure("Error set option decompression with code");
        return;
    }
    if (!WinHttpSendRequest(mRequest, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            context)) {
        failure("Error send request with code");
    }
}

void Win32HTTPRequest::failStart(const Win32HTTPResponse* response, const std::shared_ptr<Error>& error) {
    // Nothing more happens for this exchange: its handles and its registry entry go now. The closing
    // of an open handle reaches the response and removes the entry itself.
    HTTPCompletionHandler completion = std::exchange(mCompletion, {});
    if (mRequest == nullptr) {
        mSession->removeOpenResponse(response);
    }
    closeHandles();
    if (completion) {
        completion(nullptr, error);
    }
}

void Win32HTTPRequest::closeHandles() {
    if (mRequest != nullptr) {
        WinHttpCloseHandle(mRequest);
        mRequest = nullptr;
    }
    if (mConnection != nullptr) {
        WinHttpCloseHandle(mConnection);
        mConnection = nullptr;
    }
}

Optional<std::string> Win32HTTPRequest::getHeader(const std::string&) const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

std::string Win32HTTPRequest::getUrl() const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

std::string Win32HTTPRequest::getHTTPMethod() const {
    MOX_ASSERT(isUpper(_method), "Http method to be returned has to be in all caps");
    return _method;
}

HTTPHeaders Win32HTTPRequest::getHeaders() const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

} // namespace OrvexMox
