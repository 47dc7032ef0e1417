#pragma once

// Session-free requests and responses: a request that only records what is set on it, a response
// parsed from the text of an HTTP reply, and the multipart body that carries several requests.

#include "OrvexMox/HTTPRequest.h"
#include "OrvexMox/HTTPResponse.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvexMox {

// Headers and properties are kept under their lower-case names; the method in upper case. It cannot
// be sent: invoke, and the file and handler setters, only log an assertion.
class EnhancedHTTPRequest : public HTTPRequest {
public:
    EnhancedHTTPRequest(const std::string& method, std::string url);

    void setHeader(const std::string& name, const std::string& value) override;
    // A content type that is given and not empty becomes "Content-Type".
    void setData(const std::string& data, const Optional<std::string>& contentType) override;
    void setDataFile(const std::string& path, const Optional<std::string>& contentType) override;
    void setDataHandler(const HTTPDataHandler& handler) override;
    void setResultFile(const std::string& path) override;
    // Returns no transfer: the completion is never called.
    std::shared_ptr<HTTPTransferContext> invoke(const HTTPCompletionHandler& completion,
                                                const HTTPProgressHandler& progress) override;
    Optional<std::string> getHeader(const std::string& name) const override;
    std::string getUrl() const override;
    std::string getHTTPMethod() const override;
    HTTPHeaders getHeaders() const override;
    void setProperty(const std::string& name, const std::string& value) override;
    HTTPHeaders getProperties() const override;

    const std::string& body() const { return mBody; }

private:
    HTTPHeaders mHeaders;
    HTTPHeaders mProperties;
    std::string mBody;
    std::string mUrl;
    std::string mMethod;
};

class EnhancedHTTPResponse : public HTTPResponse {
public:
    EnhancedHTTPResponse(int32_t statusCode, std::string body, uint64_t contentLength);

    Optional<std::string> getHeader(const std::string& name) const override;
    int32_t statusCode() const override;
    uint64_t contentLength() const override;
    std::string getData() const override;

    void setHeader(const std::string& name, const std::string& value);

private:
    HTTPHeaders mHeaders;
    int32_t mStatusCode;
    uint64_t mContentLength;
    std::string mBody;
};

// Each request as one "application/http" part: its request line, its headers and its body.
std::string buildBatchRequestBody(const std::vector<std::shared_ptr<EnhancedHTTPRequest>>& requests,
                                  const std::string& boundary);

// The response that an HTTP/1.x reply text holds (status line, at most 256 headers, a blank line,
// the body); empty when the text is no such reply.
std::shared_ptr<EnhancedHTTPResponse> parseEnhancedHTTPResponse(const std::string& text);

} // namespace OrvexMox
