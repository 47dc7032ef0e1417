/*
 * Holds HTTP requests and replies as plain data for batching: buildBatchRequestBody writes
 * requests as the parts of one multipart body, and parseEnhancedHTTPResponse turns the text of one
 * reply back into a response object. Nothing here sends anything; the transfer methods only
 * assert. Header and property names are lower-cased when stored and headers again when looked up,
 * so lookups ignore case, and setting a name again replaces its value.
 */
#include "OrvexMox/EnhancedHTTPRequest.h"

#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/Logging.h"

#include <string_view>

namespace OrvexMox {

namespace {

constexpr char kNotSupported[] = "Not implemented, this is not required for now.";
// One header line more than this makes the whole reply invalid, which bounds what a single reply
// can make the parser store.
constexpr std::size_t kMaxReplyHeaders = 256;

Optional<std::string> lookUp(const HTTPHeaders& map, const std::string& name) {
    const auto found = map.find(toLowerASCII(name));
    if (found == map.end()) {
        return {};
    }
    return found->second;
}

// The next line of `text` from `at`, without its CR LF or LF; npos in `next` when no line end follows.
std::string_view nextLine(std::string_view text, std::size_t at, std::size_t& next) {
    const std::size_t lineFeed = text.find('\n', at);
    if (lineFeed == std::string_view::npos) {
        next = std::string_view::npos;
        return {};
    }
    next = lineFeed + 1;
    std::size_t stop = lineFeed;
    // The test against `at` keeps an empty line from looking at the byte before it, which belongs
    // to the previous line.
    if (stop > at && text[stop - 1] == '\r') {
        --stop;
    }
    return text.substr(at, stop - at);
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The characters HTTP allows in a header name; a blank before the colon, as in "Name : x",
// therefore fails the whole reply.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

} // namespace

EnhancedHTTPRequest::EnhancedHTTPRequest(const std::string& method, std::string url)
    : mUrl(std::move(url))
    , mMethod(toUpperCopy(method)) {}

void EnhancedHTTPRequest::setHeader(const std::string& name, const std::string& value) {
    mHeaders[toLowerASCII(name)] = value;
}

// Replaces the body; without a content type, or with an empty one, a Content-Type set earlier
// stays as it was.
void EnhancedHTTPRequest::setData(const std::string& data, const Optional<std::string>& contentType) {
    mBody = data;
    if (contentType.isValid() && !contentType.value().empty()) {
        setHeader("Content-Type", contentType.value());
    }
}

void EnhancedHTTPRequest::setDataFile(const std::string&, const Optional<std::string>&) {
    MOX_ASSERT(false, kNotSupported);
}

void EnhancedHTTPRequest::setDataHandler(const HTTPDataHandler&) {
    MOX_ASSERT(false, kNotSupported);
}

void EnhancedHTTPRequest::setResultFile(const std::string&) {
    MOX_ASSERT(false, kNotSupported);
}

// Returns null after the assertion, so there is no context to cancel and neither handler is
// called.
std::shared_ptr<HTTPTransferContext> EnhancedHTTPRequest::invoke(const HTTPCompletionHandler&,
                                                                 const HTTPProgressHandler&) {
    MOX_ASSERT(false, kNotSupported);
    return nullptr;
}

Optional<std::string> EnhancedHTTPRequest::getHeader(const std::string& name) const {
    return lookUp(mHeaders, name);
}

std::string EnhancedHTTPRequest::getUrl() const {
    return mUrl;
}

std::string EnhancedHTTPRequest::getHTTPMethod() const {
    return mMethod;
}

HTTPHeaders EnhancedHTTPRequest::getHeaders() const {
    return mHeaders;
}

void EnhancedHTTPRequest::setProperty(const std::string& name, const std::string& value) {
    mProperties[toLowerASCII(name)] = value;
}

HTTPHeaders EnhancedHTTPRequest::getProperties() const {
    return mProperties;
}

EnhancedHTTPResponse::EnhancedHTTPResponse(int32_t statusCode, std::string body, uint64_t contentLength)
    : mStatusCode(statusCode)
    , mContentLength(contentLength)
    , mBody(std::move(body)) {}

Optional<std::string> EnhancedHTTPResponse::getHeader(const std::string& name) const {
    return lookUp(mHeaders, name);
}

int32_t EnhancedHTTPResponse::statusCode() const {
    return mStatusCode;
}

uint64_t EnhancedHTTPResponse::contentLength() const {
    return mContentLength;
}

std::string EnhancedHTTPResponse::getData() const {
    return mBody;
}

void EnhancedHTTPResponse::setHeader(const std::string& name, const std::string& value) {
    mHeaders[toLowerASCII(name)] = value;
}

// Writes each request as an application/http part: delimiter, part header, empty line, request
// line, headers, empty line, body. The caller must pick a boundary that occurs in no part, as that
// is not checked here. An empty list gives just the closing delimiter.
std::string buildBatchRequestBody(const std::vector<std::shared_ptr<EnhancedHTTPRequest>>& requests,
                                  const std::string& boundary) {
    static constexpr char kCRLF[] = "\r\n";
    std::string body;
    bool first = true;
    for (const auto& request : requests) {
        if (!first) {
            // In multipart text the line end before a delimiter belongs to the delimiter, not to
            // the body above it, so it is written here and before the closing delimiter rather
            // than after each body.
            body += kCRLF;
        }
        first = false;
        body += "--" + boundary + kCRLF;
        body += "Content-Type: application/http";
        body += kCRLF;
        body += kCRLF;
        body += toUpperCopy(request->getHTTPMethod()) + " " + request->getUrl();
        for (const auto& [name, value] : request->getHeaders()) {
            body += kCRLF + name + ": " + value;
        }
        body += kCRLF;
        body += kCRLF;
        body += request->body();
    }
    body += kCRLF;
    body += "--" + boundary + "--" + kCRLF;
    return body;
}

// Reads a status line and headers up to an empty line and takes the rest as the body; the first
// line that breaks the form gives null. The headers stay views into `text` until the whole head
// has been accepted.
std::shared_ptr<EnhancedHTTPResponse> parseEnhancedHTTPResponse(const std::string& text) {
    const std::string_view reply(text);
    std::size_t next = 0;
    const std::string_view statusLine = nextLine(reply, 0, next);
    // "HTTP/1.<minor> <3 digits>[ <reason>]"
    if (next == std::string_view::npos || statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." ||
        statusLine[7] < '0' || statusLine[7] > '9' || statusLine[8] != ' ') {
        return nullptr;
    }
    int32_t status = 0;
    // The length test above makes these three places readable; "200" builds up as 2, 20, 200.
    for (std::size_t i = 9; i < 12; ++i) {
        if (statusLine[i] < '0' || statusLine[i] > '9') {
            return nullptr;
        }
        status = status * 10 + (statusLine[i] - '0');
    }
    if (statusLine.size() > 12 && statusLine[12] != ' ') {
        return nullptr;
    }

    std::vector<std::pair<std::string_view, std::string_view>> headers;
    for (;;) {
        const std::size_t at = next;
        const std::string_view line = nextLine(reply, at, next);
        // A reply that stops before the empty line is cut short, so it is refused even if the
        // headers so far are whole.
        if (next == std::string_view::npos) {
            return nullptr;
        }
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos || headers.size() == kMaxReplyHeaders) {
            return nullptr;
        }
        const std::string_view name = line.substr(0, colon);
        for (char c : name) {
            if (!isTokenChar(c)) {
                return nullptr;
            }
        }
        headers.emplace_back(name, trimBlanks(line.substr(colon + 1)));
    }

    std::string body(reply.substr(next));
    // The length is that of the bytes present, not of a Content-Length header, and is read before
    // the body is moved away.
    const uint64_t length = body.size();
    auto response = std::make_shared<EnhancedHTTPResponse>(status, std::move(body), length);
    for (const auto& [name, value] : headers) {
        response->setHeader(std::string(name), std::string(value));
    }
    return response;
}

} // namespace OrvexMox
