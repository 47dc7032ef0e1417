#pragma once

// The HTTP session of the POSIX build: requests over libcurl, all driven by the session's one
// transfer thread. The headers, the token and the requests' setters are the portable core's.
//
// Thread safety: as HTTPTransportSession; the agent, time-outs and engine never change.

#include "HTTPTransport.h"
#include "HTTPTransportSession.h"

#include <memory>
#include <string>

namespace OrvexMox {

class CurlTransferEngine;

class CurlHTTPSession final : public HTTPTransportSession {
public:
    CurlHTTPSession(const std::string& url, std::string agent, const HTTPTransferTimeouts& timeouts,
                    uint64_t maxBodyInMemory, std::shared_ptr<CurlTransferEngine> engine);
    ~CurlHTTPSession() override;

    const std::string& agent() const { return mAgent; }
    const HTTPTransferTimeouts& timeouts() const { return mTimeouts; }
    CurlTransferEngine& engine() const { return *mEngine; }

private:
    std::shared_ptr<HTTPTransportRequest> makeRequest(const std::string& method,
                                                      const std::string& url) override;

    const std::string mAgent;
    const HTTPTransferTimeouts mTimeouts;
    const std::shared_ptr<CurlTransferEngine> mEngine;
};

} // namespace OrvexMox
