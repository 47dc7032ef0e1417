#pragma once

// What the platform sessions keep alike: the base address, the default headers, the authorization
// and the token refresh handler, and the making of requests that carry them. Only the transport is
// the platform's (mox/platform/win, mox/platform/posix).
//
// Thread safety: every member may be called from any thread. One mutex guards the default headers,
// the authorization and the handler; no user code runs under it.

#include "OrvexMox/HTTPSession.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/ThreadSafety.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace OrvexMox {

class HTTPTransportRequest;

class HTTPTransportSession : public HTTPSession, public std::enable_shared_from_this<HTTPTransportSession> {
public:
    // A request of the transport for `url` resolved against the base address, carrying the default
    // headers and, over https only, the authorization. A method that is not all upper case is
    // logged as a misuse and sent as given.
    std::shared_ptr<HTTPRequest> createRequest(const std::string& method, const std::string& url) final;
    // Reaches the requests made after the call.
    void setDefaultHeader(const std::string& name, const std::string& value) final;
    // Sent as "Bearer <token>".
    void setAuthToken(const std::string& token) final;
    void setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler handler) final;

    // A copy, to be called with no lock held: the responses call it on a 401.
    HTTPAuthTokenRefreshHandler authTokenRefreshHandler() const;
    // Where the transport's log lines go.
    const char* logDomain() const { return mLogDomain; }
    // The most body bytes an exchange keeps in memory for its caller.
    uint64_t maxBodyInMemory() const { return mMaxBodyInMemory; }

protected:
    HTTPTransportSession(const std::string& baseURL, const char* logDomain, uint64_t maxBodyInMemory);

    // A new request of the transport for the absolute URL, still without the session's headers.
    virtual std::shared_ptr<HTTPTransportRequest> makeRequest(const std::string& method,
                                                              const std::string& url) = 0;

private:
    const ParsedURL mBaseURL;
    const char* const mLogDomain;
    const uint64_t mMaxBodyInMemory;

    mutable Mutex mMutex;
    std::string mAuthorization MOX_GUARDED_BY(mMutex);
    std::unordered_map<std::string, std::string> mDefaultHeaders MOX_GUARDED_BY(mMutex);
    HTTPAuthTokenRefreshHandler mRefreshHandler MOX_GUARDED_BY(mMutex);
};

} // namespace OrvexMox
