/*
 * Ties a request to the libcurl session: invoke makes a new CurlHTTPResponse for the exchange and
 * starts it.
 */
#include "CurlHTTPRequest.h"

#include "CurlHTTPResponse.h"
#include "CurlHTTPSession.h"

namespace OrvexMox {

CurlHTTPRequest::CurlHTTPRequest(std::shared_ptr<CurlHTTPSession> session, const std::string& method,
                                 std::string url)
    : HTTPTransportRequest(std::move(session), method, std::move(url)) {}

CurlHTTPSession& CurlHTTPRequest::curlSession() const {
    return static_cast<CurlHTTPSession&>(session());
}

std::shared_ptr<HTTPTransferContext> CurlHTTPRequest::invoke(const HTTPCompletionHandler& completion,
                                                             const HTTPProgressHandler& progress) {
    auto response =
        std::make_shared<CurlHTTPResponse>(std::static_pointer_cast<CurlHTTPRequest>(shared_from_this()));
    // Goes in before start, which may call the completion or hand the exchange to the transfer
    // thread before it returns.
    response->setProgressHandler(progress);
    response->start(completion);
    return response;
}

} // namespace OrvexMox
