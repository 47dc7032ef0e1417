#include "CurlHTTPRequest.h"

#include "CurlHTTPResponse.h"
#include "HTTPTransport.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/ValidationUtilities.h"

namespace OrvexMox {

namespace {

constexpr char kNotImplemented[] =
    "Not implemented method: Platform specific HTTP request getters are not used by clients.";

} // namespace

CurlHTTPRequest::CurlHTTPRequest(std::shared_ptr<CurlHTTPSession> session, std::string method,
                                 std::string url)
    : mSession(std::move(session))
    , mMethod(std::move(method))
    , mURL(std::move(url)) {}

void CurlHTTPRequest::addHeader(const std::string& name, const std::string& value, bool fromSession) {
    if (!isAcceptableRequestHeader(name, value)) {
        MOX_LOG("mox.curlhttpsession", MOX_LOG_LEVEL_ERROR,
                "Error set header: refused a header holding a line break, NUL or a misplaced ':'");
        return;
    }
    mHeaders.push_back({name, value, fromSession});
}

void CurlHTTPRequest::setHeader(const std::string& name, const std::string& value) {
    addHeader(name, value, false);
}

void CurlHTTPRequest::addSessionHeader(const std::string& name, const std::string& value) {
    addHeader(name, value, true);
}

void CurlHTTPRequest::setData(const std::string& body, const Optional<std::string>& contentType) {
    MOX_ASSERT(mDataFile.empty(), "Can't set both dataFile and data");
    mData = body;
    if (contentType.isValid()) {
        setHeader("Content-Type", contentType.value());
    }
    setHeader("Content-Length", std::to_string(body.size()));
}

void CurlHTTPRequest::setDataFile(const std::string& path, const Optional<std::string>& contentType) {
    MOX_ASSERT(mResultFile.empty(), "Can't set both dataFile and resultFile");
    mDataFile = path;
    if (contentType.isValid()) {
        setHeader("Content-Type", contentType.value());
    }
}

void CurlHTTPRequest::setDataHandler(const HTTPDataHandler& handler) {
    mDataHandler = handler;
}

void CurlHTTPRequest::setResultFile(const std::string& path) {
    MOX_ASSERT(mDataFile.empty(), "Can't set both dataFile and resultFile");
    mResultFile = path;
}

std::shared_ptr<HTTPTransferContext> CurlHTTPRequest::invoke(const HTTPCompletionHandler& completion,
                                                             const HTTPProgressHandler& progress) {
    auto response = std::make_shared<CurlHTTPResponse>(shared_from_this());
    response->setProgressHandler(progress);
    response->start(completion);
    return response;
}

Optional<std::string> CurlHTTPRequest::getHeader(const std::string&) const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

std::string CurlHTTPRequest::getUrl() const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

std::string CurlHTTPRequest::getHTTPMethod() const {
    MOX_ASSERT(isUpper(mMethod), "Http method to be returned has to be in all caps");
    return mMethod;
}

HTTPHeaders CurlHTTPRequest::getHeaders() const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

} // namespace OrvexMox
