#pragma once

// What every kind of HTTP session shares: the process-wide session factory, URL splitting and
// RFC 3986 reference resolution, the https test, ASCII case copies, and response bodies as JSON.

#include "OrvexMox/HTTPSession.h"
#include "OrvexMox/JSONValue.h"
#include "OrvexMox/Optional.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace OrvexMox {

class EnhancedHTTPSession;
class Error;
class HTTPResponse;

// One URL text split into five consecutive components by their end positions. Every component
// carries its delimiter (the scheme its ':', the authority its "//", the query its '?', the fragment
// its '#'), so an empty component is an absent one.
struct ParsedURL {
    ParsedURL() = default;
    explicit ParsedURL(std::string urlText);

    std::string scheme() const { return component(0, schemeEnd); }
    std::string authority() const { return component(schemeEnd, authorityEnd); }
    std::string path() const { return component(authorityEnd, pathEnd); }
    std::string query() const { return component(pathEnd, queryEnd); }
    std::string fragment() const { return component(queryEnd, end); }

    std::string text;
    std::size_t schemeEnd = 0;
    std::size_t authorityEnd = 0;
    std::size_t pathEnd = 0;
    std::size_t queryEnd = 0;
    std::size_t end = 0;

private:
    std::string component(std::size_t from, std::size_t to) const;
};

// Never fails: a text that matches no rule gives empty components. A scheme is a letter followed by
// letters and digits up to ':' (no '+', '-' or '.').
ParsedURL parseURL(std::string text);
// RFC 3986 section 5.2.2, a component counting as defined when it is not empty.
ParsedURL resolveURL(const ParsedURL& base, const ParsedURL& reference);
// RFC 3986 section 5.2.3.
std::string mergeURLPaths(const ParsedURL& base, const std::string& referencePath);
// RFC 3986 section 5.2.4.
std::string removeDotSegments(const std::string& path);
// The scheme, in any case, is "https:".
bool isHTTPS(const ParsedURL& url);

std::string toLowerASCII(std::string text);
std::string toUpperCopy(std::string text);

// The response body as a JSON object. An empty body gives an empty object and MoxError 51 "Response
// body is empty"; a body that does not parse, or is not an object, gives no object and MoxError 50
// "Response cannot be parsed as JSON" (over the parser's error, when there is one). Never throws.
Optional<JSONObject> responseBodyAsJSON(const std::shared_ptr<HTTPResponse>& response,
                                        std::shared_ptr<Error>* error);

// The same for a JSON value of any type; an empty body gives no value and MoxError 51.
Optional<JSONValue> responseBodyAsJSONValue(const std::shared_ptr<HTTPResponse>& response,
                                            std::shared_ptr<Error>* error);

// Writes the object as compact JSON text and makes it the request's body.
void setJSONData(const std::shared_ptr<HTTPRequest>& request, const JSONObject& object,
                 const Optional<std::string>& contentType);

class SequentialTransferContext;

// Follows an answer that announces an asynchronous job: polls the job's address (the response's
// "location" header when `useLocationHeader` is set, else the "href" member of its JSON body) on an
// enhanced session over `session`, resolved against the first request's address. The first wait is
// the answer's "Retry-After". The completion runs once with the job's result, or with error 47
// "Invalid JSON returned by server" when no address is found. Cancel through the returned handle.
std::shared_ptr<SequentialTransferContext>
followAsyncJobResponse(const std::shared_ptr<HTTPRequest>& firstRequest,
                       const std::shared_ptr<HTTPResponse>& response,
                       const std::shared_ptr<HTTPSession>& session, bool useLocationHeader,
                       const HTTPHeaders& firstRequestHeaders, const HTTPCompletionHandler& completion);

// Makes a session from the base address, a text the platform session ignores, and the user agent.
// An empty result means that no session could be made.
using HTTPSessionFactory = std::function<std::shared_ptr<HTTPSession>(
    const std::string& baseURL, const std::string& second, const std::string& userAgent)>;

// Calls the process-wide factory; std::bad_function_call when none is installed.
std::shared_ptr<HTTPSession> createHTTPSession(const std::string& baseURL, const std::string& second,
                                               const std::string& userAgent);
// Replaces the process-wide factory (the platform's session by default); returns the previous one.
HTTPSessionFactory setHTTPSessionFactory(HTTPSessionFactory factory);

// An enhanced session with the library's default options over a session of createHTTPSession.
std::shared_ptr<EnhancedHTTPSession> createEnhancedHTTPSession(const std::string& baseURL,
                                                               const std::string& second,
                                                               const std::string& userAgent);

} // namespace OrvexMox
