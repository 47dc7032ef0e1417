/*
 * Makes the platform's HTTP session a Win32 one, passing its three arguments on unchanged with
 * default-constructed transfer timeouts.
 */
#include "PlatformHTTPSession.h"

#include "HTTPTransport.h"

namespace OrvexMox {

std::shared_ptr<HTTPSession> createPlatformHTTPSession(const std::string& baseURL, const std::string& second,
                                                       const std::string& userAgent) {
    return createWin32HTTPSession(baseURL, second, userAgent, HTTPTransferTimeouts{});
}

} // namespace OrvexMox
