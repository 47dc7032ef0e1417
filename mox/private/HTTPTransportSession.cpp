/*
 * Creates requests that carry the session's default headers and authorization, and keeps those
 * settings under one mutex. createRequest resolves the URL, copies the settings and lets
 * makeRequest build the transport's own request. Headers are copied at creation, so later changes
 * reach new requests only.
 */
#include "HTTPTransportSession.h"

#include "HTTPTransportRequest.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/ValidationUtilities.h"

#include <utility>
#include <vector>

namespace OrvexMox {

HTTPTransportSession::HTTPTransportSession(const std::string& baseURL, const char* logDomain,
                                           uint64_t maxBodyInMemory)
    : mBaseURL(parseURL(baseURL))
    , mLogDomain(logDomain)
    , mMaxBodyInMemory(maxBodyInMemory) {}

std::shared_ptr<HTTPRequest> HTTPTransportSession::createRequest(const std::string& method,
                                                                 const std::string& url) {
    MOX_ASSERT(isUpper(method), "Http method has to be in all caps");
    // A relative URL is resolved against the base URL, so the request gets an absolute one.
    const ParsedURL absolute = resolveURL(mBaseURL, parseURL(url));
    std::vector<std::pair<std::string, std::string>> sessionHeaders;
    {
        LockGuard lock(mMutex);
        // Copied under the lock and applied after it, so that makeRequest and the header setters
        // run without holding the mutex.
        sessionHeaders.assign(mDefaultHeaders.begin(), mDefaultHeaders.end());
        // The token goes only to https: a request to an http URL gets the default headers but no
        // Authorization from here.
        if (!mAuthorization.empty() && isHTTPS(absolute)) {
            sessionHeaders.emplace_back("Authorization", mAuthorization);
        }
    }
    std::shared_ptr<HTTPTransportRequest> request = makeRequest(method, absolute.text);
    for (const auto& [name, value] : sessionHeaders) {
        request->setSessionHeader(name, value);
    }
    return request;
}

void HTTPTransportSession::setDefaultHeader(const std::string& name, const std::string& value) {
    LockGuard lock(mMutex);
    mDefaultHeaders[name] = value;
}

void HTTPTransportSession::setAuthToken(const std::string& token) {
    LockGuard lock(mMutex);
    mAuthorization = "Bearer " + token;
}

void HTTPTransportSession::setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler handler) {
    HTTPAuthTokenRefreshHandler replaced;
    {
        LockGuard lock(mMutex);
        replaced = std::exchange(mRefreshHandler, std::move(handler));
    }
    // The replaced handler goes outside the lock: what it holds may call back into the session.
}

HTTPAuthTokenRefreshHandler HTTPTransportSession::authTokenRefreshHandler() const {
    LockGuard lock(mMutex);
    // Returns a copy, so the caller can run the handler without the lock and the handler may call
    // setAuthToken.
    return mRefreshHandler;
}

} // namespace OrvexMox
