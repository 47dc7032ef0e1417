#pragma once

// The HTTP session of the POSIX build: requests over libcurl, all driven by the session's one
// transfer thread.

#include "HTTPTransport.h"
#include "OrvexMox/HTTPSession.h"
#include "OrvexMox/HTTPSessionCommons.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace OrvexMox {

class CurlTransferEngine;

class CurlHTTPSession : public HTTPSession, public std::enable_shared_from_this<CurlHTTPSession> {
public:
    CurlHTTPSession(const std::string& url, std::string agent, const HTTPTransferTimeouts& timeouts,
                    std::shared_ptr<CurlTransferEngine> engine);
    ~CurlHTTPSession() override;

    std::shared_ptr<HTTPRequest> createRequest(const std::string& method, const std::string& url) override;
    void setDefaultHeader(const std::string& name, const std::string& value) override;
    // Sent as "Bearer <token>", and only over https.
    void setAuthToken(const std::string& token) override;
    void setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler handler) override;

    const std::string& agent() const { return mAgent; }
    const HTTPTransferTimeouts& timeouts() const { return mTimeouts; }
    CurlTransferEngine& engine() const { return *mEngine; }
    HTTPAuthTokenRefreshHandler authTokenRefreshHandler() const;

private:
    const ParsedURL mBaseURL;
    const std::string mAgent;
    const HTTPTransferTimeouts mTimeouts;
    const std::shared_ptr<CurlTransferEngine> mEngine;

    // Set while the session is being set up, before requests are made from other threads.
    std::string mAuthorization;
    std::unordered_map<std::string, std::string> mDefaultHeaders;

    mutable std::mutex mHandlerMutex;
    HTTPAuthTokenRefreshHandler mRefreshHandler;
};

} // namespace OrvexMox
