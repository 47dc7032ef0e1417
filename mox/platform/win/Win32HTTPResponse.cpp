/*
 * Drives one asynchronous WinHTTP exchange as a chain of steps, in which each call's completion
 * comes back as a notification that starts the next call. start registers the response with the
 * session and sends the request; callbackFunc then leads through writing the body, receiving the
 * headers and reading the answer piece by piece. A redirect either goes on inside WinHTTP or, for
 * methods other than GET and HEAD, starts another hop on new handles. The mutex is released around
 * the calls that may notify on the same thread, so the state is checked again after each of them.
 * An exchange ends through endWithResponse or endWithError, after which isDone turns later
 * notifications into no-ops.
 */
#include "Win32HTTPResponse.h"

#include "HTTPTransport.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/LongPath.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/PlatformError.h"
#include "OrvexMox/TextConversion.h"
#include "Win32HTTPRequest.h"
#include "Win32HTTPSession.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace OrvexMox {

namespace {

constexpr char kLogDomain[] = "mox.win32httpsession";

void logStatus(const char* name) {
    MOX_LOG(kLogDomain, MOX_LOG_LEVEL_DEBUG, "AsyncCallback: WINHTTP_CALLBACK_STATUS_" << name);
}

// Sorts a WinHTTP code into the portable failure kinds. A time-out comes out as plain Timeout
// here, because the code alone does not tell whether sending had begun; requestError refines it.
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
    // Framing that does not hold, as the native transport reports it.
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
        return HTTPTransportFailure::ConnectionLost;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return HTTPTransportFailure::NameNotResolved;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
        return HTTPTransportFailure::Cancelled;
    default:
        return HTTPTransportFailure::Other;
    }
}

// Leaves the reason for a failure in the thread's last error, which failStartWithLastError reads
// later. A path that cannot be converted sets ERROR_INVALID_NAME, so that this case carries a code
// too.
HANDLE createLongPathFile(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    wchar_t* wide = toLongWidePathCString(path.c_str());
    if (wide == nullptr) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Saved before the free and put back after it, since std::free may overwrite the last error
    // that CreateFileW left.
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
    // Only an unknown option on an existing handle is forgiven. A null handle or another error
    // code is a failure, and the last error is still there for the caller to report.
    if (request == nullptr || GetLastError() != ERROR_WINHTTP_INVALID_OPTION) {
        return false;
    }
    MOX_LOG(kLogDomain, MOX_LOG_LEVEL_WARN,
            "WinHTTP does not know the option " << option << "; going on without");
    return true;
}

void closeHandle(HINTERNET handle) {
    if (handle != nullptr) {
        WinHttpCloseHandle(handle);
    }
}

} // namespace

Win32HTTPResponse::Win32HTTPResponse(std::shared_ptr<Win32HTTPRequest> request)
    : HTTPTransportResponse(std::move(request)) {}

Win32HTTPResponse::~Win32HTTPResponse() = default;

// The cast holds because the constructor accepts nothing but a Win32HTTPRequest.
Win32HTTPRequest& Win32HTTPResponse::winRequest() const {
    return static_cast<Win32HTTPRequest&>(*request());
}

Win32HTTPSessionImp& Win32HTTPResponse::session() const {
    return winRequest().winSession();
}

// Runs the steps that can fail before anything is sent, each of them ending in failStart. The
// registry entry comes first because WinHTTP keeps only a raw pointer to this response: the
// entry's shared pointer is what keeps the object alive until the handle reports its closing.
void Win32HTTPResponse::start(const HTTPCompletionHandler& completion) {
    session().registerOpenResponse(std::static_pointer_cast<Win32HTTPResponse>(shared_from_this()));
    LockGuard lock(mMutex);
    // With the context on the handle from the start, its closing always reaches the response, so
    // that the registry entry goes with the handle also when the start fails.
    const HINTERNET handle = winRequest().requestHandle();
    if (handle != nullptr) {
        setContext(handle, this);
    }

    std::shared_ptr<Error> error;
    if (!prepare(completion, &error)) {
        failStart(error);
        return;
    }
    // The constructor of the request cannot report a handle that failed to open, so it shows here,
    // after prepare has been given the completion.
    if (handle == nullptr) {
        failStart(makeErrorFromHTTPResponse(request(), nullptr, std::string("Error open request")));
        return;
    }
    if (!startExchangeTimer()) {
        failStart(
            makeErrorFromHTTPResponse(request(), nullptr, std::string("Error start the exchange's timer")));
        return;
    }
    if (!request()->dataFile().empty()) {
        request()->setHeader("Content-Length", std::to_string(bodySize()));
    } else if (request()->data().isValid()) {
        mBodyStream = std::make_shared<InStringStream>(request()->data().value());
    }
    mMethod = request()->method();
    mURL = request()->url();
    // WinHTTP cannot send a change with its body to a redirect's target: this transport follows the
    // redirects of everything but a plain read itself.
    mFollowsByHand = mMethod != "GET" && mMethod != "HEAD";
    sendRequest();
}

// The context is the value that the session's status callback turns back into a response. Setting
// it to null detaches the handle: the callback then drops its notifications, the closing included.
void Win32HTTPResponse::setContext(HINTERNET handle, Win32HTTPResponse* response) {
    auto context = reinterpret_cast<DWORD_PTR>(response);
    WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
}

// Serves the first hop and each hop of followRedirect. The options belong to the request handle,
// so new handles need them set again before the send.
void Win32HTTPResponse::sendRequest() {
    const HINTERNET handle = winRequest().requestHandle();
    auto failure = [this](const char* detail) MOX_REQUIRES(mMutex) { failStartWithLastError(detail); };
    if (!setOptionIfKnown(handle, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2)) {
        failure("Error set option enable protocol with code");
        return;
    }
    if (!setOptionIfKnown(handle, WINHTTP_OPTION_DECOMPRESSION,
                          WINHTTP_DECOMPRESSION_FLAG_GZIP | WINHTTP_DECOMPRESSION_FLAG_DEFLATE)) {
        failure("Error set option decompression with code");
        return;
    }
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    if (mFollowsByHand &&
        !WinHttpSetOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof(noRedirects))) {
        failure("Error set option disable redirects with code");
        return;
    }
    const auto context = reinterpret_cast<DWORD_PTR>(this);
    BOOL sent = FALSE;
    DWORD code = 0;
    // The send may deliver notifications on this very thread, and callbackFunc takes the mutex, so
    // holding it here would deadlock. The error code is read inside the block, before retaking the
    // lock can overwrite it.
    withoutLock([&] {
        // No body is passed along here: sendNext writes it piece by piece once
        // SENDREQUEST_COMPLETE arrives.
        sent = WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                  context);
        code = GetLastError();
    });
    // While the lock was released, a notification, the timer or a cancellation may have ended the
    // exchange. It then has its result already, and the failed call adds nothing.
    if (!sent && !isDone()) {
        // The failure helper reads the thread's last error, so the code saved above is put back
        // first.
        SetLastError(code);
        failure("Error send request with code");
    }
}

// A bound of zero or less means no limit: no timer is made, and that counts as success.
bool Win32HTTPResponse::startExchangeTimer() {
    const std::chrono::milliseconds bound = session().wholeExchange();
    if (bound.count() <= 0) {
        return true;
    }
    // The response owns the timer, so a strong pointer in the timer's action would make a cycle
    // that keeps both alive. With a weak one, an action that runs after the response is gone does
    // nothing.
    std::weak_ptr<Win32HTTPResponse> weak = std::static_pointer_cast<Win32HTTPResponse>(shared_from_this());
    try {
        mExchangeTimer = std::make_unique<Timer>(
            [weak] {
                if (const std::shared_ptr<Win32HTTPResponse> response = weak.lock()) {
                    response->exchangeTimedOut();
                }
            },
            bound, false);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Runs as the timer's action and competes with the notifications for the mutex: whichever ends the
// exchange first wins, and the other finds isDone true. mSendingBegan decides whether the caller
// hears of a time-out before or after sending began.
void Win32HTTPResponse::exchangeTimedOut() {
    LockGuard lock(mMutex);
    if (isDone()) {
        return;
    }
    const HTTPTransportFailure failure =
        mSendingBegan ? HTTPTransportFailure::Timeout : HTTPTransportFailure::TimeoutBeforeSending;
    endWithError(makeHTTPTransportError(
        failure, request(),
        std::make_shared<Win32PlatformError>(HRESULT_FROM_WIN32(ERROR_WINHTTP_TIMEOUT),
                                             "The exchange took longer than its bound")));
}

// False until readHeaders has stored a status, and false again between hops, because
// followRedirect resets it. The value is compared in lower case and by substring, so both
// "Chunked" and "gzip, chunked" count.
bool Win32HTTPResponse::readsChunkedBody() const {
    const auto coding = mHeaders.find("transfer-encoding");
    return mStatus != kNoStatus && coding != mHeaders.end() &&
           toLowerASCII(coding->second).find("chunked") != std::string::npos;
}

// Reached from a DATA_AVAILABLE or a READ_COMPLETE that reports zero bytes. WinHTTP reports a body
// cut short in the same way as a whole one, so both framing checks must pass before the exchange
// may end as a success.
void Win32HTTPResponse::bodyEnded() {
    if (mClosedBeforeLastChunk) {
        endWithError(makeHTTPFramingError(request(), "the body ended before its last chunk"));
        return;
    }
    if (bodyEndedBeforeItsLength()) {
        endWithError(makeHTTPFramingError(request(), "the body ended before its Content-Length"));
        return;
    }
    endWithResponse();
}

// Moves the exchange to its next hop: check the target, drop the headers that must not travel,
// reset the answer's state, swap the handles and send again. The headers are dropped before
// reopenHandles, which puts the lines the request still keeps on the new handle.
void Win32HTTPResponse::followRedirect(const std::string& location) {
    const std::string target = resolveURL(parseURL(mURL), parseURL(location)).text;
    if (!isHTTPOrHTTPSURL(target)) {
        endWithError(makeRedirectRefusedError(request()));
        return;
    }
    // The authorization never follows a redirect; the session's own headers, its credentials among
    // them, follow it only to the same origin.
    const bool sameOrigin = isSameOrigin(mURL, target);
    request()->dropHeaderLines([sameOrigin](const HTTPTransportRequest::HeaderLine& line) {
        return toLowerASCII(line.name) == "authorization" || (line.fromSession && !sameOrigin);
    });
    const std::string method = methodAfterRedirect(mStatus, mMethod);
    // When the method changes, the body is not sent again, so its stream goes, and with it the
    // headers that described it. Left in place, a Content-Length would announce a body that never
    // comes.
    if (method != mMethod) {
        stopSendingBody();
        mBodyStream.reset();
        request()->dropHeaderLines([](const HTTPTransportRequest::HeaderLine& line) {
            const std::string name = toLowerASCII(line.name);
            return name == "content-type" || name == "content-length";
        });
    }
    mMethod = method;
    mURL = target;
    ++mRedirects;
    mHeaders.clear();
    mStatus = kNoStatus;

    // The handles of the hop answered go without telling this response: its registry entry stays
    // with the handle of the next hop.
    const auto [answered, connection] = winRequest().takeHandles();
    // Must come before the close below. With the context still set, the closing notification would
    // remove the registry entry while the exchange goes on.
    setContext(answered, nullptr);
    withoutLock([answered = answered, connection = connection] {
        closeHandle(answered);
        closeHandle(connection);
    });
    // The exchange may have ended while the lock was released. Whoever ended it found no handles
    // to close, as they had been taken above, so no closing notification will come and the
    // registry entry is removed here instead.
    if (isDone()) {
        session().removeOpenResponse(this);
        return;
    }
    const bool opened = winRequest().reopenHandles(mMethod, mURL);
    // Set also when reopenHandles failed but left a request handle: failStart then closes that
    // handle and relies on its closing notification to remove the registry entry.
    if (winRequest().requestHandle() != nullptr) {
        setContext(winRequest().requestHandle(), this);
    }
    if (!opened) {
        failStartWithLastError("Error open request for a redirect with code");
        return;
    }
    // The stream of the previous hop has already been read, so a body that is sent again needs a
    // new stream from its start, and the count of bytes sent goes back to zero.
    if (sendsBody()) {
        const std::string& file = request()->dataFile();
        if (!file.empty()) {
            if (!openBodyFile(file)) {
                failStartWithLastError("Error open body file for a redirect with code");
                return;
            }
        } else if (request()->data().isValid()) {
            mBodyStream = std::make_shared<InStringStream>(request()->data().value());
        }
        rewindSent(0);
    }
    sendRequest();
}

// Call this directly after the failing call, or after SetLastError, since another API call in
// between may replace the code it reports.
void Win32HTTPResponse::failStartWithLastError(const char* detail) {
    std::shared_ptr<Error> underlying;
    setWin32PlatformError(HRESULT_FROM_WIN32(GetLastError()), &underlying);
    failStart(makeErrorFromHTTPResponse(request(), nullptr, std::string(detail), underlying));
}

void Win32HTTPResponse::failStart(const std::shared_ptr<Error>& error) {
    // Nothing more happens for this exchange: its handles and its registry entry go now. The closing
    // of an open handle reaches the response and removes the entry itself.
    if (winRequest().requestHandle() == nullptr) {
        session().removeOpenResponse(this);
    }
    endWithError(error);
}

// On failure the last error still says why, and followRedirect reports it. The sharing mode lets
// others read the file during the upload but not open it for writing.
bool Win32HTTPResponse::openBodyFile(const std::string& path) {
    HANDLE file = createLongPathFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    mBodyStream = std::make_shared<InFileStream>(file);
    return true;
}

// Opens an existing file or creates a new one. With a sharing mode of zero, nobody else can open
// it until the handle is closed.
bool Win32HTTPResponse::openDownload(const std::string& path) {
    HANDLE file = createLongPathFile(path, GENERIC_WRITE, 0, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    mDownload = std::make_shared<OutFileStream>(file, path);
    return true;
}

bool Win32HTTPResponse::writeDownload(const char* bytes, std::size_t count, std::shared_ptr<Error>* error) {
    return mDownload->write(bytes, count, error);
}

void Win32HTTPResponse::closeDownload() {
    // An exchange that writes to no file has no stream here.
    if (mDownload) {
        mDownload->close();
    }
}

// Entry point for the notifications of this response's handle, called by the session on whichever
// thread WinHTTP uses. The closing of the handle is dealt with before the mutex is taken. The
// cases that move the exchange on first check isDone, because notifications already under way can
// still arrive after it has ended.
void Win32HTTPResponse::callbackFunc(HINTERNET handle, DWORD status, LPVOID information, DWORD length) {
    // Removing the registry entry below may drop the last other reference, so this one keeps the
    // object alive until the function returns.
    const std::shared_ptr<HTTPResponse> keepAlive = shared_from_this();
    if (handle == nullptr) {
        return;
    }
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        logStatus("HANDLE_CLOSING");
        session().removeOpenResponse(this);
        return;
    }
    LockGuard lock(mMutex);
    switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
        logStatus("SENDING_REQUEST");
        // From here on a time-out counts as one after sending began. The flag is not reset for
        // later hops, as the first request has left by then.
        mSendingBegan = true;
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
        logStatus("REQUEST_SENT");
        break;
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED:
        logStatus("RESPONSE_RECEIVED");
        // A read of no bytes is the service's close. WinHTTP decodes the chunks out of sight and
        // reports the end of a cut chunked body as it does that of a whole one: only this read
        // tells them apart.
        if (!isDone() && information != nullptr && *static_cast<const DWORD*>(information) == 0 &&
            readsChunkedBody()) {
            mClosedBeforeLastChunk = true;
        }
        break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        logStatus("SENDREQUEST_COMPLETE");
        if (!isDone()) {
            sendNext(After::SendRequestComplete);
        }
        break;
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        logStatus("WRITE_COMPLETE");
        if (!isDone()) {
            // For this status the information points to the number of bytes that WinHTTP has
            // written.
            sent(*static_cast<const DWORD*>(information));
            // Checked again because the exchange may be over by the time sent returns, and no
            // further piece may then be written.
            if (!isDone()) {
                sendNext(After::WriteComplete);
            }
        }
        break;
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
        logStatus("REDIRECT");
        if (!isDone()) {
            redirect(static_cast<const wchar_t*>(information));
        }
        break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        logStatus("HEADERS_AVAILABLE");
        if (!isDone()) {
            readHeaders();
        }
        break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        logStatus("DATA_AVAILABLE");
        if (!isDone()) {
            readAvailable(*static_cast<const DWORD*>(information));
        }
        break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        logStatus("READ_COMPLETE");
        if (!isDone()) {
            // Here the information is the read buffer itself, and the length is the number of
            // bytes read into it.
            readComplete(information, length);
        }
        break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        logStatus("REQUEST_ERROR");
        if (!isDone()) {
            requestError(static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError);
        }
        break;
    default:
        break;
    }
}

// Takes one step of the upload: it writes the next piece, or, when nothing is left or there is no
// body, asks for the response. With reads that fill the buffer, a body of two and a half pieces
// takes three writes, and the fourth call reads zero bytes and goes on to WinHttpReceiveResponse.
// The argument changes only the wording of an error.
void Win32HTTPResponse::sendNext(After after) {
    const bool afterSend = after == After::SendRequestComplete;
    DWORD count = 0;
    if (mBodyStream) {
        if (!mSendBuffer) {
            mSendBuffer = std::make_unique<char[]>(kHTTPTransferPieceSize);
        }
        std::memset(mSendBuffer.get(), 0, kHTTPTransferPieceSize);
        std::shared_ptr<Error> readError;
        const Optional<uint64_t> read =
            mBodyStream->read(mSendBuffer.get(), kHTTPTransferPieceSize, &readError);
        if (!read.isValid()) {
            endWithError(makeMoxError(kMoxErrorReadFailed, "Failed to extract data", readError));
            return;
        }
        count = static_cast<DWORD>(read.value());
    }
    const HINTERNET handle = winRequest().requestHandle();
    BOOL done = FALSE;
    DWORD code = 0;
    if (count > 0) {
        // WinHTTP uses the buffer until WRITE_COMPLETE arrives. The next piece is read into it
        // only after that notification, so one buffer serves the whole upload.
        withoutLock([&] {
            done = WinHttpWriteData(handle, mSendBuffer.get(), count, nullptr);
            code = GetLastError();
        });
        if (!done && !isDone()) {
            noResponse(afterSend ? "Unexpected write data after send request complete"
                                 : "Unexpected write data after write complete",
                       code);
        }
        return;
    }
    // No write is pending at this point, so the buffer can go before the wait for the answer.
    mSendBuffer.reset();
    withoutLock([&] {
        done = WinHttpReceiveResponse(handle, nullptr);
        code = GetLastError();
    });
    if (!done && !isDone()) {
        noResponse(afterSend ? "Unexpected receive response after send request complete"
                             : "Unexpected receive response after write complete",
                   code);
    }
}

// Handles a redirect that WinHTTP is following by itself, so there are no new handles and no
// second send. What must not reach the target has to come off the request handle during this
// notification. A null target becomes an empty URL and is refused.
void Win32HTTPResponse::redirect(const wchar_t* target) {
    // WinHTTP may hand on the Location as the service wrote it: a relative one is read against the
    // hop it answered. WinHTTP itself follows only http and https; the check holds wherever a redirect
    // is followed.
    const std::string next =
        target == nullptr ? std::string() : resolveURL(parseURL(mURL), parseURL(utf16ToUtf8(target))).text;
    if (!isHTTPOrHTTPSURL(next)) {
        endWithError(makeRedirectRefusedError(request()));
        return;
    }
    // The authorization never follows a redirect; the session's own headers, its credentials among
    // them, follow it only to the same origin.
    const bool sameOrigin = isSameOrigin(mURL, next);
    // Changed only after the origins were compared. The next hop's relative Location is resolved
    // against this new value.
    mURL = next;
    const std::vector<HTTPTransportRequest::HeaderLine> dropped =
        request()->dropHeaderLines([sameOrigin](const HTTPTransportRequest::HeaderLine& line) {
            return toLowerASCII(line.name) == "authorization" || (line.fromSession && !sameOrigin);
        });
    // Several dropped lines may share a name, in different spellings; the set has each name
    // removed once.
    std::set<std::string> names;
    for (const HTTPTransportRequest::HeaderLine& line : dropped) {
        names.insert(toLowerASCII(line.name));
    }
    bool removed = true;
    for (const std::string& name : names) {
        // The call stands before the && so that the remaining names are still removed after one
        // was refused.
        removed = winRequest().removeHeaderFromHandle(name) && removed;
    }
    if (!removed) {
        noResponse("Error set header ", GetLastError());
    }
}

// Stores the status and headers, then either follows a redirect by hand or starts reading the
// body. HEADERS_AVAILABLE comes once per hop handled by followRedirect, so this can run several
// times in an exchange.
void Win32HTTPResponse::readHeaders() {
    const HINTERNET handle = winRequest().requestHandle();
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        noResponse("Unexpected query headers after headers available", GetLastError());
        return;
    }
    mStatus = static_cast<int32_t>(status);

    size = 0;
    // The first query has no buffer and is meant to fail, giving the needed size in bytes. If it
    // asks for 202 bytes, the string gets 102 characters of two bytes each; the second query then
    // reports 200 bytes without the terminator, and the string is cut to 100 characters.
    if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                 raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
            noResponse("Unexpected query headers after headers available", GetLastError());
            return;
        }
        raw.resize(size / sizeof(wchar_t));
        mHeaders = parseRawResponseHeaders(utf16ToUtf8(raw));
    }
    if (const char* fault = contentLengthFault(mHeaders)) {
        endWithError(makeHTTPFramingError(request(), fault));
        return;
    }
    // Once the limit of redirects is reached, or without a Location header, the redirect answer
    // itself is read and handed on as the response.
    if (mFollowsByHand && isFollowedRedirect(mStatus) && mRedirects < kHTTPMaxRedirects) {
        const auto location = mHeaders.find("location");
        if (location != mHeaders.end()) {
            followRedirect(location->second);
            return;
        }
    }
    queryDataAvailable("Unexpected query data available after headers available");
}

// Asks how much of the body is ready. The answer arrives as DATA_AVAILABLE, and readComplete calls
// this again after each piece, which closes the reading loop.
void Win32HTTPResponse::queryDataAvailable(const char* failure) {
    const HINTERNET handle = winRequest().requestHandle();
    BOOL done = FALSE;
    DWORD code = 0;
    withoutLock([&] {
        done = WinHttpQueryDataAvailable(handle, nullptr);
        code = GetLastError();
    });
    if (!done && !isDone()) {
        noResponse(failure, code);
    }
}

void Win32HTTPResponse::readAvailable(DWORD count) {
    if (count == 0) {
        bodyEnded();
        return;
    }
    // A member and not a local, because WinHTTP fills it after this function has returned;
    // readComplete frees it.
    mReadBuffer = std::make_unique<char[]>(kHTTPTransferPieceSize);
    // Reads at most one piece per round. If three pieces are ready, one is read now, and the next
    // query reports what is left.
    const DWORD wanted = std::min<DWORD>(count, kHTTPTransferPieceSize);
    const HINTERNET handle = winRequest().requestHandle();
    BOOL done = FALSE;
    DWORD code = 0;
    withoutLock([&] {
        done = WinHttpReadData(handle, mReadBuffer.get(), wanted, nullptr);
        code = GetLastError();
    });
    if (!done && !isDone()) {
        noResponse("Unexpected read data after data available", code);
    }
}

void Win32HTTPResponse::readComplete(const void* buffer, DWORD size) {
    if (size == 0) {
        bodyEnded();
        return;
    }
    std::shared_ptr<Error> error;
    const bool handedOn = received(static_cast<const char*>(buffer), size, &error);
    // Freed only after received has used the bytes, since the buffer parameter points into this
    // memory.
    mReadBuffer.reset();
    if (!handedOn) {
        endWithError(error);
        return;
    }
    if (!isDone()) {
        queryDataAvailable("Unexpected query data available after read complete");
    }
}

// Ends the exchange for a failure that WinHTTP reports later by notification. A time-out before
// SENDING_REQUEST was seen becomes TimeoutBeforeSending; the other kinds stay as failureOf gave
// them.
void Win32HTTPResponse::requestError(DWORD code) {
    std::shared_ptr<Error> underlying;
    setWin32PlatformError(HRESULT_FROM_WIN32(code), &underlying);
    HTTPTransportFailure failure = failureOf(code);
    if (failure == HTTPTransportFailure::Timeout && !mSendingBegan) {
        failure = HTTPTransportFailure::TimeoutBeforeSending;
    }
    endWithError(makeHTTPTransportError(failure, request(), underlying));
}

// Ends the exchange when a WinHTTP call is refused at once, as opposed to failing later through
// REQUEST_ERROR. The code is passed in because the last error may have changed since the call.
void Win32HTTPResponse::noResponse(const char* detail, DWORD code) {
    std::shared_ptr<Error> underlying;
    setWin32PlatformError(HRESULT_FROM_WIN32(code), &underlying);
    endWithError(makeErrorFromHTTPResponse(request(), nullptr, std::string(detail), underlying));
}

// Taking the handles out of the request makes sure they are closed once: a second call finds both
// null and returns.
void Win32HTTPResponse::closeHandles() {
    if (mExchangeTimer) {
        // This can run inside the timer's own action, by way of exchangeTimedOut, and with the
        // mutex held. A cancel that waited for the action to finish would therefore deadlock.
        mExchangeTimer->cancel();
    }
    const auto [requestHandle, connection] = winRequest().takeHandles();
    if (requestHandle == nullptr && connection == nullptr) {
        return;
    }
    // Closing may report the handle's closing on this very thread.
    withoutLock([requestHandle = requestHandle, connection = connection] {
        closeHandle(requestHandle);
        closeHandle(connection);
    });
}

void Win32HTTPResponse::endWithResponse() {
    // Set before closeHandles, which releases the lock for a while. Notifications that slip in
    // then already see the exchange as done.
    mEnding = true;
    closeHandles();
    finishWithResponse();
}

void Win32HTTPResponse::endWithError(const std::shared_ptr<Error>& error) {
    mEnding = true;
    closeHandles();
    finishWithError(error);
}

// Takes the handle under the lock but closes it after the lock is released, as closing may notify
// on this thread. Since the request no longer holds the handle, a later closeHandles does not
// close it again.
void Win32HTTPResponse::stopTransfer() {
    HINTERNET handle = nullptr;
    {
        LockGuard lock(mMutex);
        handle = winRequest().takeRequestHandle();
    }
    closeHandle(handle);
}

} // namespace OrvexMox
