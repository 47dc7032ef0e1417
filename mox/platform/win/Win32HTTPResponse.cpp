#include "Win32HTTPResponse.h"

#include "HTTPTransport.h"
#include "OrvexMox/DataBuffer.h"
#include "OrvexMox/FileSystemUtilities.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/PlatformError.h"
#include "OrvexMox/PlatformFunctions.h"
#include "OrvexMox/TextConversion.h"
#include "Win32HTTPRequest.h"
#include "Win32HTTPSession.h"

#include <cstring>

namespace OrvexMox {

namespace {

constexpr char kLogDomain[] = "mox.win32httpsession";

void logStatus(const char* name) {
    MOX_LOG(kLogDomain, MOX_LOG_LEVEL_DEBUG, "AsyncCallback: WINHTTP_CALLBACK_STATUS_" << name);
}

HTTPTransportFailure failureOf(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    // Some WinHTTP implementations hand on the socket's own time-out.
    case WSAETIMEDOUT:
        return HTTPTransportFailure::Timeout;
    case ERROR_WINHTTP_INTERNAL_ERROR:
    case ERROR_WINHTTP_LOGIN_FAILURE:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return HTTPTransportFailure::ConnectionLost;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return HTTPTransportFailure::NameNotResolved;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
        return HTTPTransportFailure::Cancelled;
    default:
        return HTTPTransportFailure::Other;
    }
}

} // namespace

Win32HTTPResponse::Win32HTTPResponse(std::shared_ptr<Win32HTTPRequest> request)
    : mRequest(std::move(request)) {}

Win32HTTPResponse::~Win32HTTPResponse() = default;

void Win32HTTPResponse::callbackFunc(HINTERNET handle, DWORD status, LPVOID information, DWORD length) {
    const std::shared_ptr<HTTPResponse> keepAlive = shared_from_this();
    std::lock_guard lock(mMutex);
    if (handle == nullptr) {
        return;
    }
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        logStatus("SENDING_REQUEST");
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        logStatus("REQUEST_SENT");
        break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
        logStatus("RESPONSE_RECEIVED");
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        logStatus("SENDREQUEST_COMPLETE");
        sendNext(After::SendRequestComplete);
        break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        logStatus("WRITE_COMPLETE");
        mBytesSent += *static_cast<const DWORD*>(information);
        reportProgress();
        sendNext(After::WriteComplete);
        break;
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
        logStatus("REDIRECT");
        redirect(static_cast<const wchar_t*>(information));
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        logStatus("HEADERS_AVAILABLE");
        readHeaders();
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        logStatus("DATA_AVAILABLE");
        readAvailable(*static_cast<const DWORD*>(information));
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        logStatus("READ_COMPLETE");
        readComplete(information, length);
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        logStatus("REQUEST_ERROR");
        requestError(static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError);
        break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        logStatus("HANDLE_CLOSING");
        mRequest->mSession->removeOpenResponse(this);
        break;
    default:
        break;
    }
}

void Win32HTTPResponse::sendNext(After after) {
    const bool afterSend = after == After::SendRequestComplete;
    DWORD count = 0;
    if (mRequest->mBodyStream) {
        if (!mSendBuffer) {
            mSendBuffer = std::make_unique<char[]>(kHTTPTransferPieceSize);
        }
        std::memset(mSendBuffer.get(), 0, kHTTPTransferPieceSize);
        std::shared_ptr<Error> readError;
        const Optional<uint64_t> read =
            mRequest->mBodyStream->read(mSendBuffer.get(), kHTTPTransferPieceSize, &readError);
        if (!read.isValid()) {
            completeWithError(makeMoxError(kMoxErrorReadFailed, "Failed to extract data", readError));
            return;
        }
        count = static_cast<DWORD>(read.value());
    }
    if (count > 0) {
        if (!WinHttpWriteData(mRequest->mRequest, mSendBuffer.get(), count, nullptr)) {
            noResponse(afterSend ? "Unexpected write data after send request complete"
                                 : "Unexpected write data after write complete");
        }
        return;
    }
    mSendBuffer.reset();
    if (!WinHttpReceiveResponse(mRequest->mRequest, nullptr)) {
        noResponse(afterSend ? "Unexpected receive response after send request complete"
                             : "Unexpected receive response after write complete");
    }
}

void Win32HTTPResponse::redirect(const wchar_t* target) {
    // The authorization never follows a redirect; the session's own headers, its credentials among
    // them, follow it only to the same origin.
    bool removed = mRequest->removeHeader("Authorization");
    if (target != nullptr && !isSameOrigin(mRequest->mURL, utf16ToUtf8(target))) {
        for (const std::string& name : mRequest->mSessionHeaderNames) {
            removed = mRequest->removeHeader(name) && removed;
        }
    }
    if (!removed) {
        noResponse("Error set header ");
    }
}

void Win32HTTPResponse::readHeaders() {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(mRequest->mRequest, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        noResponse("Unexpected query headers after headers available");
        return;
    }
    mStatus = static_cast<int32_t>(status);

    size = 0;
    if (!WinHttpQueryHeaders(mRequest->mRequest, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(mRequest->mRequest, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                 WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
            noResponse("Unexpected query headers after headers available");
            return;
        }
        raw.resize(size / sizeof(wchar_t));
        mHeaders = parseRawResponseHeaders(utf16ToUtf8(raw));
    }
    if (!WinHttpQueryDataAvailable(mRequest->mRequest, nullptr)) {
        noResponse("Unexpected query data available after headers available");
    }
}

void Win32HTTPResponse::readAvailable(DWORD count) {
    if (count == 0) {
        completeWithResponse();
        return;
    }
    mReadBuffer = std::make_unique<char[]>(kHTTPTransferPieceSize);
    const DWORD wanted = std::min<DWORD>(count, kHTTPTransferPieceSize);
    if (!WinHttpReadData(mRequest->mRequest, mReadBuffer.get(), wanted, nullptr)) {
        noResponse("Unexpected read data after data available");
    }
}

void Win32HTTPResponse::readComplete(const void* buffer, DWORD size) {
    if (size == 0) {
        completeWithResponse();
        return;
    }
    mBytesReceived += size;
    reportProgress();
    if (mRequest->mDataHandler) {
        mRequest->mDataHandler(static_cast<const uint8_t*>(buffer), size);
    } else {
        std::shared_ptr<Error> writeError;
        if (!mRequest->mResultStream->write(buffer, size, &writeError)) {
            mReadBuffer.reset();
            completeWithError(makeMoxError(kMoxErrorDataHandlerFailed, "Failed to handle data", writeError));
            return;
        }
    }
    mReadBuffer.reset();
    if (!WinHttpQueryDataAvailable(mRequest->mRequest, nullptr)) {
        noResponse("Unexpected query data available after read complete");
    }
}

void Win32HTTPResponse::requestError(DWORD code) {
    std::shared_ptr<Error> underlying;
    setWin32PlatformError(HRESULT_FROM_WIN32(code), &underlying);
    completeWithError(makeHTTPTransportError(failureOf(code), mRequest, underlying));
}

void Win32HTTPResponse::noResponse(const char* detail) {
    std::shared_ptr<Error> underlying;
    setWin32PlatformError(HRESULT_FROM_WIN32(GetLastError()), &underlying);
    completeWithError(makeErrorFromHTTPResponse(mRequest, nullptr, std::string(detail), underlying));
}

void Win32HTTPResponse::reportProgress() {
    if (mProgress) {
        mProgress(mBytesSent + mBytesReceived);
    }
}

void Win32HTTPResponse::completeWithResponse() {
    mRequest->closeHandles();
    if (!mRequest->_resultFile.empty()) {
        if (auto download = std::dynamic_pointer_cast<OutFileStream>(mRequest->mResultStream)) {
            download->close();
        }
        std::shared_ptr<Error> error;
        if (mStatus < 400) {
            if (!FileSystemUtilities::moveFileAtPath(mRequest->mDownloadPath, mRequest->_resultFile,
                                                     ReplaceExisting, &error)) {
                callCompletion(nullptr, error);
                return;
            }
        } else {
            const std::shared_ptr<DataBuffer> body =
                FileSystemUtilities::readDataAtPath(mRequest->mDownloadPath, &error);
            if (!body) {
                callCompletion(nullptr,
                               makeMoxErrorWithHTTPError(
                                   47, mRequest, shared_from_this(),
                                   std::string("Unable to read response data from temporary file"), error));
                return;
            }
            // The whole body, zero bytes included.
            mData = body->toString();
        }
    }
    if (mStatus == 401) {
        if (const auto& refresh = mRequest->mSession->authTokenRefreshHandler()) {
            refresh(mRequest->mSession);
        }
        callCompletion(nullptr,
                       makeMoxErrorWithHTTPError(kMoxErrorAuthenticationFailed, mRequest, shared_from_this(),
                                                 std::string("Authentication Failure")));
        return;
    }
    callCompletion(shared_from_this(), nullptr);
}

void Win32HTTPResponse::completeWithError(const std::shared_ptr<Error>& error) {
    mRequest->closeHandles();
    if (auto download = std::dynamic_pointer_cast<OutFileStream>(mRequest->mResultStream)) {
        download->close();
    }
    callCompletion(nullptr, error);
}

void Win32HTTPResponse::callCompletion(const std::shared_ptr<HTTPResponse>& response,
                                       const std::shared_ptr<Error>& error) {
    HTTPCompletionHandler completion = std::exchange(mRequest->mCompletion, {});
    if (completion) {
        completion(response, error);
    }
}

Optional<std::string> Win32HTTPResponse::getHeader(const std::string& name) const {
    std::lock_guard lock(mMutex);
    const auto found = mHeaders.find(toLowerASCII(name));
    if (found == mHeaders.end()) {
        return {};
    }
    return found->second;
}

HTTPHeaders Win32HTTPResponse::getHeaders() const {
    std::lock_guard lock(mMutex);
    HTTPHeaders headers;
    for (const auto& [name, value] : mHeaders) {
        headers.emplace(toLowerASCII(name), value);
    }
    return headers;
}

int32_t Win32HTTPResponse::statusCode() const {
    std::lock_guard lock(mMutex);
    return mStatus;
}

uint64_t Win32HTTPResponse::contentLength() const {
    std::lock_guard lock(mMutex);
    return contentLengthOr(getHeader("Content-Length"), mBytesReceived);
}

std::string Win32HTTPResponse::getData() const {
    std::lock_guard lock(mMutex);
    if (mRequest->_resultFile.empty() && !mRequest->mDataHandler) {
        return static_cast<const OutStringStream&>(*mRequest->mResultStream).content();
    }
    if (mData.isValid()) {
        return mData.value();
    }
    MOX_LOG(kLogDomain, MOX_LOG_LEVEL_WARN, "No data is available in the buffer.");
    return {};
}

void Win32HTTPResponse::cancel() {
    std::lock_guard lock(mMutex);
    mRequest->mCompletion = nullptr;
    if (mRequest->mRequest != nullptr) {
        WinHttpCloseHandle(mRequest->mRequest);
        mRequest->mRequest = nullptr;
    }
}

void Win32HTTPResponse::setProgressHandler(const HTTPProgressHandler& handler) {
    std::lock_guard lock(mMutex);
    mProgress = handler;
}

} // namespace OrvexMox
