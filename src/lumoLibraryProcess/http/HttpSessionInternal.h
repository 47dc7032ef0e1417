#pragma once

// The SDK's decorators of a session, its requests and their responses: a create-request hook that
// decides how each inner request is wrapped, and a response hook through which every response passes
// before it reaches the caller's completion. One response hook is built in: the exchange logger.

#include <OrvexMox/HTTPResponse.h>
#include <OrvexMox/HTTPSession.h>
#include <OrvexMox/Optional.h>
#include <functional>
#include <memory>
#include <string>

namespace _orvexLumoLib {

class HttpRequestInternal;

// Gets the request, the response and the error of a finished exchange; returns the response that the
// caller's completion receives (the error always reaches it unchanged).
using HttpResponseHandler = std::function<std::shared_ptr<OrvexMox::HTTPResponse>(
    std::shared_ptr<OrvexMox::HTTPRequest>, std::shared_ptr<OrvexMox::HTTPResponse>,
    std::shared_ptr<OrvexMox::Error>)>;
using HttpCreateRequestHandler = std::function<std::shared_ptr<HttpRequestInternal>(
    std::shared_ptr<OrvexMox::HTTPRequest>, const std::string& method, const std::string& url)>;

class HttpSessionInternal : public OrvexMox::HTTPSession,
                            public std::enable_shared_from_this<HttpSessionInternal> {
public:
    // Throws the SDK error 2 "session can't be null" for a null session.
    explicit HttpSessionInternal(std::shared_ptr<OrvexMox::HTTPSession> session);

    std::shared_ptr<OrvexMox::HTTPRequest> createRequest(const std::string& method,
                                                         const std::string& url) override;
    void setDefaultHeader(const std::string& name, const std::string& value) override;
    void setAuthToken(const std::string& token) override;
    void setAuthTokenRefreshHandler(OrvexMox::HTTPAuthTokenRefreshHandler handler) override;
    std::string generateRequestId() override;

    // Requests made before keep the handler they were given. Not guarded: set before use.
    virtual void setResponseHandler(HttpResponseHandler handler);
    virtual void setCreateRequestHandler(HttpCreateRequestHandler handler);
    virtual void enableLogging();

    static HttpCreateRequestHandler getDefaultCreateRequestHandler();
    // Prints each exchange on standard output in one write. Bodies appear only as their byte counts;
    // the whole exchange, bodies included, goes to the data library's log at debug level.
    static HttpResponseHandler getLoggerHandler();

private:
    const std::shared_ptr<OrvexMox::HTTPSession> innerSession;
    HttpResponseHandler responseHandler;
    HttpCreateRequestHandler createRequestHandler;
};

class HttpRequestInternal : public OrvexMox::HTTPRequest,
                            public std::enable_shared_from_this<HttpRequestInternal> {
public:
    HttpRequestInternal(std::shared_ptr<OrvexMox::HTTPRequest> request, std::string method, std::string url);

    void setHeader(const std::string& name, const std::string& value) override;
    void setData(const std::string& data, const OrvexMox::Optional<std::string>& contentType) override;
    void setDataFile(const std::string& path, const OrvexMox::Optional<std::string>& contentType) override;
    void setDataHandler(const OrvexMox::HTTPDataHandler& handler) override;
    void setResultFile(const std::string& path) override;
    // Must be owned by a shared pointer (else std::bad_weak_ptr).
    std::shared_ptr<OrvexMox::HTTPTransferContext>
    invoke(const OrvexMox::HTTPCompletionHandler& completion,
           const OrvexMox::HTTPProgressHandler& progress) override;

    virtual std::string method() const;
    // As given to createRequest, not resolved.
    virtual std::string url() const;
    virtual std::string body() const;

    void setResponseHandler(HttpResponseHandler handler);

private:
    const std::shared_ptr<OrvexMox::HTTPRequest> innerRequest;
    HttpResponseHandler responseHandler;
    const std::string mMethod;
    const std::string mUrl;
    std::string mBody;
};

class HttpResponseInternal : public OrvexMox::HTTPResponse {
public:
    explicit HttpResponseInternal(std::shared_ptr<OrvexMox::HTTPResponse> response);

    OrvexMox::Optional<std::string> getHeader(const std::string& name) const override;
    int32_t statusCode() const override;
    uint64_t contentLength() const override;
    std::string getData() const override;

    virtual void setStatusCode(uint32_t status);
    virtual void setContentLength(uint64_t length);
    virtual void clearData();
    virtual void setData(const std::string& data);
    virtual void clearStatusCode();
    virtual void clearContentLength();
    virtual void setResponse(std::shared_ptr<OrvexMox::HTTPResponse> response);

private:
    std::shared_ptr<OrvexMox::HTTPResponse> innerResponse;
    OrvexMox::Optional<uint32_t> statusOverride;
    OrvexMox::Optional<uint64_t> lengthOverride;
    OrvexMox::Optional<std::string> bodyOverride;
};

} // namespace _orvexLumoLib
