#pragma once

// A session over another session that queues every request by its earliest start, bounds how many
// run at once, retries failed exchanges after a delay, can manage an "Authorization" token and give
// each request an "x-request-id", and can be suspended as a whole.

#include "OrvexMox/HTTPSession.h"
#include "OrvexMox/Optional.h"

#include <cstdint>
#include <memory>
#include <string>

namespace OrvexMox {

struct EnhancedHTTPSessionOptions {
    uint32_t maxConcurrentRequests = 5;
    // The session keeps the token and adds "Authorization" itself; false: token calls go to the inner
    // session.
    bool manageAuthorization = true;
    // Bounds, both included, of the random first retry delay.
    uint32_t minInitialRetryDelayMs = 25;
    uint32_t maxInitialRetryDelayMs = 1000;
    // No retry starts once the delays of a request add up to this.
    uint32_t maxTotalRetryDelayMs = 10000;
    // Statuses 500 to 599 except 501 and 507, and 423 and 429.
    bool retryOnStatus = true;
    // The data library's error 76, for a request that sending twice cannot harm: an idempotent method
    // (GET, HEAD, OPTIONS, PUT, DELETE), or a time-out before the transport began to send. A POST or
    // PATCH that may have reached the service gets the time-out as its answer.
    bool retryOnTimeout = true;
    // The data library's error 77.
    bool retryOnConnectionLost = false;
    // A connection loss that is not retried blocks the session until resume.
    bool detectNetworkDown = false;
    // No domain: no log lines.
    Optional<std::string> logDomain;
    // Set: every request gets an "x-request-id" that begins with it.
    Optional<std::string> requestIdPrefix;

    // The data library's own choice, used by its session factory.
    static EnhancedHTTPSessionOptions defaults();
};

class EnhancedHTTPSession : public HTTPSession {
public:
    ~EnhancedHTTPSession() override;

    // Setting the flag re-checks the queue; clearing it starts nothing until the next check.
    virtual void setSuspended(bool suspended) = 0;
    virtual bool isSuspended() const = 0;
    // Suspended, waiting for a token, or the network is down: no request starts.
    virtual bool isBlocked() const = 0;
    virtual bool isNetworkUp() const = 0;
    // Clears the network-down mark and the suspension, then starts what may start.
    virtual void resume() = 0;
    virtual uint64_t queuedRequestCount() const = 0;
    virtual uint64_t activeRequestCount() const = 0;
    virtual bool isAuthRequestPending() const = 0;
};

std::shared_ptr<EnhancedHTTPSession> makeEnhancedHTTPSession(std::shared_ptr<HTTPSession> innerSession,
                                                             const std::string& baseURL,
                                                             const EnhancedHTTPSessionOptions& options);
// Over a session made by createHTTPSession(baseURL, second, userAgent).
std::shared_ptr<EnhancedHTTPSession> makeEnhancedHTTPSessionForURL(const std::string& baseURL,
                                                                   const std::string& second,
                                                                   const std::string& userAgent,
                                                                   const EnhancedHTTPSessionOptions& options);

} // namespace OrvexMox
