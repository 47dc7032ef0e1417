/*
 * Holds the session behaviour that does not depend on the transport. A request with options passes
 * two checks in turn, first the options and then the plain flag, before createRequest builds it;
 * an unsupported choice gives null and an error code.
 */
#include "OrvexMox/HTTPSession.h"

#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/UUID.h"

namespace OrvexMox {

namespace {

constexpr uint32_t kDefaultMaxConcurrentRequests = 5;

} // namespace

HTTPSession::~HTTPSession() = default;

std::shared_ptr<HTTPRequest> HTTPSession::requestWithOptions(const std::string& method,
                                                             const std::string& url, bool flag,
                                                             const HTTPRequestOptions& options,
                                                             std::shared_ptr<Error>* errorOut) {
    // The options' own flag is refused here, while the separate flag argument is left to the
    // overload below, so both refusals report the same code.
    if (options.flag) {
        setMoxErrorWithCode(errorOut, kMoxErrorUnsupportedRequestOption);
        return nullptr;
    }
    return requestWithOptions(method, url, flag, errorOut);
}

std::shared_ptr<HTTPRequest> HTTPSession::requestWithOptions(const std::string& method,
                                                             const std::string& url, bool flag,
                                                             std::shared_ptr<Error>* errorOut) {
    if (flag) {
        setMoxErrorWithCode(errorOut, kMoxErrorUnsupportedRequestOption);
        return nullptr;
    }
    return createRequest(method, url);
}

std::string HTTPSession::generateRequestId() {
    return generateUUID();
}

// This is the limit for a session that does not supply its own.
uint32_t HTTPSession::maxConcurrentRequests() const {
    return kDefaultMaxConcurrentRequests;
}

} // namespace OrvexMox
