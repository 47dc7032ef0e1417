#pragma once

// A connection to one service: default headers, an authorization token, and the factory of requests
// that all share one base address.

#include "OrvexMox/HTTPRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace OrvexMox {

class Error;
class HTTPSession;

// Called with the session when the service rejects its token; its task is to bring a new token to
// setAuthToken.
using HTTPAuthTokenRefreshHandler = std::function<void(std::shared_ptr<HTTPSession>)>;

// Request features that no session of this library supports; a set flag is refused.
struct HTTPRequestOptions {
    bool flag = false;
};

class HTTPSession {
public:
    virtual ~HTTPSession();

    // Refuse a set options flag with the data library's error 58 and a null request; otherwise go on
    // to the overload without options.
    virtual std::shared_ptr<HTTPRequest> requestWithOptions(const std::string& method, const std::string& url,
                                                            bool flag, const HTTPRequestOptions& options,
                                                            std::shared_ptr<Error>* errorOut);
    // Refuses a set `flag` the same way; otherwise createRequest(method, url).
    virtual std::shared_ptr<HTTPRequest> requestWithOptions(const std::string& method, const std::string& url,
                                                            bool flag, std::shared_ptr<Error>* errorOut);
    // A new request for the method (upper case) and for `url` resolved against the base address.
    virtual std::shared_ptr<HTTPRequest> createRequest(const std::string& method, const std::string& url) = 0;
    // Carried by every request made after the call.
    virtual void setDefaultHeader(const std::string& name, const std::string& value) = 0;
    virtual void setAuthToken(const std::string& token) = 0;
    virtual void setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler handler) = 0;
    // A new random UUID text.
    virtual std::string generateRequestId();
    // How many requests the session lets run at once.
    virtual uint32_t maxConcurrentRequests() const;
};

} // namespace OrvexMox
