/*
 * Creates the platform's HTTP session on the libcurl transport with default-constructed timeouts,
 * ignoring the unnamed second string.
 */
#include "PlatformHTTPSession.h"

#include "HTTPTransport.h"

namespace OrvexMox {

std::shared_ptr<HTTPSession> createPlatformHTTPSession(const std::string& baseURL, const std::string&,
                                                       const std::string& userAgent) {
    return createCurlHTTPSession(baseURL, userAgent, HTTPTransferTimeouts{});
}

} // namespace OrvexMox
