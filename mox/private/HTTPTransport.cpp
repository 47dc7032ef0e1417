/*
 * Holds rules that HTTP transports can share: turning failures into errors, collecting response
 * headers, checking message framing, comparing origins and choosing the method after a redirect.
 * Header lines are stored under lower-case names with repeated values joined by commas, and
 * contentLengthFault relies on both when it looks for conflicting lengths. The functions keep no
 * state between calls.
 */
#include "HTTPTransport.h"

#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/TextConversion.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace OrvexMox {

namespace {

// The whole text as one unsigned decimal number that fits 64 bits; nothing for any other text.
std::optional<uint64_t> decimalLength(std::string_view text) {
    uint64_t length = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), length);
    // from_chars stops at the first character that is not a digit, so the end is compared as well:
    // "12a" is refused. A value over 64 bits sets the failure, and a sign or a leading blank is
    // not accepted.
    if (text.empty() || failure != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return length;
}

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// The detail that marks a time-out from before the request was sent; errors from anywhere else lack it.
constexpr char kTransportDetail[] = "OrvexMox.transport";
constexpr char kRequestSentKey[] = "requestSent";

// Text made of blanks alone gives an empty view; the early return keeps npos out of the length
// arithmetic.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool holdsLineBreakOrNul(const std::string& text) {
    // The length 3 is given explicitly because the NUL would otherwise end the literal and drop
    // out of the set.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// Scheme and host:port in lower case, the port filled in for http and https.
std::string originOf(const std::string& url) {
    const ParsedURL parsed = parseURL(url);
    const std::string scheme = toLowerASCII(parsed.scheme());
    std::string authority = parsed.authority();
    if (authority.rfind("//", 0) == 0) {
        authority.erase(0, 2);
    }
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    authority = toLowerASCII(authority);
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // In an IPv6 address such as "[::1]" the colons lie inside the brackets; only a colon after
    // the closing bracket starts a port.
    const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!hasPort) {
        authority += scheme == "https:" ? ":443" : scheme == "http:" ? ":80" : "";
    }
    return scheme + authority;
}

} // namespace

std::shared_ptr<Error> makeHTTPTransportError(HTTPTransportFailure failure,
                                              const std::shared_ptr<HTTPRequest>& request,
                                              const std::shared_ptr<Error>& underlying) {
    switch (failure) {
    case HTTPTransportFailure::Timeout:
        return makeMoxErrorWithHTTPError(kMoxErrorTimeout, request, nullptr, std::string("Timeout"),
                                         underlying);
    // Has the same code and text as a plain time-out, so callers that check the code treat both
    // alike. The added detail is what isTimeoutBeforeSending looks for.
    case HTTPTransportFailure::TimeoutBeforeSending: {
        auto error =
            makeMoxErrorWithHTTPError(kMoxErrorTimeout, request, nullptr, std::string("Timeout"), underlying);
        error->setDetail(kTransportDetail, {{kRequestSentKey, "no"}});
        return error;
    }
    case HTTPTransportFailure::ConnectionLost:
        return makeMoxErrorWithHTTPError(kMoxErrorConnectionLost, request, nullptr,
                                         std::string("Connection lost"), underlying);
    case HTTPTransportFailure::NameNotResolved:
        return makeMoxErrorWithHTTPError(kMoxErrorCannotResolveHost, request, nullptr,
                                         std::string("Cannot resolve domain"), underlying);
    case HTTPTransportFailure::Cancelled:
        return makeMoxErrorWithHTTPError(kMoxErrorCanceled, request, nullptr,
                                         std::string("Operation was canceled"), underlying);
    case HTTPTransportFailure::Other:
        break;
    }
    return makeMoxErrorWithHTTPError(kMoxErrorHTTPFailed, request, nullptr,
                                     std::string("Unexpected http response"), underlying);
}

// Broken framing is reported as a lost connection, with the exact cause in the underlying error.
std::shared_ptr<Error> makeHTTPFramingError(const std::shared_ptr<HTTPRequest>& request,
                                            const std::string& what) {
    return makeHTTPTransportError(
        HTTPTransportFailure::ConnectionLost, request,
        std::make_shared<BasePlatformError>(0, "The answer's framing is broken: " + what, nullptr));
}

std::shared_ptr<Error> makeRedirectRefusedError(const std::shared_ptr<HTTPRequest>& request) {
    return makeHTTPTransportError(
        HTTPTransportFailure::Other, request,
        std::make_shared<BasePlatformError>(
            0, "A redirect to a scheme other than http or https, or to no address, is not followed",
            nullptr));
}

// The code alone is not enough, because a time-out after sending shares it. A missing detail gives
// false, so the request then counts as possibly sent.
bool isTimeoutBeforeSending(const std::shared_ptr<Error>& error) {
    if (!error || error->domain() != kMoxErrorDomain || error->storedCode() != kMoxErrorTimeout) {
        return false;
    }
    const auto detail = error->detail(kTransportDetail);
    const auto sent = detail.find(kRequestSentKey);
    return sent != detail.end() && sent->second == "no";
}

// Repeated names are joined in order: "A: 1" and then "a: 2" are stored as "a" with "1,2". A line
// without a colon, such as a status line, is skipped.
void addResponseHeaderLine(HTTPHeaders& headers, std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    std::string name = toLowerASCII(std::string(line.substr(0, colon)));
    std::string_view value = line.substr(colon + 1);
    // Further colons right after the first are dropped too. When nothing else follows,
    // find_first_not_of gives npos, and the clamp to the size leaves an empty value.
    value.remove_prefix(std::min(value.find_first_not_of(':'), value.size()));
    value = trimmed(value);

    const auto [found, added] = headers.try_emplace(std::move(name), value);
    if (!added) {
        found->second.append(",").append(value);
    }
}

// CR, LF or any run of them separates lines, so blank lines add nothing and do not end the scan.
HTTPHeaders parseRawResponseHeaders(std::string_view text) {
    HTTPHeaders headers;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        if (end > 0) {
            addResponseHeaderLine(headers, text.substr(0, end));
        }
        text.remove_prefix(end);
        text.remove_prefix(std::min(text.find_first_not_of("\r\n"), text.size()));
    }
    return headers;
}

// A missing header gives the fallback, and so does a value that is not one whole number; joined
// repeats such as "5,5" fall under that.
uint64_t contentLengthOr(const Optional<std::string>& headerValue, uint64_t fallback) {
    if (!headerValue.isValid()) {
        return fallback;
    }
    return decimalLength(trimmed(headerValue.value())).value_or(fallback);
}

// A line break inside a name or value would start a new header line in the sent request, and a
// colon in the name would shift where the value begins.
bool isAcceptableRequestHeader(const std::string& name, const std::string& value) {
    return !name.empty() && name.find(':') == std::string::npos && !holdsLineBreakOrNul(name) &&
           !holdsLineBreakOrNul(value) && isWellFormedUtf8(name) && isWellFormedUtf8(value);
}

bool isSameOrigin(const std::string& from, const std::string& to) {
    return originOf(from) == originOf(to);
}

bool isHTTPOrHTTPSURL(const std::string& url) {
    const std::string scheme = toLowerASCII(parseURL(url).scheme());
    return scheme == "http:" || scheme == "https:";
}

// Returns null when the length is usable or absent, otherwise a string literal that the caller
// must not free. Names are looked up in lower case, as addResponseHeaderLine stores them.
const char* contentLengthFault(const HTTPHeaders& headers) {
    const auto found = headers.find("content-length");
    if (found == headers.end()) {
        return nullptr;
    }
    // Either may end the body: a message that gives both is read differently by different readers.
    if (headers.count("transfer-encoding") != 0) {
        return "both a Content-Length and a Transfer-Encoding";
    }
    const std::string_view joined = found->second;
    const std::string_view first = trimmed(joined.substr(0, joined.find(',')));
    if (!decimalLength(first)) {
        return "a Content-Length that is not a number";
    }
    // Compares the trimmed pieces as text, so "5, 5" passes but "05,5" does not. The test uses <=
    // so that the empty piece after a trailing comma is seen: "5," has size 2, start reaches 2,
    // and the empty piece differs from "5".
    for (std::size_t start = 0; start <= joined.size();) {
        const std::size_t comma = std::min(joined.find(',', start), joined.size());
        if (trimmed(joined.substr(start, comma - start)) != first) {
            return "Content-Length headers that differ";
        }
        start = comma + 1;
    }
    return nullptr;
}

// Other 3xx answers, such as 304, are left to the caller as ordinary responses.
bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A 303 turns PUT into GET but leaves HEAD alone; 301 and 302 change only POST; 307 and 308 keep
// the method. The comparison is case-sensitive, so the method must be in upper case.
std::string methodAfterRedirect(long status, const std::string& method) {
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        return "GET";
    }
    return method;
}

} // namespace OrvexMox
