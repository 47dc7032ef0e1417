#pragma once

// The enhanced session's object, its request record and the polling of asynchronous jobs.
//
// Locks: the session lock, then a record's lock, never the other way round. No completion, token
// refresh handler or progress handler runs under either, and neither is held while the inner
// session's invoke runs, so an inner session may complete on the calling thread. Timers are
// destroyed outside both locks, since their actions take them.

#include "OrvexMox/EnhancedHTTPSession.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/ThreadSafety.h"
#include "OrvexMox/Timer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace OrvexMox {

class EnhancedHTTPSessionImpl;
class SequentialTransferContext;

// One logical request through all its attempts; each attempt sends a fresh inner request.
// Thread safety: set up by one thread before invoke; afterwards any thread may cancel it or read its
// getters, and its fields are guarded as marked (see the lock rules above).
class HTTPRequestData : public HTTPRequest,
                        public HTTPTransferContext,
                        public std::enable_shared_from_this<HTTPRequestData> {
public:
    HTTPRequestData(std::shared_ptr<EnhancedHTTPSessionImpl> session, std::string method, ParsedURL url,
                    int64_t notBefore);
    ~HTTPRequestData() override;

    // Setters take no lock: a record is set up before invoke.
    void setHeader(const std::string& name, const std::string& value) override;
    void setData(const std::string& data, const Optional<std::string>& contentType) override;
    void setDataFile(const std::string& path, const Optional<std::string>& contentType) override;
    void setDataHandler(const HTTPDataHandler& handler) override;
    void setResultFile(const std::string& path) override;
    std::shared_ptr<HTTPTransferContext> invoke(const HTTPCompletionHandler& completion,
                                                const HTTPProgressHandler& progress) override;
    Optional<std::string> getHeader(const std::string& name) const override;
    std::string getUrl() const override;
    std::string getHTTPMethod() const override;
    HTTPHeaders getHeaders() const override;
    void setProperty(const std::string& name, const std::string& value) override;
    HTTPHeaders getProperties() const override;

    // The completion is never called after cancel.
    void cancel() override;
    void setProgressHandler(const HTTPProgressHandler& handler) override;

private:
    friend class EnhancedHTTPSessionImpl;
    friend struct HTTPRequestDataTestAccess;

    static uint64_t nextCreationOrder();

    const std::shared_ptr<EnhancedHTTPSessionImpl> session;
    const std::string method;
    const ParsedURL url;
    // Nanoseconds of the steady clock; guarded by the session lock once the record is queued.
    int64_t notBefore;
    // Breaks ties between equal start times: of two records due at once, the one made first starts first.
    const uint64_t creationOrder = nextCreationOrder();
    HTTPHeaders headers;
    HTTPHeaders properties;
    // Emptied under the record lock when the request ends, so read under it once queued.
    std::string data;
    Optional<std::string> contentType;
    std::string dataFile;
    std::string resultFile;
    HTTPDataHandler dataHandler;
    // Session lock: the numbers of the current attempt and its token. The log lines read the
    // sequence number with no lock, while a cancel or a late answer may race the next attempt's start.
    uint64_t authGeneration = 0;
    std::atomic<uint64_t> sequenceNumber{0};
    uint64_t authRetryCount = 0;

    // The record lock, taken after the session's lock when both are held.
    mutable Mutex mutex;
    HTTPCompletionHandler completionHandler MOX_GUARDED_BY(mutex);
    HTTPProgressHandler progressHandler MOX_GUARDED_BY(mutex);
    std::shared_ptr<HTTPTransferContext> wrappedContext MOX_GUARDED_BY(mutex);
    uint32_t retryDelayMs MOX_GUARDED_BY(mutex) = 0;
    uint32_t totalRetryDelayMs MOX_GUARDED_BY(mutex) = 0;
    std::unique_ptr<Timer> pollTimer MOX_GUARDED_BY(mutex);
    bool cancelled MOX_GUARDED_BY(mutex) = false;
    // Each attempt's answer is taken once: a late or repeated answer of an inner request finds
    // another serial, or no attempt in flight.
    uint64_t attemptSerial MOX_GUARDED_BY(mutex) = 0;
    bool attemptInFlight MOX_GUARDED_BY(mutex) = false;
    bool attemptAuthorized MOX_GUARDED_BY(mutex) = false;
};

// Thread safety: every member may be called from any thread; the session lock guards what is marked
// (see the lock rules above).
class EnhancedHTTPSessionImpl : public EnhancedHTTPSession,
                                public std::enable_shared_from_this<EnhancedHTTPSessionImpl> {
public:
    // What the job answer of an asynchronous poll is handed to.
    using AsyncCompletion = HTTPCompletionHandler;

    // Polls of a job end once their waits add up to more than this.
    static constexpr uint32_t kMaxTotalPollDelayMs = 7'200'000;
    // The wait after a job answer 202 without a usable "Retry-After".
    static constexpr uint32_t kDefaultPollDelayMs = 30'000;
    // The shortest wait between two polls, whatever the service asks.
    static constexpr uint32_t kMinPollDelayMs = 1'000;
    static constexpr std::chrono::milliseconds kQueueTimerPeriod{100};

    EnhancedHTTPSessionImpl(std::shared_ptr<HTTPSession> innerSession, const std::string& baseURL,
                            const EnhancedHTTPSessionOptions& options);
    ~EnhancedHTTPSessionImpl() override;

    std::shared_ptr<HTTPRequest> createRequest(const std::string& method, const std::string& url) override;
    void setDefaultHeader(const std::string& name, const std::string& value) override;
    void setAuthToken(const std::string& token) override;
    void setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler handler) override;
    uint32_t maxConcurrentRequests() const override;

    void setSuspended(bool suspended) override;
    bool isSuspended() const override;
    bool isBlocked() const override;
    bool isNetworkUp() const override;
    void resume() override;
    uint64_t queuedRequestCount() const override;
    uint64_t activeRequestCount() const override;
    bool isAuthRequestPending() const override;

    // Queues a record that already holds its handlers; returns it as its transfer.
    std::shared_ptr<HTTPTransferContext> enqueueRequest(const std::shared_ptr<HTTPRequestData>& record);
    void checkQueue();
    void cancel(const std::shared_ptr<HTTPRequestData>& record);

    // Waits the record's retryDelayMs, then polls the job at the record's URL. The completion runs
    // once with the job's result or an error, and never after the record was cancelled.
    void pollForAsyncResponse(const std::shared_ptr<SequentialTransferContext>& sequence,
                              const std::shared_ptr<HTTPRequestData>& record, bool repositoryService,
                              const AsyncCompletion& completion);
    // The wait before the first poll: `seconds` (at least 1, within the polling time), else none.
    static void setFirstPollDelay(HTTPRequestData& record, int64_t seconds);
    void executeAsyncRequest(const std::shared_ptr<SequentialTransferContext>& sequence,
                             const std::shared_ptr<HTTPRequestData>& record, bool repositoryService,
                             const AsyncCompletion& completion);

private:
    struct LaterStart {
        bool operator()(const std::shared_ptr<HTTPRequestData>& a,
                        const std::shared_ptr<HTTPRequestData>& b) const {
            if (a->notBefore != b->notBefore) {
                return a->notBefore > b->notBefore;
            }
            return a->creationOrder > b->creationOrder;
        }
    };

    void doInvoke(const std::shared_ptr<HTTPRequestData>& record);
    void invokeAttempt(const std::shared_ptr<HTTPRequestData>& record);
    // Ends the attempt as if its exchange had failed with error 47 and `reason`.
    void failAttempt(const std::shared_ptr<HTTPRequestData>& record, const std::string& reason);
    void handleResponse(const std::shared_ptr<HTTPRequestData>& record, uint64_t serial,
                        const std::shared_ptr<HTTPResponse>& response, const std::shared_ptr<Error>& error);
    bool scheduleRetry(const std::shared_ptr<HTTPResponse>& response,
                       const std::shared_ptr<HTTPRequestData>& record) MOX_REQUIRES(mutex);
    void requestAuthToken(const std::shared_ptr<HTTPRequestData>& record);
    void reportProgress(const std::shared_ptr<HTTPRequestData>& record, uint64_t count);
    // Empties the handlers and the body; the poll timer is handed back, to be destroyed with no lock held.
    static std::unique_ptr<Timer> releaseResources(HTTPRequestData& record);
    void handleJobAnswer(const std::shared_ptr<SequentialTransferContext>& sequence,
                         const std::shared_ptr<HTTPRequestData>& record, bool repositoryService,
                         const AsyncCompletion& completion, const std::shared_ptr<HTTPResponse>& response,
                         const std::shared_ptr<Error>& error);

    const std::shared_ptr<HTTPSession> innerSession;
    const ParsedURL baseURL;
    const EnhancedHTTPSessionOptions options;

    // The session lock, taken before a record's lock when both are held.
    mutable Mutex mutex;
    bool authPending MOX_GUARDED_BY(mutex) = false;
    bool networkDown MOX_GUARDED_BY(mutex) = false;
    bool suspended MOX_GUARDED_BY(mutex) = false;
    std::priority_queue<std::shared_ptr<HTTPRequestData>, std::vector<std::shared_ptr<HTTPRequestData>>,
                        LaterStart>
        waitingRequests MOX_GUARDED_BY(mutex);
    std::set<std::shared_ptr<HTTPRequestData>> activeRequests MOX_GUARDED_BY(mutex);
    HTTPAuthTokenRefreshHandler authTokenRefreshHandler MOX_GUARDED_BY(mutex);
    uint64_t authGeneration MOX_GUARDED_BY(mutex) = 0;
    std::string authToken MOX_GUARDED_BY(mutex);
    std::unique_ptr<Timer> queueTimer MOX_GUARDED_BY(mutex);
    bool randomSeeded MOX_GUARDED_BY(mutex) = false;
    std::mt19937 randomEngine MOX_GUARDED_BY(mutex);
    std::uniform_int_distribution<uint32_t> initialRetryDelay MOX_GUARDED_BY(mutex);
    const std::string sessionId;
    uint64_t nextSequenceNumber MOX_GUARDED_BY(mutex) = 0;
};

// A record for `url` as given, not resolved against the session's base address.
std::shared_ptr<HTTPRequestData> makeHTTPRequestData(const std::shared_ptr<EnhancedHTTPSessionImpl>& session,
                                                     const std::string& method, const std::string& url);

// One value of the system's random device.
uint32_t randomDeviceSeed();

// The leading decimal integer of a header value as the standard conversion reads it (leading blanks
// and a sign allowed, the rest ignored); empty when there is none or it does not fit 32 bits.
Optional<int64_t> leadingInteger(const std::string& text);

} // namespace OrvexMox
