#pragma once

// The session of this platform's HTTP transport: the process-wide factory's initial content.

#include "OrvexMox/HTTPSession.h"

#include <memory>
#include <string>

namespace OrvexMox {

// An empty result when the transport cannot be opened. `second` is not used.
std::shared_ptr<HTTPSession> createPlatformHTTPSession(const std::string& baseURL, const std::string& second,
                                                       const std::string& userAgent);

} // namespace OrvexMox
