/*
 * Creates the libcurl session and stops its transfer engine when the session goes. The engine is
 * started first and the session built around it; requests made here are given the session, through
 * which their responses reach the engine, the agent and the time-outs.
 */
#include "CurlHTTPSession.h"

#include "CurlHTTPRequest.h"
#include "CurlTransferEngine.h"
#include "OrvexMox/Logging.h"

namespace OrvexMox {

namespace {

constexpr char kLogDomain[] = "mox.curlhttpsession";

} // namespace

CurlHTTPSession::CurlHTTPSession(const std::string& url, std::string agent,
                                 const HTTPTransferTimeouts& timeouts, uint64_t maxBodyInMemory,
                                 std::shared_ptr<CurlTransferEngine> engine)
    : HTTPTransportSession(url, kLogDomain, maxBodyInMemory)
    , mAgent(std::move(agent))
    , mTimeouts(timeouts)
    , mEngine(std::move(engine)) {}

CurlHTTPSession::~CurlHTTPSession() {
    mEngine->stop();
}

std::shared_ptr<HTTPTransportRequest> CurlHTTPSession::makeRequest(const std::string& method,
                                                                   const std::string& url) {
    // shared_from_this works only once a shared_ptr owns the session, as createCurlHTTPSession
    // arranges.
    return std::make_shared<CurlHTTPRequest>(std::static_pointer_cast<CurlHTTPSession>(shared_from_this()),
                                             method, url);
}

std::shared_ptr<HTTPSession> createCurlHTTPSession(const std::string& url, const std::string& agent,
                                                   const HTTPTransferTimeouts& timeouts,
                                                   uint64_t maxBodyInMemory) {
    auto engine = CurlTransferEngine::start();
    // No session is built without an engine, since engine() dereferences the pointer unchecked.
    // Callers have to expect null.
    if (!engine) {
        MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR, "Error init session: no transfer handle");
        return nullptr;
    }
    return std::make_shared<CurlHTTPSession>(url, agent, timeouts, maxBodyInMemory, std::move(engine));
}

} // namespace OrvexMox
