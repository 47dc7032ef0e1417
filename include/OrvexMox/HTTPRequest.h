#pragma once

// One HTTP request being prepared and then sent.

#include "OrvexMox/HTTPResponse.h"
#include "OrvexMox/HTTPTransferContext.h"
#include "OrvexMox/Optional.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace OrvexMox {

class Error;

// Called once with the response and the error (null on success).
using HTTPCompletionHandler =
    std::function<void(const std::shared_ptr<HTTPResponse>&, const std::shared_ptr<Error>&)>;
// Called with each arriving chunk of the response body; the bytes are valid during the call only.
using HTTPDataHandler = std::function<void(const uint8_t* bytes, uint64_t byteCount)>;

class HTTPRequest {
public:
    virtual ~HTTPRequest();
    virtual void setHeader(const std::string& name, const std::string& value) = 0;
    // A request carries either data or a data file; a given content type becomes "Content-Type".
    virtual void setData(const std::string& data, const Optional<std::string>& contentType) = 0;
    virtual void setDataFile(const std::string& path, const Optional<std::string>& contentType) = 0;
    // The body goes to the handler instead of being kept for getData.
    virtual void setDataHandler(const HTTPDataHandler& handler) = 0;
    // The body goes to the file instead of being kept in memory.
    virtual void setResultFile(const std::string& path) = 0;
    // Sends the request and returns at once; the completion runs later on a thread of the transport.
    virtual std::shared_ptr<HTTPTransferContext> invoke(const HTTPCompletionHandler& completion,
                                                        const HTTPProgressHandler& progress) = 0;
    virtual Optional<std::string> getHeader(const std::string& name) const;
    virtual std::string getUrl() const;
    virtual std::string getHTTPMethod() const;
    virtual HTTPHeaders getHeaders() const;
    // A named text kept apart from the headers, for the session that sends the request.
    virtual void setProperty(const std::string& name, const std::string& value);
    virtual HTTPHeaders getProperties() const;
};

} // namespace OrvexMox
