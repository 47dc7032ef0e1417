#pragma once

// What the platform transports under HTTPSession share: time-outs, the error each kind of transport
// failure becomes, response-header parsing, and the checks on what goes on the wire.

#include "OrvexMox/HTTPResponse.h"
#include "OrvexMox/HTTPSession.h"
#include "OrvexMox/Optional.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace OrvexMox {

class Error;
class HTTPRequest;

// Bodies go out and come in pieces of at most this many bytes.
constexpr std::size_t kHTTPTransferPieceSize = 16384;

// How long a transfer may wait for each step; zero means no limit. The defaults are those the
// platform transport uses when nothing is said.
struct HTTPTransferTimeouts {
    std::chrono::milliseconds resolve{0};
    std::chrono::milliseconds connect{60000};
    std::chrono::milliseconds send{30000};
    std::chrono::milliseconds receive{30000};
    // The whole exchange, from the start to the last byte, redirects included. A body that trickles in
    // never trips the receive limit; this ends it. Far above what a long poll is held (below the
    // receive limit) and what the largest answers take to arrive.
    std::chrono::milliseconds wholeExchange{300000};
};

// The most bytes of a decoded body that an exchange holds in memory; a download file or a data
// handler takes any size. The largest answer, a list of 10,000 elements, is about 10 MB.
constexpr uint64_t kDefaultMaxBodyInMemory = uint64_t{128} * 1024 * 1024;

// Why an exchange ended without a response. `TimeoutBeforeSending` is a time-out that came before the
// transport began to send the request (no connection was made in time), so the service saw nothing of it.
enum class HTTPTransportFailure {
    Timeout,
    TimeoutBeforeSending,
    ConnectionLost,
    NameNotResolved,
    Cancelled,
    Other
};

// The MoxError of the failure (76 "Timeout", 77 "Connection lost", 81 "Cannot resolve domain",
// 39 "Operation was canceled", 47 "Unexpected http response") over an HTTPError of the request.
std::shared_ptr<Error> makeHTTPTransportError(HTTPTransportFailure failure,
                                              const std::shared_ptr<HTTPRequest>& request,
                                              const std::shared_ptr<Error>& underlying);

// Error 77 "Connection lost" for an answer whose framing does not hold: a body that ends before its
// length or its last chunk, or lengths that differ. `what` says which; it never holds body bytes.
std::shared_ptr<Error> makeHTTPFramingError(const std::shared_ptr<HTTPRequest>& request,
                                            const std::string& what);
// Error 47 "Unexpected http response" for a redirect to a scheme other than http and https.
std::shared_ptr<Error> makeRedirectRefusedError(const std::shared_ptr<HTTPRequest>& request);

// Whether the error is a transport's time-out from before any of the request was sent: sending the
// request again cannot make the service do twice what it asks.
bool isTimeoutBeforeSending(const std::shared_ptr<Error>& error);

// Adds one "name: value" header line: the name lower-cased, the value trimmed, a repeated name
// getting "," and the new value appended. Lines without ':' (the status line) are skipped.
void addResponseHeaderLine(HTTPHeaders& headers, std::string_view line);
// Every line of a raw header block, lines ending at CR or LF.
HTTPHeaders parseRawResponseHeaders(std::string_view text);

// The Content-Length value when it is a plain decimal number that fits 64 bits, else `fallback`.
uint64_t contentLengthOr(const Optional<std::string>& headerValue, uint64_t fallback);

// A header that can go on the wire as one line: a non-empty name without ':' and neither name nor
// value holding CR, LF or NUL; both well-formed UTF-8, which every transport can convert.
bool isAcceptableRequestHeader(const std::string& name, const std::string& value);

// Whether a redirect from `from` to `to` (both absolute URLs) stays with the same scheme, host and
// port, so that the session's own headers may follow it.
bool isSameOrigin(const std::string& from, const std::string& to);

// Whether the absolute URL is one the transports take: http or https, in any case.
bool isHTTPOrHTTPSURL(const std::string& url);

// What makes the end of the body unknown, or nothing when the length holds or there is none: a
// Content-Length that is not a decimal number, repeated ones (joined by ",") that differ, or one
// beside a Transfer-Encoding. The text names the fault; it never holds header values.
const char* contentLengthFault(const HTTPHeaders& headers);

// Both transports follow redirects by the same rules: these statuses, at most this many hops, each
// hop sent once.
constexpr int kHTTPMaxRedirects = 10;
bool isFollowedRedirect(long status);
// The method a redirect with `status` asks for: a GET after 303 (a HEAD stays one) and after 301 or
// 302 to a POST; otherwise the same method, sent again with its body.
std::string methodAfterRedirect(long status, const std::string& method);

// The session of this platform's transport with explicit time-outs and body cap.
#ifdef _WIN32
std::shared_ptr<HTTPSession> createWin32HTTPSession(const std::string& url, const std::string& second,
                                                    const std::string& agent,
                                                    const HTTPTransferTimeouts& timeouts,
                                                    uint64_t maxBodyInMemory = kDefaultMaxBodyInMemory);
#else
std::shared_ptr<HTTPSession> createCurlHTTPSession(const std::string& url, const std::string& agent,
                                                   const HTTPTransferTimeouts& timeouts,
                                                   uint64_t maxBodyInMemory = kDefaultMaxBodyInMemory);
#endif

} // namespace OrvexMox
