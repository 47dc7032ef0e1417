/*
 * Queues HTTP requests, starts them while the session is neither held nor full, and repeats those
 * whose failure the options allow. invoke puts a record in waitingRequests; checkQueue moves due
 * records to activeRequests and starts an attempt for each; handleResponse takes the answer,
 * queues the record again or completes it, and calls checkQueue for the freed place. Job polling
 * at the end invokes one record repeatedly through the same path. Where both locks are held, the
 * session's mutex is taken before the record's; callers' handlers and the transport's invoke and
 * cancel run outside both.
 */
#include "EnhancedHTTPSession_private.h"

#include "HTTPTransport.h"
#include "OrvexMox/EnhancedHTTPRequest.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/SequentialTransferContext.h"
#include "OrvexMox/UUID.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <limits>
#include <string_view>

namespace OrvexMox {

namespace {

constexpr char kAuthorizationHeader[] = "Authorization";
constexpr char kRequestIdHeader[] = "x-request-id";
constexpr char kRetryAfterHeader[] = "Retry-After";
constexpr char kBearerPrefix[] = "Bearer ";
constexpr char kBlockTransferProperty[] = "isBlockTransferUrl";
constexpr char kAsyncLogDomain[] = "mox.executeAsyncRequest";

// The steady clock keeps the times in notBefore from jumping when the system's time of day is
// changed.
int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t msToNs(uint64_t ms) {
    return static_cast<int64_t>(ms) * 1'000'000;
}

// Saturates instead of wrapping: delays are summed in 64 bits but kept in 32, and a wrapped total
// would look like an almost unused budget.
uint32_t clampToU32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// Statuses that may pass by themselves: server errors, 429 (too many requests) and 423 (locked).
// 501 (not implemented) and 507 (insufficient storage) are left out, as a short wait is unlikely
// to change them.
bool isRetryableStatus(int32_t status) {
    return (status >= 500 && status <= 599 && status != 501 && status != 507) || status == 429 ||
           status == 423;
}

// A request that timed out may have been carried out by the service all the same. It goes again only
// when that cannot do anything twice: its method is idempotent, or the service never saw it.
bool mayResendAfterTimeout(const std::string& method, const std::shared_ptr<Error>& error) {
    // Compared as written, so the method must be upper case; both ways of making a record pass it
    // through toUpperCopy. POST is absent and goes again only if the timeout came before sending.
    static constexpr std::string_view kIdempotentMethods[] = {"GET", "HEAD", "OPTIONS", "PUT", "DELETE"};
    return std::find(std::begin(kIdempotentMethods), std::end(kIdempotentMethods), method) !=
               std::end(kIdempotentMethods) ||
           isTimeoutBeforeSending(error);
}

std::mutex& seedingMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

// The streamed text sits inside the if, so it is not even built when the session has no log
// domain. The macro reads `options` by name and works only where that name is in scope.
#define SESSION_LOG(level, streamed)                                                                         \
    do {                                                                                                     \
        if (options.logDomain.isValid()) {                                                                   \
            MOX_LOG(options.logDomain.value().c_str(), (level), streamed);                                   \
        }                                                                                                    \
    } while (false)

uint32_t randomDeviceSeed() {
    std::lock_guard<std::mutex> lock(seedingMutex());
    std::random_device device;
    return device();
}

// Reads the number at the start of a Retry-After value and ignores what follows: "120" and "120 s"
// both give 120. Text that starts with no number, such as an HTTP date, or a value outside 32 bits
// gives empty, and the caller uses its own delay.
Optional<int64_t> leadingInteger(const std::string& text) {
    const char* begin = text.c_str();
    char* stop = nullptr;
    // strtoll reports overflow through errno but does not clear it, so an old ERANGE would make a
    // good value fail.
    errno = 0;
    const long long value = std::strtoll(begin, &stop, 10);
    if (stop == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return {};
    }
    return static_cast<int64_t>(value);
}

EnhancedHTTPSessionOptions EnhancedHTTPSessionOptions::defaults() {
    EnhancedHTTPSessionOptions options;
    options.logDomain = std::string("mox.http");
    options.requestIdPrefix = std::string();
    return options;
}

EnhancedHTTPSession::~EnhancedHTTPSession() = default;

// ---------------------------------------------------------------------------------------------------
// The record.

HTTPRequestData::HTTPRequestData(std::shared_ptr<EnhancedHTTPSessionImpl> owner, std::string httpMethod,
                                 ParsedURL parsedURL, int64_t firstNotBefore)
    : session(std::move(owner))
    , method(std::move(httpMethod))
    , url(std::move(parsedURL))
    , notBefore(firstNotBefore) {}

HTTPRequestData::~HTTPRequestData() = default;

uint64_t HTTPRequestData::nextCreationOrder() {
    static std::atomic<uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void HTTPRequestData::setHeader(const std::string& name, const std::string& value) {
    headers[name] = value;
}

void HTTPRequestData::setData(const std::string& body, const Optional<std::string>& type) {
    data = body;
    contentType = type;
}

void HTTPRequestData::setDataFile(const std::string& path, const Optional<std::string>& type) {
    dataFile = path;
    contentType = type;
}

void HTTPRequestData::setDataHandler(const HTTPDataHandler& handler) {
    dataHandler = handler;
}

void HTTPRequestData::setResultFile(const std::string& path) {
    resultFile = path;
}

// The handlers are stored before the record is queued, since checkQueue drops a record that has no
// completion handler. A null progress handler leaves one set earlier in place.
std::shared_ptr<HTTPTransferContext> HTTPRequestData::invoke(const HTTPCompletionHandler& completion,
                                                             const HTTPProgressHandler& progress) {
    {
        LockGuard lock(mutex);
        completionHandler = completion;
        if (progress) {
            progressHandler = progress;
        }
    }
    return session->enqueueRequest(shared_from_this());
}

Optional<std::string> HTTPRequestData::getHeader(const std::string& name) const {
    const auto found = headers.find(name);
    if (found == headers.end()) {
        return {};
    }
    return found->second;
}

std::string HTTPRequestData::getUrl() const {
    return url.text;
}

std::string HTTPRequestData::getHTTPMethod() const {
    return method;
}

HTTPHeaders HTTPRequestData::getHeaders() const {
    return headers;
}

void HTTPRequestData::setProperty(const std::string& name, const std::string& value) {
    properties[name] = value;
}

HTTPHeaders HTTPRequestData::getProperties() const {
    return properties;
}

// Ends the request without calling its completion handler. The cancelled flag stays set, so
// checkQueue and invokeAttempt drop the record, and clearing attemptInFlight makes handleResponse
// ignore an answer still on its way.
void HTTPRequestData::cancel() {
    std::unique_ptr<Timer> timer;
    {
        LockGuard lock(mutex);
        completionHandler = nullptr;
        progressHandler = nullptr;
        timer = std::move(pollTimer);
        cancelled = true;
        attemptInFlight = false;
    }
    // Destroyed after the lock is released: the timer's callback takes this mutex too, so waiting
    // for it under the lock could deadlock.
    timer.reset();
    session->cancel(shared_from_this());
}

void HTTPRequestData::setProgressHandler(const HTTPProgressHandler& handler) {
    LockGuard lock(mutex);
    progressHandler = handler;
}

// Unlike createRequest, this takes the URL as it is, without resolving it against the session's
// base URL. The current time as notBefore makes the record due at once.
std::shared_ptr<HTTPRequestData> makeHTTPRequestData(const std::shared_ptr<EnhancedHTTPSessionImpl>& session,
                                                     const std::string& method, const std::string& url) {
    return std::make_shared<HTTPRequestData>(session, toUpperCopy(method), parseURL(url), steadyNowNs());
}

// ---------------------------------------------------------------------------------------------------
// The session.

EnhancedHTTPSessionImpl::EnhancedHTTPSessionImpl(std::shared_ptr<HTTPSession> transport,
                                                 const std::string& baseURLText,
                                                 const EnhancedHTTPSessionOptions& sessionOptions)
    : innerSession(std::move(transport))
    , baseURL(parseURL(baseURLText))
    , options(sessionOptions)
    , initialRetryDelay(
          sessionOptions.minInitialRetryDelayMs,
          std::max(sessionOptions.minInitialRetryDelayMs, sessionOptions.maxInitialRetryDelayMs))
    , sessionId(generateUUID()) {}

// The timer is destroyed on return, after the lock but while the members still exist. A callback
// that starts meanwhile finds its weak pointer expired and does nothing.
EnhancedHTTPSessionImpl::~EnhancedHTTPSessionImpl() {
    std::unique_ptr<Timer> timer;
    {
        LockGuard lock(mutex);
        timer = std::move(queueTimer);
    }
}

std::shared_ptr<EnhancedHTTPSession> makeEnhancedHTTPSession(std::shared_ptr<HTTPSession> innerSession,
                                                             const std::string& baseURL,
                                                             const EnhancedHTTPSessionOptions& options) {
    return std::make_shared<EnhancedHTTPSessionImpl>(std::move(innerSession), baseURL, options);
}

std::shared_ptr<EnhancedHTTPSession>
makeEnhancedHTTPSessionForURL(const std::string& baseURL, const std::string& second,
                              const std::string& userAgent, const EnhancedHTTPSessionOptions& options) {
    auto inner = createHTTPSession(baseURL, second, userAgent);
    if (!inner) {
        return nullptr;
    }
    return makeEnhancedHTTPSession(std::move(inner), baseURL, options);
}

// The record holds a strong reference to the session, so the session must already be owned by a
// shared_ptr and lives at least as long as its records.
std::shared_ptr<HTTPRequest> EnhancedHTTPSessionImpl::createRequest(const std::string& method,
                                                                    const std::string& url) {
    return std::make_shared<HTTPRequestData>(shared_from_this(), toUpperCopy(method),
                                             resolveURL(baseURL, parseURL(url)), steadyNowNs());
}

void EnhancedHTTPSessionImpl::setDefaultHeader(const std::string& name, const std::string& value) {
    innerSession->setDefaultHeader(name, value);
}

// A managing session keeps the token itself and adds it to each eligible attempt. The raised
// generation lets requestAuthToken tell a 401 for an older token from one for the current token,
// and clearing authPending lifts the hold that a refused token put on the queue.
void EnhancedHTTPSessionImpl::setAuthToken(const std::string& token) {
    if (!options.manageAuthorization) {
        innerSession->setAuthToken(token);
        return;
    }
    {
        LockGuard lock(mutex);
        ++authGeneration;
        authToken = kBearerPrefix + token;
        authPending = false;
    }
    checkQueue();
}

void EnhancedHTTPSessionImpl::setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler handler) {
    LockGuard lock(mutex);
    authTokenRefreshHandler = std::move(handler);
}

uint32_t EnhancedHTTPSessionImpl::maxConcurrentRequests() const {
    return innerSession->maxConcurrentRequests();
}

void EnhancedHTTPSessionImpl::setSuspended(bool value) {
    {
        LockGuard lock(mutex);
        suspended = value;
    }
    if (value) {
        checkQueue();
    }
}

bool EnhancedHTTPSessionImpl::isSuspended() const {
    LockGuard lock(mutex);
    return suspended;
}

bool EnhancedHTTPSessionImpl::isBlocked() const {
    LockGuard lock(mutex);
    return suspended || authPending || networkDown;
}

bool EnhancedHTTPSessionImpl::isNetworkUp() const {
    LockGuard lock(mutex);
    return !networkDown;
}

// Lifts the suspension and the network hold but not a pending token: a session that waits for one
// stays held.
void EnhancedHTTPSessionImpl::resume() {
    {
        LockGuard lock(mutex);
        networkDown = false;
        suspended = false;
    }
    checkQueue();
}

uint64_t EnhancedHTTPSessionImpl::queuedRequestCount() const {
    LockGuard lock(mutex);
    return waitingRequests.size();
}

uint64_t EnhancedHTTPSessionImpl::activeRequestCount() const {
    LockGuard lock(mutex);
    return activeRequests.size();
}

bool EnhancedHTTPSessionImpl::isAuthRequestPending() const {
    LockGuard lock(mutex);
    return authPending;
}

// Returns the record itself as the transfer context, not the transport's, so one cancel covers the
// wait in the queue and later attempts as well as the current one.
std::shared_ptr<HTTPTransferContext>
EnhancedHTTPSessionImpl::enqueueRequest(const std::shared_ptr<HTTPRequestData>& record) {
    {
        LockGuard lock(mutex);
        waitingRequests.push(record);
    }
    checkQueue();
    return record;
}

// Starts the due records that the holds and the limit allow, and sets up a timer to look again
// when the next one is not due yet. With a limit of 4, 3 active and 2 due, one starts and the
// other waits until an answer makes handleResponse call this again.
void EnhancedHTTPSessionImpl::checkQueue() {
    const int64_t now = steadyNowNs();
    std::vector<std::shared_ptr<HTTPRequestData>> starting;
    std::unique_ptr<Timer> droppedTimer;
    {
        LockGuard lock(mutex);
        // The loop stops at a top that is not yet due, so it relies on the queue's order to bring
        // due records ahead of it.
        while (!suspended && !authPending && !networkDown && !waitingRequests.empty() &&
               activeRequests.size() < options.maxConcurrentRequests &&
               waitingRequests.top()->notBefore <= now) {
            auto record = waitingRequests.top();
            waitingRequests.pop();
            {
                LockGuard recordLock(record->mutex);
                // HTTPRequestData::cancel sets the flag before it asks for the session's mutex, so
                // a cancel is either seen here or finds the record in activeRequests afterwards;
                // it cannot fall in between.
                if (!record->completionHandler || record->cancelled) {
                    continue;
                }
            }
            record->sequenceNumber = nextSequenceNumber++;
            activeRequests.insert(record);
            starting.push_back(std::move(record));
        }
        // The timer serves only records whose time has not come; a due one held back by the limit
        // gets its turn from handleResponse. While requests are active the timer is kept, as one
        // of them may yet need it for a retry.
        if (waitingRequests.empty() || waitingRequests.top()->notBefore <= now) {
            if (activeRequests.empty()) {
                droppedTimer = std::move(queueTimer);
            }
        } else if (!queueTimer) {
            // A strong pointer here would form a ring from session to timer to session, and
            // neither would be freed while the timer is kept.
            std::weak_ptr<EnhancedHTTPSessionImpl> weakSelf = weak_from_this();
            queueTimer = std::make_unique<Timer>(
                [weakSelf] {
                    if (auto self = weakSelf.lock()) {
                        self->checkQueue();
                    }
                },
                kQueueTimerPeriod, true);
        }
    }
    // Both steps need the mutex free: the timer's callback takes it, and so do invokeAttempt and a
    // handleResponse that runs inside it.
    droppedTimer.reset();
    for (const auto& record : starting) {
        doInvoke(record);
    }
}

// Ends an attempt by sending an error through handleResponse. The new serial makes handleResponse
// accept this error and turns an answer of the half-started attempt into a stale one.
void EnhancedHTTPSessionImpl::failAttempt(const std::shared_ptr<HTTPRequestData>& record,
                                          const std::string& reason) {
    uint64_t serial = 0;
    {
        LockGuard lock(record->mutex);
        serial = ++record->attemptSerial;
        record->attemptInFlight = true;
        record->attemptAuthorized = false;
    }
    handleResponse(record, serial, nullptr, makeMoxError(kMoxErrorHTTPFailed, reason));
}

// An exception that left this method would end checkQueue's loop and strand the records after this
// one, already counted as active but without an attempt.
void EnhancedHTTPSessionImpl::doInvoke(const std::shared_ptr<HTTPRequestData>& record) {
    // An attempt that cannot be made or started ends the request with that failure: its place among
    // the active requests is given back, and the queue goes on.
    try {
        invokeAttempt(record);
    } catch (const std::exception& exception) {
        failAttempt(record, std::string("No HTTP request: ") + exception.what());
    } catch (...) {
        failAttempt(record, "No HTTP request");
    }
}

void EnhancedHTTPSessionImpl::invokeAttempt(const std::shared_ptr<HTTPRequestData>& record) {
    auto self = shared_from_this();
    auto inner = innerSession->createRequest(record->method, record->url.text);
    if (!inner) {
        failAttempt(record, "No HTTP request");
        return;
    }
    // On a retry these include the request id and token that an earlier attempt wrote back to the
    // record; a newer token replaces the old one below.
    for (const auto& [name, value] : record->headers) {
        inner->setHeader(name, value);
    }

    std::string token;
    const auto blockTransfer = record->properties.find(kBlockTransferProperty);
    // The session's token goes only over HTTPS and not to a request whose block transfer property
    // is "1". An attempt sent without it gets its 401 handed to the caller.
    const bool authorizable = options.manageAuthorization && isHTTPS(record->url) &&
                              (blockTransfer == record->properties.end() || blockTransfer->second != "1");
    if (authorizable) {
        // Token and generation are copied under one lock so that they belong together. A
        // setAuthToken between the two would make a later 401 be judged against the wrong token.
        LockGuard lock(mutex);
        if (!authToken.empty()) {
            record->authGeneration = authGeneration;
            token = authToken;
        }
    }
    const bool authorized = !token.empty();
    if (authorized) {
        inner->setHeader(kAuthorizationHeader, token);
        record->headers[kAuthorizationHeader] = token;
    }

    if (!record->resultFile.empty()) {
        inner->setResultFile(record->resultFile);
    } else if (record->dataHandler) {
        inner->setDataHandler(record->dataHandler);
    }
    {
        // A cancel on another thread empties the body under the record lock, also while this attempt
        // is being made.
        LockGuard lock(record->mutex);
        // Returning without handleResponse is enough: the cancel that set the flag takes the
        // record out of activeRequests itself and calls checkQueue.
        if (record->cancelled) {
            return;
        }
        // A file wins over bytes in memory, and an empty body is still set when a content type was
        // given.
        if (!record->dataFile.empty()) {
            inner->setDataFile(record->dataFile, record->contentType);
        } else if (!record->data.empty() || record->contentType.isValid()) {
            inner->setData(record->data, record->contentType);
        }
    }

    std::string requestId;
    // The id is written back to the record, so a retry carries the id of the first attempt, and
    // one set by the caller is kept. For session id S and sequence number 7 it is the prefix
    // followed by "S.7".
    if (options.requestIdPrefix.isValid() &&
        record->headers.find(kRequestIdHeader) == record->headers.end()) {
        requestId =
            options.requestIdPrefix.value() + sessionId + "." + std::to_string(record->sequenceNumber.load());
        inner->setHeader(kRequestIdHeader, requestId);
        record->headers[kRequestIdHeader] = requestId;
    }
    SESSION_LOG(MOX_LOG_LEVEL_INFO, "invoke " << record->sequenceNumber << " " << record->method << " "
                                              << record->url.text << " with requestId = " << requestId);

    uint64_t serial = 0;
    {
        LockGuard lock(record->mutex);
        if (record->cancelled) {
            return;
        }
        // Must be set before invoke, because the transport may answer from inside that call and
        // handleResponse accepts only the current serial of an attempt in flight.
        serial = ++record->attemptSerial;
        record->attemptInFlight = true;
        record->attemptAuthorized = authorized;
    }
    auto context = inner->invoke(
        [self, record, serial](const std::shared_ptr<HTTPResponse>& response,
                               const std::shared_ptr<Error>& error) {
            self->handleResponse(record, serial, response, error);
        },
        [self, record](uint64_t count) { self->reportProgress(record, count); });

    bool cancelNow = false;
    {
        LockGuard lock(record->mutex);
        // A cancel that came during invoke found no context, so the transfer is cancelled below.
        // The context is stored only while this attempt is current: its answer may have come
        // already, and a retry may have stored a context of its own.
        if (record->cancelled) {
            cancelNow = true;
        } else if (record->attemptSerial == serial && record->attemptInFlight) {
            record->wrappedContext = context;
        }
    }
    if (!context) {
        Detail::logAssertion("req->wrappedContext != nullptr", "null response from invoke()", __FILE__,
                             __LINE__, __func__);
    } else if (cancelNow) {
        context->cancel();
    }
}

// Retires the attempt and perhaps queues a retry under the session's lock, then, outside it, asks
// for a new token after a refused one or hands the result to the completion handler. When an error
// is given, the response's status is not looked at.
void EnhancedHTTPSessionImpl::handleResponse(const std::shared_ptr<HTTPRequestData>& record, uint64_t serial,
                                             const std::shared_ptr<HTTPResponse>& response,
                                             const std::shared_ptr<Error>& error) {
    if (!error && response) {
        SESSION_LOG(MOX_LOG_LEVEL_INFO, "reply " << record->sequenceNumber << " " << record->method
                                                 << " status=" << response->statusCode()
                                                 << " length=" << response->contentLength());
    } else if (error) {
        SESSION_LOG(MOX_LOG_LEVEL_WARN, "error " << record->sequenceNumber << " " << record->method << " "
                                                 << describeErrorWithComponents(error));
    }

    bool noted401 = false;
    bool retried = false;
    {
        LockGuard lock(mutex);
        bool authorized = false;
        {
            LockGuard recordLock(record->mutex);
            // A second answer, one from an earlier attempt or one after a cancel stops here,
            // before it can free a place or complete the request twice.
            if (record->attemptSerial != serial || !record->attemptInFlight) {
                return;
            }
            record->attemptInFlight = false;
            record->wrappedContext.reset();
            authorized = record->attemptAuthorized;
        }
        activeRequests.erase(record);

        if (!error && response) {
            const int32_t status = response->statusCode();
            if (options.manageAuthorization && status == 401) {
                // Only an attempt that carried the session's token tells that the token was refused;
                // any other 401 is the caller's answer and must not hold up the session.
                noted401 = authorized;
            } else if (options.retryOnStatus && isRetryableStatus(status)) {
                SESSION_LOG(MOX_LOG_LEVEL_WARN, "retry status " << record->sequenceNumber << " "
                                                                << record->method << " status: " << status);
                retried = scheduleRetry(response, record);
            }
        } else if (error) {
            const int32_t code = error->code();
            if (options.retryOnTimeout && code == kMoxErrorTimeout &&
                mayResendAfterTimeout(record->method, error)) {
                SESSION_LOG(MOX_LOG_LEVEL_WARN, "retry timeout " << record->sequenceNumber << " "
                                                                 << record->method << " "
                                                                 << describeErrorWithComponents(error));
                retried = scheduleRetry(response, record);
            } else if (options.retryOnConnectionLost && code == kMoxErrorConnectionLost) {
                SESSION_LOG(MOX_LOG_LEVEL_WARN, "retry connection lost "
                                                    << record->sequenceNumber << " " << record->method << " "
                                                    << describeErrorWithComponents(error));
                retried = scheduleRetry(response, record);
            }
            // A failure that is being retried does not mark the network as down, since that hold
            // would keep the queued retry itself from starting.
            if (!retried && options.detectNetworkDown && error->domain() == kMoxErrorDomain &&
                error->storedCode() == kMoxErrorConnectionLost) {
                SESSION_LOG(MOX_LOG_LEVEL_WARN, "network is down");
                networkDown = true;
            }
        }
    }

    if (noted401) {
        requestAuthToken(record);
        LockGuard lock(mutex);
        // The request is repeated once: with the count at 1, a second 401 goes to the completion
        // handler. Without a refresh handler the first one already does.
        if (authTokenRefreshHandler && record->authRetryCount == 0) {
            waitingRequests.push(record);
            ++record->authRetryCount;
            retried = true;
        }
    }

    if (!retried) {
        HTTPCompletionHandler completion;
        {
            LockGuard lock(record->mutex);
            // Taken out under the lock, so the handler is used at most once even if a cancel runs
            // at the same time. It is then set to null because a moved-from handler need not be
            // empty.
            completion = std::move(record->completionHandler);
            record->completionHandler = nullptr;
        }
        // This must come before the completion: handleJobAnswer runs as one and may arm the
        // record's next poll timer, which a later release would throw away.
        releaseResources(*record);
        if (completion) {
            // An exception from the handler is kept in, so that checkQueue below still fills the
            // freed place.
            try {
                completion(response, error);
            } catch (...) {
                SESSION_LOG(MOX_LOG_LEVEL_ERROR,
                            "completion " << record->sequenceNumber << " " << record->method << " threw");
            }
        }
    }
    checkQueue();
}

// Queues the record for another attempt, or returns false when its waiting budget is used up. The
// caller must hold the session's mutex, which guards waitingRequests and the random engine. A
// record with a data handler is refused, as bytes already given to the handler cannot be taken
// back.
bool EnhancedHTTPSessionImpl::scheduleRetry(const std::shared_ptr<HTTPResponse>& response,
                                            const std::shared_ptr<HTTPRequestData>& record) {
    LockGuard recordLock(record->mutex);
    if (record->totalRetryDelayMs >= options.maxTotalRetryDelayMs || record->dataHandler) {
        return false;
    }
    // A wait the service asks for is kept within what is left of the budget, so that no answer can
    // hold a request for longer than the session would wait in all.
    const uint64_t budgetLeft = options.maxTotalRetryDelayMs - record->totalRetryDelayMs;

    Optional<uint64_t> delay;
    if (response) {
        const auto retryAfter = response->getHeader(kRetryAfterHeader);
        if (retryAfter.isValid() && !retryAfter.value().empty()) {
            SESSION_LOG(MOX_LOG_LEVEL_INFO, "retry after header is " << retryAfter.value());
            const auto seconds = leadingInteger(retryAfter.value());
            if (seconds.isValid() && seconds.value() >= 1) {
                // With a budget of 10000 ms, 7000 used and a Retry-After of 60, the wait is
                // min(60000, 3000) = 3000 ms. That fills the budget, so the next call returns
                // false.
                delay = std::min<uint64_t>(static_cast<uint64_t>(seconds.value()) * 1000, budgetLeft);
            }
        }
    }
    // Without a usable Retry-After the first wait is random, which keeps clients from coming back
    // in step, and later ones double the last: 500, 1000, 2000 ms. A wait the service asked for is
    // doubled in the same way next time.
    if (!delay.isValid()) {
        if (record->retryDelayMs == 0) {
            if (!randomSeeded) {
                randomEngine.seed(randomDeviceSeed());
                randomSeeded = true;
            }
            delay = static_cast<uint64_t>(initialRetryDelay(randomEngine));
        } else {
            delay = static_cast<uint64_t>(record->retryDelayMs) * 2;
        }
    }

    record->retryDelayMs = clampToU32(delay.value());
    record->totalRetryDelayMs = clampToU32(static_cast<uint64_t>(record->totalRetryDelayMs) + delay.value());
    // Set before the push, because checkQueue decides by the notBefore of the queue's top whether
    // a record may start.
    record->notBefore = steadyNowNs() + msToNs(record->retryDelayMs);
    waitingRequests.push(record);
    return true;
}

// Holds the queue while a new token is fetched. It does nothing if a fetch is already under way or
// the token has changed since the attempt: at generation 4, a 401 for an attempt of generation 3
// only needs a repeat with the token now set.
void EnhancedHTTPSessionImpl::requestAuthToken(const std::shared_ptr<HTTPRequestData>& record) {
    HTTPAuthTokenRefreshHandler handler;
    {
        LockGuard lock(mutex);
        if (authPending || authGeneration > record->authGeneration) {
            return;
        }
        authPending = true;
        handler = authTokenRefreshHandler;
    }
    if (!handler || record->authRetryCount != 0) {
        // Nothing will bring a token on its own: the session waits for setAuthToken.
        return;
    }
    // Called without the lock, as the handler may call setAuthToken, which takes it. The hold ends
    // when the handler returns, so a token set during the call is there for the repeat.
    handler(shared_from_this());
    LockGuard lock(mutex);
    authPending = false;
}

// The handler is copied under the lock and called without it, so it may cancel the request or set
// another handler.
void EnhancedHTTPSessionImpl::reportProgress(const std::shared_ptr<HTTPRequestData>& record, uint64_t count) {
    HTTPProgressHandler handler;
    {
        LockGuard lock(record->mutex);
        handler = record->progressHandler;
    }
    if (handler) {
        handler(count);
    }
}

// Drops the handlers and the body in memory of a finished or cancelled record. The poll timer is
// returned so that the caller can destroy it when no lock is held, as its callback takes the
// record's mutex.
std::unique_ptr<Timer> EnhancedHTTPSessionImpl::releaseResources(HTTPRequestData& record) {
    std::unique_ptr<Timer> timer;
    LockGuard lock(record.mutex);
    record.completionHandler = nullptr;
    record.progressHandler = nullptr;
    timer = std::move(record.pollTimer);
    record.data.clear();
    return timer;
}

// Stops an active record and gives back its place. A waiting one stays in the queue until
// checkQueue reaches it and drops it by its cancelled flag.
void EnhancedHTTPSessionImpl::cancel(const std::shared_ptr<HTTPRequestData>& record) {
    SESSION_LOG(MOX_LOG_LEVEL_INFO, "cancel " << record->sequenceNumber);
    std::shared_ptr<HTTPTransferContext> inner;
    std::unique_ptr<Timer> timer;
    {
        LockGuard lock(mutex);
        if (activeRequests.erase(record) != 0) {
            {
                LockGuard recordLock(record->mutex);
                inner = std::move(record->wrappedContext);
                record->wrappedContext.reset();
            }
            timer = releaseResources(*record);
        }
    }
    timer.reset();
    // Done without locks, since a transport that answers a cancel at once would enter
    // handleResponse, which takes both.
    if (inner) {
        inner->cancel();
    }
    checkQueue();
}

// ---------------------------------------------------------------------------------------------------
// Polling of asynchronous jobs.

void EnhancedHTTPSessionImpl::pollForAsyncResponse(const std::shared_ptr<SequentialTransferContext>& sequence,
                                                   const std::shared_ptr<HTTPRequestData>& record,
                                                   bool repositoryService,
                                                   const AsyncCompletion& completion) {
    // Polling runs in a circle: the timer armed here calls executeAsyncRequest, which invokes the
    // record; the answer reaches handleJobAnswer, and a 202 leads back here.
    auto self = shared_from_this();
    std::unique_ptr<Timer> replaced;
    {
        LockGuard lock(record->mutex);
        if (record->cancelled) {
            return;
        }
        const uint32_t armedDelay = record->retryDelayMs;
        replaced = std::move(record->pollTimer);
        // Created under the record's lock, which the callback takes first, so the callback cannot
        // look for pollTimer before it is stored. Record and callback hold each other until the
        // timer fires or a cancel takes it out.
        record->pollTimer = std::make_unique<Timer>(
            [self, sequence, record, repositoryService, completion, armedDelay] {
                std::unique_ptr<Timer> running;
                {
                    // The wait now over counts as it was armed, before the next poll is judged.
                    LockGuard stepLock(record->mutex);
                    running = std::move(record->pollTimer);
                    record->totalRetryDelayMs =
                        clampToU32(static_cast<uint64_t>(record->totalRetryDelayMs) + armedDelay);
                }
                running.reset();
                self->executeAsyncRequest(sequence, record, repositoryService, completion);
            },
            std::chrono::milliseconds(armedDelay), false);
    }
    replaced.reset();
}

// Sets the wait that pollForAsyncResponse reads, so it belongs before that call. 3 seconds give
// 3000 ms, zero or less gives 0, and long waits are cut to the whole polling time.
void EnhancedHTTPSessionImpl::setFirstPollDelay(HTTPRequestData& record, int64_t seconds) {
    LockGuard lock(record.mutex);
    record.retryDelayMs =
        seconds >= 1
            ? clampToU32(std::min<uint64_t>(static_cast<uint64_t>(seconds) * 1000, kMaxTotalPollDelayMs))
            : 0;
}

// Makes one poll. If the waits counted so far exceed the polling time, completion gets a timeout
// error and nothing is sent; a cancelled record ends silently, without completion.
void EnhancedHTTPSessionImpl::executeAsyncRequest(const std::shared_ptr<SequentialTransferContext>& sequence,
                                                  const std::shared_ptr<HTTPRequestData>& record,
                                                  bool repositoryService, const AsyncCompletion& completion) {
    auto self = shared_from_this();
    bool exhausted = false;
    {
        LockGuard lock(record->mutex);
        if (record->cancelled) {
            return;
        }
        exhausted = record->totalRetryDelayMs > kMaxTotalPollDelayMs;
    }
    if (exhausted) {
        completion(nullptr, makeMoxErrorWithCode(kMoxErrorTimeout));
        return;
    }
    // The same record is invoked for each poll, so its URL, headers and counted waits carry over.
    auto context = record->invoke(
        [self, sequence, record, repositoryService, completion](const std::shared_ptr<HTTPResponse>& response,
                                                                const std::shared_ptr<Error>& error) {
            self->handleJobAnswer(sequence, record, repositoryService, completion, response, error);
        },
        nullptr);
    if (sequence) {
        sequence->nextContext(context, false);
    }
}

// Sorts the answer to a poll: 200 ends with the job's result, 202 arms the next poll, and anything
// else ends with an error.
void EnhancedHTTPSessionImpl::handleJobAnswer(const std::shared_ptr<SequentialTransferContext>& sequence,
                                              const std::shared_ptr<HTTPRequestData>& record,
                                              bool repositoryService, const AsyncCompletion& completion,
                                              const std::shared_ptr<HTTPResponse>& response,
                                              const std::shared_ptr<Error>& error) {
    if (error || !response) {
        completion(response, error ? error : makeErrorFromHTTPResponse(record, nullptr));
        return;
    }
    const int32_t status = response->statusCode();
    if (status == 200) {
        // The body of this 200 is itself a whole HTTP response with status line and headers.
        // Completion gets that inner response, whose own status may still be a failure.
        if (auto result = parseEnhancedHTTPResponse(response->getData())) {
            completion(result, nullptr);
        } else {
            completion(nullptr, makeMoxError(kMoxErrorHTTPFailed, "Error parsing async HTTP response",
                                             makeHTTPError(record, nullptr)));
        }
        return;
    }
    if (status == 202) {
        uint64_t delay = kDefaultPollDelayMs;
        const auto retryAfter = response->getHeader(kRetryAfterHeader);
        if (retryAfter.isValid() && !retryAfter.value().empty()) {
            if (const auto seconds = leadingInteger(retryAfter.value()); seconds.isValid()) {
                // A Retry-After of 5 gives 5000 ms; a negative number counts as 0 and is raised to
                // kMinPollDelayMs below.
                delay = static_cast<uint64_t>(std::max<int64_t>(seconds.value(), 0)) * 1000;
            }
        }
        {
            // However the service answers, polls stay at least a second apart and no wait reaches
            // past the end of the polling time.
            LockGuard lock(record->mutex);
            const uint64_t left = record->totalRetryDelayMs < kMaxTotalPollDelayMs
                                      ? kMaxTotalPollDelayMs - record->totalRetryDelayMs
                                      : 0;
            // The extra millisecond lets the last wait carry the total past the limit: with 4000
            // ms left and 10000 asked for, the wait is 4001, and executeAsyncRequest, which tests
            // for more than the limit, then reports a timeout instead of polling again.
            record->retryDelayMs = clampToU32(std::max<uint64_t>(std::min(delay, left + 1), kMinPollDelayMs));
        }
        pollForAsyncResponse(sequence, record, repositoryService, completion);
        return;
    }
    const std::string message = std::string("Unexpected HTTP response while polling during direct upload") +
                                (repositoryService ? " from RepoAPISession." : " from LumoStorageSession.");
    auto failure = makeErrorFromHTTPResponse(record, response, message);
    MOX_LOG(kAsyncLogDomain, MOX_LOG_LEVEL_INFO,
            message << " Response length: " << response->contentLength());
    MOX_LOG(kAsyncLogDomain, MOX_LOG_LEVEL_DEBUG, message << " Response Data: " << response->getData());
    // The response goes along with the error, so the caller can still read its status and body.
    completion(response, failure);
}

} // namespace OrvexMox
