/*
 * Collects what a transport will send: the method, the URL, the header lines and a body from
 * memory or from a file, plus where the answer's body goes. Both kinds of header setter meet in
 * addHeader, which checks a line, offers it to the transport through acceptHeaderLine and only
 * then keeps it. The setters for files just record the path; the files are opened when the
 * response's prepare runs, so a request must be fully set up by then.
 */
#include "HTTPTransportRequest.h"

#include "HTTPTransport.h"
#include "HTTPTransportSession.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/ValidationUtilities.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace OrvexMox {

namespace {

constexpr char kNotImplemented[] =
    "Not implemented method: Platform specific HTTP request getters are not used by clients.";

} // namespace

// Sharing ownership of the session keeps it alive as long as its requests, which is why session()
// can hand out a plain reference.
HTTPTransportRequest::HTTPTransportRequest(std::shared_ptr<HTTPTransportSession> session,
                                           const std::string& method, std::string url)
    : mSession(std::move(session))
    , _method(method)
    , mURL(std::move(url)) {
    MOX_ASSERT(isUpper(method), "Http method has to be in all caps");
}

bool HTTPTransportRequest::acceptHeaderLine(const HeaderLine&) {
    return true;
}

// The check comes first, so acceptHeaderLine never sees a line that a CR or LF could split in two
// on the wire. The log text names neither the header nor its value.
void HTTPTransportRequest::addHeader(const std::string& name, const std::string& value, bool fromSession) {
    if (!isAcceptableRequestHeader(name, value)) {
        MOX_LOG(mSession->logDomain(), MOX_LOG_LEVEL_ERROR,
                "Error set header: refused a header holding a line break, NUL, a misplaced ':' or text "
                "that is not UTF-8");
        return;
    }
    HeaderLine line{name, value, fromSession};
    if (acceptHeaderLine(line)) {
        mHeaders.push_back(std::move(line));
    }
}

void HTTPTransportRequest::setHeader(const std::string& name, const std::string& value) {
    addHeader(name, value, false);
}

void HTTPTransportRequest::setSessionHeader(const std::string& name, const std::string& value) {
    addHeader(name, value, true);
}

std::vector<HTTPTransportRequest::HeaderLine>
HTTPTransportRequest::dropHeaderLines(const std::function<bool(const HeaderLine&)>& drop) {
    // The predicate is negated: kept lines move to the front and dropped ones to the back, each
    // group in its old order. Of A, B, C with B dropped, A and C stay and B is returned.
    const auto dropped = std::stable_partition(mHeaders.begin(), mHeaders.end(),
                                               [&](const HeaderLine& line) { return !drop(line); });
    std::vector<HeaderLine> out(std::make_move_iterator(dropped), std::make_move_iterator(mHeaders.end()));
    mHeaders.erase(dropped, mHeaders.end());
    return out;
}

void HTTPTransportRequest::setData(const std::string& body, const Optional<std::string>& contentType) {
    MOX_ASSERT(_dataFile.empty(), "Can't set both dataFile and data");
    mData = body;
    if (contentType.isValid()) {
        setHeader("Content-Type", contentType.value());
    }
    // Counts bytes, not characters: a body of one "é" in UTF-8 gives 2.
    setHeader("Content-Length", std::to_string(body.size()));
}

void HTTPTransportRequest::setDataFile(const std::string& path, const Optional<std::string>& contentType) {
    MOX_ASSERT(_resultFile.empty(), "Can't set both dataFile and resultFile");
    // No Content-Length is set here; prepare asks for the file's size when the exchange starts.
    _dataFile = path;
    if (contentType.isValid()) {
        setHeader("Content-Type", contentType.value());
    }
}

void HTTPTransportRequest::setDataHandler(const HTTPDataHandler& handler) {
    mDataHandler = handler;
}

void HTTPTransportRequest::setResultFile(const std::string& path) {
    MOX_ASSERT(_dataFile.empty(), "Can't set both dataFile and resultFile");
    _resultFile = path;
}

Optional<std::string> HTTPTransportRequest::getHeader(const std::string&) const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

std::string HTTPTransportRequest::getUrl() const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

HTTPHeaders HTTPTransportRequest::getHeaders() const {
    MOX_ASSERT(false, kNotImplemented);
    return {};
}

// Unlike the getters above, this one returns the real value after its check.
std::string HTTPTransportRequest::getHTTPMethod() const {
    MOX_ASSERT(isUpper(_method), "Http method to be returned has to be in all caps");
    return _method;
}

} // namespace OrvexMox
