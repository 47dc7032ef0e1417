#include "PlatformHTTPSession.h"

namespace OrvexMox {

// This build has no transport of its own yet: callers install a factory, or get no session.
std::shared_ptr<HTTPSession> createPlatformHTTPSession(const std::string&, const std::string&,
                                                       const std::string&) {
    return nullptr;
}

} // namespace OrvexMox
