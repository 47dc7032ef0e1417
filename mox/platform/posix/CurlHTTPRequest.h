#pragma once

// A request of the libcurl session. What it carries is the portable core's; invoke hands the
// exchange to a CurlHTTPResponse.

#include "HTTPTransportRequest.h"

#include <memory>
#include <string>

namespace OrvexMox {

class CurlHTTPSession;

class CurlHTTPRequest final : public HTTPTransportRequest {
public:
    CurlHTTPRequest(std::shared_ptr<CurlHTTPSession> session, const std::string& method, std::string url);

    std::shared_ptr<HTTPTransferContext> invoke(const HTTPCompletionHandler& completion,
                                                const HTTPProgressHandler& progress) override;

    CurlHTTPSession& curlSession() const;
};

} // namespace OrvexMox
