#include "CurlHTTPSession.h"

#include "CurlHTTPRequest.h"
#include "CurlTransferEngine.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/ValidationUtilities.h"

namespace OrvexMox {

CurlHTTPSession::CurlHTTPSession(const std::string& url, std::string agent,
                                 const HTTPTransferTimeouts& timeouts,
                                 std::shared_ptr<CurlTransferEngine> engine)
    : mBaseURL(parseURL(url))
    , mAgent(std::move(agent))
    , mTimeouts(timeouts)
    , mEngine(std::move(engine)) {}

CurlHTTPSession::~CurlHTTPSession() {
    mEngine->stop();
}

std::shared_ptr<HTTPRequest> CurlHTTPSession::createRequest(const std::string& method,
                                                            const std::string& url) {
    MOX_ASSERT(isUpper(method), "Http method has to be in all caps");
    const ParsedURL absolute = resolveURL(mBaseURL, parseURL(url));
    auto request = std::make_shared<CurlHTTPRequest>(shared_from_this(), method, absolute.text);
    for (const auto& [name, value] : mDefaultHeaders) {
        request->addSessionHeader(name, value);
    }
    if (!mAuthorization.empty() && isHTTPS(absolute)) {
        request->addSessionHeader("Authorization", mAuthorization);
    }
    return request;
}

void CurlHTTPSession::setDefaultHeader(const std::string& name, const std::string& value) {
    mDefaultHeaders[name] = value;
}

void CurlHTTPSession::setAuthToken(const std::string& token) {
    mAuthorization = "Bearer " + token;
}

void CurlHTTPSession::setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler handler) {
    std::lock_guard lock(mHandlerMutex);
    mRefreshHandler = std::move(handler);
}

HTTPAuthTokenRefreshHandler CurlHTTPSession::authTokenRefreshHandler() const {
    std::lock_guard lock(mHandlerMutex);
    return mRefreshHandler;
}

std::shared_ptr<HTTPSession> createCurlHTTPSession(const std::string& url, const std::string& agent,
                                                   const HTTPTransferTimeouts& timeouts) {
    auto engine = CurlTransferEngine::start();
    if (!engine) {
        MOX_LOG("mox.curlhttpsession", MOX_LOG_LEVEL_ERROR, "Error init session: no transfer handle");
        return nullptr;
    }
    return std::make_shared<CurlHTTPSession>(url, agent, timeouts, std::move(engine));
}

} // namespace OrvexMox
