/*
 * Runs one HTTP exchange on a libcurl easy handle. start prepares it, sets the handle's options
 * and gives it to the session's engine; from then on libcurl calls the static callbacks, which get
 * the object back from their data pointer, take its mutex and move body bytes, headers and time
 * stamps along. The exchange ends through finish or finishAtDeadline. Redirects are followed by
 * finish itself, which changes method, URL and headers on the same handle and queues it again, so
 * one exchange can span several transfers.
 */
#include "CurlHTTPResponse.h"

#include "CurlHTTPRequest.h"
#include "CurlHTTPSession.h"
#include "CurlTransferEngine.h"
#include "HTTPTransport.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/PlatformError.h"
#include "OrvexMox/PlatformFunctions.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string_view>
#include <unistd.h>

namespace OrvexMox {

namespace {

CurlHTTPResponse* self(void* pointer) {
    return static_cast<CurlHTTPResponse*>(pointer);
}

// Results without a case of their own become Other. The connection-lost group also takes in a
// handle that failed to initialize and a lack of memory.
HTTPTransportFailure failureOf(CURLcode result) {
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return HTTPTransportFailure::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HTTPTransportFailure::NameNotResolved;
    case CURLE_ABORTED_BY_CALLBACK:
        return HTTPTransportFailure::Cancelled;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_LOGIN_DENIED:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return HTTPTransportFailure::ConnectionLost;
    default:
        return HTTPTransportFailure::Other;
    }
}

// "localhost", 127.0.0.0/8 or ::1: the library process on this machine, never reached through a proxy.
bool isLoopbackURL(const std::string& url) {
    CURLU* parsed = curl_url();
    char* host = nullptr;
    const bool hasHost = parsed != nullptr &&
                         curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                         curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    // Both cleanup calls accept null, so a URL that does not parse simply ends up with an empty
    // name, which matches none of the loopback forms below.
    std::string name = hasHost ? toLowerASCII(host) : std::string();
    curl_free(host);
    curl_url_cleanup(parsed);
    // libcurl returns an IPv6 host with its brackets: "[::1]" has 5 characters, and substr(1, 3)
    // leaves "::1" for inet_pton.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        in6_addr address{};
        return ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &address) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    return name == "localhost" ||
           (::inet_pton(AF_INET, name.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127);
}

// write may take fewer bytes than asked for, so the loop goes on from where it stopped. On failure
// errno is left as write set it, for the caller to report.
bool writeAll(int file, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(file, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Resetting to -1 makes a second call harmless: the destructor closes both files again, whether or
// not closeDownload ran before.
void closeFile(int& file) {
    if (file >= 0) {
        ::close(file);
        file = -1;
    }
}

// Sets options on one handle and keeps the first refusal, so that a list of options is checked once.
class EasyOptions {
public:
    explicit EasyOptions(CURL* easy)
        : mEasy(easy) {}

    // curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
    // expects: long for numbers, curl_off_t for the _LARGE ones. That is why callers cast or write
    // 1L.
    template <typename T>
    EasyOptions& set(CURLoption option, T value) {
        if (mResult == CURLE_OK) {
            mResult = curl_easy_setopt(mEasy, option, value);
        }
        return *this;
    }
    bool ok() const { return mResult == CURLE_OK; }

private:
    CURL* const mEasy;
    CURLcode mResult = CURLE_OK;
};

} // namespace

CurlHTTPResponse::CurlHTTPResponse(std::shared_ptr<CurlHTTPRequest> request)
    : HTTPTransportResponse(std::move(request)) {
    // These are copies because a redirect changes the method and URL of the exchange while the
    // request keeps its own.
    mMethod = this->request()->method();
    mURL = this->request()->url();
}

CurlHTTPResponse::~CurlHTTPResponse() {
    // Only the transfer thread used the handle, and it has let go of the exchange.
    mMutex.lock();
    // The handle goes back before the header list is freed, because its options still point at
    // that list.
    if (mEasy != nullptr) {
        session().engine().returnHandle(mEasy, mHandleReusable);
    }
    curl_slist_free_all(mHeaderList);
    closeFile(mBodyFile);
    closeFile(mDownloadFile);
    mMutex.unlock();
}

CurlHTTPSession& CurlHTTPResponse::session() const {
    return static_cast<CurlHTTPSession&>(request()->session());
}

std::shared_ptr<Error> CurlHTTPResponse::requestError() {
    return makeErrorFromHTTPResponse(request(), nullptr, std::string("Error request"));
}

void CurlHTTPResponse::start(const HTTPCompletionHandler& completion) {
    UniqueLock lock(mMutex);
    std::shared_ptr<Error> error;
    if (!prepare(completion, &error)) {
        finishWithError(error);
        return;
    }
    if (!configureHandle()) {
        finishWithError(requestError());
        return;
    }
    // The mutex is held until start returns, so a callback that comes early on the transfer thread
    // waits at its lock until the setup is complete.
    session().engine().add(std::static_pointer_cast<CurlHTTPResponse>(shared_from_this()));
}

bool CurlHTTPResponse::openBodyFile(const std::string& path) {
    mBodyFile = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return mBodyFile >= 0;
}

bool CurlHTTPResponse::openDownload(const std::string& path) {
    // O_EXCL makes the open fail if anything exists at the path, a symbolic link included, so no
    // existing file is overwritten. Mode 0600 keeps the download readable by its owner alone.
    mDownloadFile = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return mDownloadFile >= 0;
}

bool CurlHTTPResponse::writeDownload(const char* bytes, std::size_t count, std::shared_ptr<Error>* error) {
    if (writeAll(mDownloadFile, bytes, count)) {
        return true;
    }
    // Must follow the failed write directly, before another call can change errno.
    setErrorFromLastError(error);
    return false;
}

void CurlHTTPResponse::closeDownload() {
    closeFile(mDownloadFile);
}

bool CurlHTTPResponse::configureHandle() {
    // The handle is stored before anything else can fail, so the destructor returns it even if a
    // later step is refused. rebuildHeaderList needs it as well, since it sets the list on it.
    mEasy = session().engine().takeHandle();
    if (mEasy == nullptr || !rebuildHeaderList()) {
        return false;
    }
    const HTTPTransferTimeouts& timeouts = session().timeouts();
    // libcurl copies the strings set here but keeps the bare pointers to mErrorText and to this
    // object, which must therefore outlive the transfer. Its connect time-out includes the name
    // lookup, hence the sum: 5000 ms to resolve and 10000 ms to connect give 15000. NOSIGNAL keeps
    // libcurl from using signals, which would affect the whole process.
    return EasyOptions(mEasy)
               .set(CURLOPT_URL, mURL.c_str())
               // libcurl knows schemes that read local files or send chosen bytes to any port.
               .set(CURLOPT_PROTOCOLS_STR, "http,https")
               .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
               .set(CURLOPT_USERAGENT, session().agent().c_str())
               .set(CURLOPT_ERRORBUFFER, mErrorText)
               .set(CURLOPT_NOSIGNAL, 1L)
               .set(CURLOPT_ACCEPT_ENCODING, "gzip, deflate")
               .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS))
               .set(CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>((timeouts.connect + timeouts.resolve).count()))
               .set(CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kHTTPTransferPieceSize))
               .set(CURLOPT_BUFFERSIZE, static_cast<long>(kHTTPTransferPieceSize))
               .set(CURLOPT_PRIVATE, this)
               .set(CURLOPT_READFUNCTION, &CurlHTTPResponse::onRead)
               .set(CURLOPT_READDATA, this)
               .set(CURLOPT_SEEKFUNCTION, &CurlHTTPResponse::onSeek)
               .set(CURLOPT_SEEKDATA, this)
               .set(CURLOPT_HEADERFUNCTION, &CurlHTTPResponse::onHeader)
               .set(CURLOPT_HEADERDATA, this)
               .set(CURLOPT_WRITEFUNCTION, &CurlHTTPResponse::onWrite)
               .set(CURLOPT_WRITEDATA, this)
               .set(CURLOPT_PREREQFUNCTION, &CurlHTTPResponse::onConnected)
               .set(CURLOPT_PREREQDATA, this)
               .ok() &&
           configureMethod();
}

bool CurlHTTPResponse::configureMethod() {
    // This runs again for every followed redirect, on a handle that still has the previous
    // request's options. So the proxy is chosen anew for the new host, and each branch below has
    // to replace what another one may have set.
    EasyOptions options(mEasy);
    // The environment's proxy is for other hosts: the library process's token must not pass through one.
    options.set(CURLOPT_PROXY, isLoopbackURL(mURL) ? "" : nullptr);
    if (sendsBody()) {
        // POST streams the body through onRead; any other method name goes out as given.
        options.set(CURLOPT_POST, 1L).set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize()));
    } else if (mMethod == "HEAD") {
        options.set(CURLOPT_NOBODY, 1L);
    } else {
        // HTTPGET also switches off NOBODY and uploading, so a handle that has just sent a body
        // goes back to a request without one.
        options.set(CURLOPT_HTTPGET, 1L);
    }
    // True when the option chosen above already produces the right method name. A DELETE without a
    // body is set up as a GET and gets its name from CUSTOMREQUEST; when a PUT is redirected into
    // a GET, null removes the old name.
    const bool plain =
        (sendsBody() && mMethod == "POST") || (!sendsBody() && (mMethod == "GET" || mMethod == "HEAD"));
    return options.set(CURLOPT_CUSTOMREQUEST, plain ? nullptr : mMethod.c_str()).ok();
}

bool CurlHTTPResponse::rebuildHeaderList() {
    // The handle points at the old list until the new one is set at the end, so no transfer may be
    // running on it here. A redirect gets here from finish, after its transfer has ended.
    curl_slist_free_all(mHeaderList);
    mHeaderList = nullptr;
    // Tells the end of the method whether to suppress the form type libcurl gives a POST by
    // itself; a name with a bare colon removes such a header.
    bool hasContentType = false;
    auto append = [this](const std::string& line) MOX_REQUIRES(mMutex) {
        // On failure curl_slist_append returns null and leaves the old list intact. mHeaderList
        // keeps that list, so it can still be freed.
        curl_slist* longer = curl_slist_append(mHeaderList, line.c_str());
        if (longer != nullptr) {
            mHeaderList = longer;
        }
        return longer != nullptr;
    };
    for (const HTTPTransportRequest::HeaderLine& header : request()->headerLines()) {
        const std::string name = toLowerASCII(header.name);
        // Matters after a redirect that turned a request with a body into a GET: its content
        // headers would describe a body that is no longer sent.
        if (!sendsBody() && (name == "content-type" || name == "content-length")) {
            continue;
        }
        hasContentType = hasContentType || name == "content-type";
        // libcurl sends a header without value only in the "name;" form.
        if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
            return false;
        }
    }
    // No form content type and no 100-continue round trip that nobody asked for.
    return (hasContentType || !sendsBody() || append("Content-Type:")) && append("Expect:") &&
           EasyOptions(mEasy).set(CURLOPT_HTTPHEADER, mHeaderList).ok();
}

CURL* CurlHTTPResponse::easyHandle() const {
    LockGuard lock(mMutex);
    return mEasy;
}

void CurlHTTPResponse::transferStarted() {
    LockGuard lock(mMutex);
    mLastActivity = Clock::now();
    // Only the first transfer sets the start. Later ones, queued by followRedirect, count against
    // the same bound for the whole exchange.
    if (mRedirects == 0) {
        mStarted = mLastActivity;
    }
}

// By HTTP's rules a repeated PUT or DELETE has the same effect as a single one, so those may be
// sent again.
bool CurlHTTPResponse::sendsAtMostOnce() const {
    return mMethod == "POST" || mMethod == "PATCH";
}

int CurlHTTPResponse::onConnected(void* pointer, char*, char*, int, int) {
    CurlHTTPResponse* response = self(pointer);
    LockGuard lock(response->mMutex);
    // libcurl sends a request again, on a new connection, when a kept-alive one closed before any
    // answer came; a service may have acted on a change already. A change rides a kept-alive
    // connection all the same (libcurl leaves out one it sees closed), but never goes a second time.
    if (response->mConnected && response->sendsAtMostOnce()) {
        // followRedirect clears mConnected, so finding it set means libcurl is about to repeat the
        // same request. The flag lets finish report a lost connection; the abort alone would be
        // mapped to Cancelled.
        response->mResendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    response->mConnected = true;
    // The stall deadline counts from here at first, so the time spent connecting is not held
    // against the peer.
    response->mLastActivity = Clock::now();
    return response->mCancelled ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

size_t CurlHTTPResponse::onRead(char* buffer, size_t size, size_t count, void* pointer) {
    CurlHTTPResponse* response = self(pointer);
    LockGuard lock(response->mMutex);
    if (response->mCancelled) {
        return CURL_READFUNC_ABORT;
    }
    // The smallest of libcurl's buffer, one piece and the rest of the body. With 100 bytes left
    // and room for more, wanted is 100; at the end it is 0, and returning 0 tells libcurl the body
    // is complete. The subtraction cannot wrap, because onSeek refuses offsets beyond the body and
    // no read exceeds wanted.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(
        {size * count, kHTTPTransferPieceSize, response->bodySize() - response->mBodyOffset}));
    size_t produced = 0;
    if (response->mBodyFile >= 0) {
        ssize_t read = 0;
        do {
            read = ::read(response->mBodyFile, buffer, wanted);
        } while (read < 0 && errno == EINTR);
        if (read < 0) {
            std::shared_ptr<Error> underlying;
            setErrorFromLastError(&underlying);
            // libcurl would report only an abort by callback. The cause is kept here, and finish
            // prefers it to the result code.
            response->mStreamError = makeMoxError(kMoxErrorReadFailed, "Failed to extract data", underlying);
            return CURL_READFUNC_ABORT;
        }
        produced = static_cast<size_t>(read);
    } else if (response->request()->data().isValid()) {
        response->request()->data().value().copy(buffer, wanted, response->mBodyOffset);
        produced = wanted;
    }
    response->mBodyOffset += produced;
    response->mLastActivity = Clock::now();
    if (produced > 0) {
        response->sent(produced);
    }
    // Checked a second time so that a cancel arriving since the first check stops the transfer now
    // and not at the next piece.
    return response->mCancelled ? CURL_READFUNC_ABORT : produced;
}

// libcurl calls this to rewind a body it has to send again. The file position and mBodyOffset must
// move together, since onRead takes file bytes from the one and computes the remainder from the
// other. An offset equal to the body size is allowed and leaves nothing to read.
int CurlHTTPResponse::onSeek(void* pointer, curl_off_t offset, int origin) {
    CurlHTTPResponse* response = self(pointer);
    LockGuard lock(response->mMutex);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > response->bodySize()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (response->mBodyFile >= 0 && ::lseek(response->mBodyFile, offset, SEEK_SET) < 0) {
        return CURL_SEEKFUNC_FAIL;
    }
    response->mBodyOffset = static_cast<uint64_t>(offset);
    response->rewindSent(response->mBodyOffset);
    return CURL_SEEKFUNC_OK;
}

size_t CurlHTTPResponse::onHeader(char* buffer, size_t size, size_t count, void* pointer) {
    CurlHTTPResponse* response = self(pointer);
    LockGuard lock(response->mMutex);
    // libcurl passes one header line per call, without a terminating null, so the length has to
    // come from size * count.
    std::string_view line(buffer, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    response->mLastActivity = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
        // Each response of the exchange (100 Continue, a redirect, the answer) starts afresh.
        response->mHeaders.clear();
        response->mStatus = kNoStatus;
    } else if (line.empty()) {
        // The empty line closes a header block, so only now are all the length headers there to be
        // checked. Returning 0 for a non-empty line makes libcurl end the transfer, and finish
        // reports mStreamError.
        if (const char* fault = contentLengthFault(response->mHeaders)) {
            response->mStreamError = makeHTTPFramingError(response->request(), fault);
            return 0;
        }
        long status = 0;
        if (curl_easy_getinfo(response->mEasy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
            status >= 200) {
            // Interim answers such as 100 never get here, so mStatus stays kNoStatus for them.
            // Once kHTTPMaxRedirects have been followed, or without a Location header, the
            // redirect is not discarded: its own status and body become the answer.
            response->mStatus = static_cast<int32_t>(status);
            // The body of a redirect that is followed is not the answer.
            response->mDiscardingBody = isFollowedRedirect(status) &&
                                        response->mRedirects < kHTTPMaxRedirects &&
                                        response->mHeaders.count("location") != 0;
        }
    } else {
        addResponseHeaderLine(response->mHeaders, line);
    }
    return size * count;
}

size_t CurlHTTPResponse::onWrite(char* buffer, size_t size, size_t count, void* pointer) {
    CurlHTTPResponse* response = self(pointer);
    LockGuard lock(response->mMutex);
    const size_t length = size * count;
    if (response->mCancelled) {
        return 0;
    }
    response->mLastActivity = Clock::now();
    if (response->mDiscardingBody) {
        // Claiming the bytes as handled lets the transfer run to its normal end, where finish
        // follows the redirect; a smaller count would fail it.
        return length;
    }
    if (!response->received(buffer, length, &response->mStreamError)) {
        return 0;
    }
    return response->mCancelled ? 0 : length;
}

CurlHTTPResponse::Clock::time_point CurlHTTPResponse::stallDeadline() const {
    const HTTPTransferTimeouts& timeouts = session().timeouts();
    // The send limit applies while body bytes are left to hand over, the receive limit after that.
    // A request without a body is under the receive limit from the start.
    const auto limit = mBodyOffset < bodySize() ? timeouts.send : timeouts.receive;
    // Before the connection stands, libcurl's own connect time-out is in charge. A limit of zero
    // or less means no limit, expressed as the latest possible time so that std::min in deadline
    // ignores it.
    if (!mConnected || limit.count() <= 0) {
        return Clock::time_point::max();
    }
    return mLastActivity + limit;
}

CurlHTTPResponse::Clock::time_point CurlHTTPResponse::exchangeDeadline() const {
    const auto limit = session().timeouts().wholeExchange;
    return limit.count() <= 0 ? Clock::time_point::max() : mStarted + limit;
}

CurlHTTPResponse::Clock::time_point CurlHTTPResponse::deadline() const {
    LockGuard lock(mMutex);
    return std::min(stallDeadline(), exchangeDeadline());
}

void CurlHTTPResponse::finishAtDeadline() {
    LockGuard lock(mMutex);
    const bool whole = exchangeDeadline() <= stallDeadline();
    // Once a redirect has been followed, an earlier request did go out, so a time-out can no
    // longer count as one before sending, even if the new connection was never made.
    const HTTPTransportFailure failure = !mConnected && mRedirects == 0
                                             ? HTTPTransportFailure::TimeoutBeforeSending
                                             : HTTPTransportFailure::Timeout;
    finishWithError(makeHTTPTransportError(
        failure, request(),
        std::make_shared<BasePlatformError>(
            CURLE_OPERATION_TIMEDOUT,
            whole ? "The exchange took longer than its bound" : "No data from the peer in time", nullptr)));
}

void CurlHTTPResponse::finish(CURLcode result) {
    LockGuard lock(mMutex);
    // Recorded before the early return, so that the destructor passes on the handle's state even
    // when the exchange was already over.
    mHandleReusable = result == CURLE_OK;
    if (isOver()) {
        return;
    }
    // Comes before the result code: when a callback stops the transfer, libcurl reports just a
    // general abort or write error, while mStreamError holds the cause.
    if (mStreamError) {
        finishWithError(mStreamError);
        return;
    }
    if (result != CURLE_OK) {
        std::string text = curl_easy_strerror(result);
        if (mResendRefused) {
            text = "The connection closed before the answer; a change is not sent again";
        } else if (mErrorText[0] != '\0') {
            text.append(": ").append(mErrorText);
        }
        HTTPTransportFailure failure =
            mResendRefused ? HTTPTransportFailure::ConnectionLost : failureOf(result);
        // Nothing went out before the connection (a redirect means the first request was answered).
        if (failure == HTTPTransportFailure::Timeout && !mConnected && mRedirects == 0) {
            failure = HTTPTransportFailure::TimeoutBeforeSending;
        }
        finishWithError(makeHTTPTransportError(failure, request(),
                                               std::make_shared<BasePlatformError>(result, text, nullptr)));
        return;
    }
    // Followed needs no action here: the exchange is queued again, and the finish of its next
    // transfer completes it.
    const Redirect redirect = mDiscardingBody ? followRedirect() : Redirect::NotFollowed;
    if (redirect == Redirect::Failed) {
        finishWithError(requestError());
    } else if (redirect == Redirect::Refused) {
        finishWithError(makeRedirectRefusedError(request()));
    } else if (redirect == Redirect::NotFollowed) {
        finishWithResponse();
    }
}

CurlHTTPResponse::Redirect CurlHTTPResponse::followRedirect() {
    char* location = nullptr;
    // The redirect's body is gone already: one that cannot be followed is no answer either.
    if (curl_easy_getinfo(mEasy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr ||
        !isHTTPOrHTTPSURL(location)) {
        return Redirect::Refused;
    }
    // The string behind location belongs to the handle, so it is copied before the handle gets new
    // options.
    const std::string target = location;
    // The authorization never follows a redirect; the session's own headers, its credentials among
    // them, follow it only to the same origin.
    const bool sameOrigin = isSameOrigin(mURL, target);
    request()->dropHeaderLines([sameOrigin](const HTTPTransportRequest::HeaderLine& line) {
        return toLowerASCII(line.name) == "authorization" || (line.fromSession && !sameOrigin);
    });
    // Needs the redirect's mStatus, which is reset below. Whenever the method changes, the next
    // request is a GET without a body.
    if (methodAfterRedirect(mStatus, mMethod) != mMethod) {
        mMethod = "GET";
        stopSendingBody();
    }
    mURL = target;
    ++mRedirects;
    mDiscardingBody = false;
    // Without this reset, onConnected would take the next request for a repeat and refuse a
    // redirected POST.
    mConnected = false;
    mHeaders.clear();
    mStatus = kNoStatus;
    // A body that is kept is sent again from its first byte, so the file goes back to 0 along with
    // mBodyOffset.
    if (sendsBody() && mBodyFile >= 0 && ::lseek(mBodyFile, 0, SEEK_SET) != 0) {
        return Redirect::Failed;
    }
    mBodyOffset = 0;
    // These read the method, URL and body state changed above, so they have to come after those
    // changes.
    if (!rebuildHeaderList() || !EasyOptions(mEasy).set(CURLOPT_URL, mURL.c_str()).ok() ||
        !configureMethod()) {
        return Redirect::Failed;
    }
    // mMutex is held during this call, as it is in start, so add must not itself call easyHandle
    // or transferStarted, which take it.
    session().engine().add(std::static_pointer_cast<CurlHTTPResponse>(shared_from_this()));
    return Redirect::Followed;
}

void CurlHTTPResponse::stopTransfer() {
    bool started = false;
    {
        // The lock is released before remove, because callbacks on the transfer thread need it to
        // finish. mEasy stays set once taken, so remove can also be called for an exchange that
        // has ended or was never added.
        LockGuard lock(mMutex);
        started = mEasy != nullptr;
    }
    if (started) {
        session().engine().remove(std::static_pointer_cast<CurlHTTPResponse>(shared_from_this()));
    }
}

} // namespace OrvexMox
