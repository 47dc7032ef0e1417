/*
 * Wraps a session so that its requests can be observed and their responses replaced. createRequest
 * has the inner session make a request, passes it to the create hook for wrapping, and hands the
 * wrapper the response hook that is set at that moment. When the wrapper is invoked, it puts that
 * hook between the transfer and the caller's completion, which then receives whatever response the
 * hook returns. A hook can return a response object whose status, length and body are overridden
 * over an inner one. The built-in logging hook only reports the exchange and passes the response
 * on.
 */
#include "http/HttpSessionInternal.h"

#include <OrvexMox/Logging.h>
#include <cstdio>
#include <orvexLumoLib/Error.h>
#include <sstream>

namespace _orvexLumoLib {

namespace {

constexpr char kLogDomain[] = "lumo.http.exchange";
constexpr char kUndefined[] = "UNDEFINED";

// Works for any type that tests as false when empty; the SDK error is thrown as a shared pointer,
// so a catch must name that type.
template <typename T>
void throwIfNull(const T& pointer, int32_t code, const char* message) {
    if (!pointer) {
        throw createErrorWithMessage(code, message, nullptr);
    }
}

// One exchange as text; `showBody` writes a body, or only its size.
std::string describeExchange(const std::shared_ptr<OrvexMox::HTTPRequest>& request,
                             const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                             const std::shared_ptr<OrvexMox::Error>& error, bool showBodies) {
    // With showBodies false, the body "hello" is written as "5 bytes".
    auto body = [showBodies](const std::string& text) {
        return showBodies ? text : std::to_string(text.size()) + " bytes";
    };
    std::string method = kUndefined;
    std::string url = kUndefined;
    std::string requestBody;
    // Only the wrapper type can tell its method, address and body; for another request type the
    // text says UNDEFINED and shows no body.
    if (auto wrapper = std::dynamic_pointer_cast<HttpRequestInternal>(request)) {
        method = wrapper->method();
        url = wrapper->url();
        requestBody = wrapper->body();
    }
    // A failed exchange may have no response, which then counts as an empty body and no status.
    const std::string data = response ? response->getData() : std::string();
    const int32_t status = response ? response->statusCode() : OrvexMox::HTTPResponse::kNoStatus;

    std::ostringstream text;
    text << "\n\nREQUEST: (" << method << ")" << url;
    if (!requestBody.empty()) {
        text << ", Body: " << body(requestBody);
    }
    text << "\n";
    if (error) {
        text << "RESPONSE: Error: " << error->description();
        // An error can come together with a response: with status 503 the line ends in ",
        // Status(503)", and without a response that part is left out.
        if (status != OrvexMox::HTTPResponse::kNoStatus) {
            text << ", Status(" << status << ")";
        }
    } else {
        text << "RESPONSE: Status (" << status << ")";
    }
    if (!data.empty()) {
        text << ", Body:" << body(data);
    }
    text << "\n";
    return text.str();
}

} // namespace

// ---------------------------------------------------------------------------------------------------

HttpSessionInternal::HttpSessionInternal(std::shared_ptr<OrvexMox::HTTPSession> session)
    : innerSession(std::move(session))
    , createRequestHandler(getDefaultCreateRequestHandler()) {
    // Tests the member, because the parameter has already been moved from.
    throwIfNull(innerSession, 2, "session can't be null");
}

std::shared_ptr<OrvexMox::HTTPRequest> HttpSessionInternal::createRequest(const std::string& method,
                                                                          const std::string& url) {
    auto wrapper = createRequestHandler(innerSession->createRequest(method, url), method, url);
    // A create hook may return null, which goes to the caller as it is. While the session has no
    // response hook, one that the create hook itself set on the wrapper stays in place; otherwise
    // the session's replaces it.
    if (wrapper && responseHandler) {
        wrapper->setResponseHandler(responseHandler);
    }
    return wrapper;
}

// This and the next three calls go straight to the inner session; nothing is kept here.
void HttpSessionInternal::setDefaultHeader(const std::string& name, const std::string& value) {
    innerSession->setDefaultHeader(name, value);
}

void HttpSessionInternal::setAuthToken(const std::string& token) {
    innerSession->setAuthToken(token);
}

void HttpSessionInternal::setAuthTokenRefreshHandler(OrvexMox::HTTPAuthTokenRefreshHandler handler) {
    innerSession->setAuthTokenRefreshHandler(std::move(handler));
}

std::string HttpSessionInternal::generateRequestId() {
    return innerSession->generateRequestId();
}

// There is one slot, so a new handler replaces the former one. An empty function turns the hook
// off for requests created afterwards.
void HttpSessionInternal::setResponseHandler(HttpResponseHandler handler) {
    responseHandler = std::move(handler);
}

// The handler must be callable: createRequest calls it without a test, and an empty std::function
// throws std::bad_function_call.
void HttpSessionInternal::setCreateRequestHandler(HttpCreateRequestHandler handler) {
    createRequestHandler = std::move(handler);
}

// Takes the same slot as setResponseHandler: whichever of the two is called last decides what
// later requests get.
void HttpSessionInternal::enableLogging() {
    responseHandler = getLoggerHandler();
}

HttpCreateRequestHandler HttpSessionInternal::getDefaultCreateRequestHandler() {
    return
        [](std::shared_ptr<OrvexMox::HTTPRequest> inner, const std::string& method, const std::string& url) {
            return std::make_shared<HttpRequestInternal>(std::move(inner), method, url);
        };
}

HttpResponseHandler HttpSessionInternal::getLoggerHandler() {
    return [](std::shared_ptr<OrvexMox::HTTPRequest> request,
              std::shared_ptr<OrvexMox::HTTPResponse> response, std::shared_ptr<OrvexMox::Error> error) {
        // Bodies carry the user's data and may carry signed addresses: the standard output, which no
        // level guards, gets their sizes only.
        const std::string text = describeExchange(request, response, error, false);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_DEBUG, describeExchange(request, response, error, true));
        return response;
    };
}

// ---------------------------------------------------------------------------------------------------

HttpRequestInternal::HttpRequestInternal(std::shared_ptr<OrvexMox::HTTPRequest> request, std::string method,
                                         std::string url)
    : innerRequest(std::move(request))
    , mMethod(std::move(method))
    , mUrl(std::move(url)) {}

void HttpRequestInternal::setHeader(const std::string& name, const std::string& value) {
    innerRequest->setHeader(name, value);
}

void HttpRequestInternal::setData(const std::string& data,
                                  const OrvexMox::Optional<std::string>& contentType) {
    // The copy exists for body(), which the logger reads. Content given through setDataFile or
    // setDataHandler is not recorded here.
    mBody = data;
    innerRequest->setData(data, contentType);
}

void HttpRequestInternal::setDataFile(const std::string& path,
                                      const OrvexMox::Optional<std::string>& contentType) {
    innerRequest->setDataFile(path, contentType);
}

void HttpRequestInternal::setDataHandler(const OrvexMox::HTTPDataHandler& handler) {
    innerRequest->setDataHandler(handler);
}

void HttpRequestInternal::setResultFile(const std::string& path) {
    innerRequest->setResultFile(path);
}

std::shared_ptr<OrvexMox::HTTPTransferContext>
HttpRequestInternal::invoke(const OrvexMox::HTTPCompletionHandler& completion,
                            const OrvexMox::HTTPProgressHandler& progress) {
    auto self = shared_from_this();
    // Without a hook the caller's completion goes to the inner request directly, with no closure
    // in between.
    if (!responseHandler) {
        return innerRequest->invoke(completion, progress);
    }
    return innerRequest->invoke(
        [handler = responseHandler, self, completion](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                                                      const std::shared_ptr<OrvexMox::Error>& error) {
            // Runs even when the caller gave no completion, so such exchanges are logged as well.
            auto delivered = handler(self, response, error);
            if (completion) {
                completion(delivered, error);
            }
        },
        progress);
}

std::string HttpRequestInternal::method() const {
    return mMethod;
}

std::string HttpRequestInternal::url() const {
    return mUrl;
}

std::string HttpRequestInternal::body() const {
    return mBody;
}

void HttpRequestInternal::setResponseHandler(HttpResponseHandler handler) {
    responseHandler = std::move(handler);
}

// ---------------------------------------------------------------------------------------------------

HttpResponseInternal::HttpResponseInternal(std::shared_ptr<OrvexMox::HTTPResponse> response)
    : innerResponse(std::move(response)) {}

// Headers have no override; they come from the inner response or are empty.
OrvexMox::Optional<std::string> HttpResponseInternal::getHeader(const std::string& name) const {
    return innerResponse ? innerResponse->getHeader(name) : OrvexMox::Optional<std::string>();
}

// The override wins, then the inner response, then kNoStatus. With an inner 200,
// setStatusCode(503) gives 503 and clearStatusCode gives 200 again.
int32_t HttpResponseInternal::statusCode() const {
    return statusOverride.isValid() ? static_cast<int32_t>(statusOverride.value())
           : innerResponse          ? innerResponse->statusCode()
                                    : kNoStatus;
}

// Independent of the body override: after setData("abc") over an inner length of 10 this still
// returns 10, so a hook that needs the two to agree sets both.
uint64_t HttpResponseInternal::contentLength() const {
    return lengthOverride.isValid() ? lengthOverride.value()
           : innerResponse          ? innerResponse->contentLength()
                                    : 0;
}

std::string HttpResponseInternal::getData() const {
    return bodyOverride.isValid() ? bodyOverride.value()
           : innerResponse        ? innerResponse->getData()
                                  : std::string();
}

void HttpResponseInternal::setStatusCode(uint32_t status) {
    statusOverride = status;
}

void HttpResponseInternal::setContentLength(uint64_t length) {
    lengthOverride = length;
}

// Drops the override only, so the inner body shows again. To present an empty body, call setData
// with an empty string, which counts as set.
void HttpResponseInternal::clearData() {
    bodyOverride.reset();
}

void HttpResponseInternal::setData(const std::string& data) {
    bodyOverride = data;
}

void HttpResponseInternal::clearStatusCode() {
    statusOverride.reset();
}

void HttpResponseInternal::clearContentLength() {
    lengthOverride.reset();
}

// Overrides stay in force over the new response. Null is allowed: values that are not overridden
// then fall back to their defaults.
void HttpResponseInternal::setResponse(std::shared_ptr<OrvexMox::HTTPResponse> response) {
    innerResponse = std::move(response);
}

} // namespace _orvexLumoLib
