/*
 * Splits, resolves and compares URL text, creates sessions through a replaceable factory, and
 * reads response bodies as JSON. These parts meet in followAsyncJobResponse, which takes a job
 * address from a reply, resolves it against the first request's URL and hands a polling request to
 * an enhanced session. The factory is the one piece of shared mutable state and is reached under
 * its mutex. URL pieces keep their delimiters, so joining them in order gives the text back.
 */
#include "OrvexMox/HTTPSessionCommons.h"

#include "EnhancedHTTPSession_private.h"
#include "HTTPTransport.h"
#include "OrvexMox/EnhancedHTTPSession.h"
#include "OrvexMox/Error.h"
#include "OrvexMox/HTTPResponse.h"
#include "OrvexMox/JSONSerialization.h"
#include "OrvexMox/JSONValueImpl.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/SequentialTransferContext.h"
#include "PlatformHTTPSession.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace OrvexMox {

namespace {

bool isASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isASCIIDigit(char c) {
    return c >= '0' && c <= '9';
}

// Returns the text's size instead of npos when nothing is found, so the result can be used
// directly as the end of a URL piece.
std::size_t findFirstOf(const std::string& text, std::size_t from, const char* set) {
    const std::size_t found = text.find_first_of(set, from);
    return found == std::string::npos ? text.size() : found;
}

// A function-local static is built on first use, and that is thread-safe, so the factory can also
// be used while other static objects are being set up.
std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold factoryMutex() for as long as they use the returned reference.
HTTPSessionFactory& factorySlot() {
    static HTTPSessionFactory factory = &createPlatformHTTPSession;
    return factory;
}

} // namespace

// Delegates to parseURL, which starts from a default-constructed ParsedURL, so the two do not call
// each other endlessly.
ParsedURL::ParsedURL(std::string urlText)
    : ParsedURL(parseURL(std::move(urlText))) {}

// Both ends are clamped to the text, and an empty or reversed range gives an empty string, so
// std::string::substr cannot throw here.
std::string ParsedURL::component(std::size_t from, std::size_t to) const {
    from = std::min(from, text.size());
    to = std::min(to, text.size());
    return from < to ? text.substr(from, to - from) : std::string();
}

ParsedURL parseURL(std::string text) {
    ParsedURL url;
    url.text = std::move(text);
    const std::string& t = url.text;
    std::size_t p = 0;

    if (!t.empty() && isASCIILetter(t[0])) {
        std::size_t i = 1;
        while (i < t.size() && (isASCIILetter(t[i]) || isASCIIDigit(t[i]))) {
            ++i;
        }
        // Without the colon the letters belong to the path, so p stays 0 and the scheme is empty.
        if (i < t.size() && t[i] == ':') {
            p = i + 1;
        }
    }
    url.schemeEnd = p;

    if (t.compare(p, 2, "//") == 0) {
        p = findFirstOf(t, p + 2, "/?#");
    }
    url.authorityEnd = p;

    p = findFirstOf(t, p, "?#");
    url.pathEnd = p;

    p = findFirstOf(t, p, "#");
    url.queryEnd = p;
    url.end = t.size();
    return url;
}

// Walks the path with the index at and collects segments that carry their leading slash.
// "/a/b/../c" pushes "/a" and "/b", drops "/b" at "/../", then pushes "/c", which gives "/a/c". A
// ".." with nothing left to drop is ignored, so the result never climbs above the start.
std::string removeDotSegments(const std::string& path) {
    std::vector<std::string> output;
    std::string input = path;
    std::size_t at = 0;
    auto rest = [&](const char* prefix) {
        return input.compare(at, std::char_traits<char>::length(prefix), prefix) == 0;
    };
    auto restIs = [&](const char* whole) { return input.compare(at, std::string::npos, whole) == 0; };

    while (at < input.size()) {
        if (rest("../")) {
            at += 3;
        } else if (rest("./")) {
            at += 2;
        } else if (rest("/./")) {
            // Skips two characters of the three, since the second slash has to start the next
            // segment.
            at += 2;
        } else if (restIs("/.")) {
            // A closing "/." or "/.." leaves a slash behind, so "/a/.." becomes "/" and still
            // names a folder.
            input.replace(at, 2, "/");
        } else if (rest("/../")) {
            at += 3;
            if (!output.empty()) {
                output.pop_back();
            }
        } else if (restIs("/..")) {
            input.replace(at, 3, "/");
            if (!output.empty()) {
                output.pop_back();
            }
        } else if (restIs(".") || restIs("..")) {
            at = input.size();
        } else {
            // The search starts after a leading slash; otherwise it would find that same slash,
            // the segment would be empty and the loop would not advance.
            const std::size_t segmentEnd = input.find('/', input[at] == '/' ? at + 1 : at);
            const std::size_t stop = segmentEnd == std::string::npos ? input.size() : segmentEnd;
            output.emplace_back(input, at, stop - at);
            at = stop;
        }
    }

    std::string joined;
    for (const auto& segment : output) {
        joined += segment;
    }
    return joined;
}

// Replaces what follows the last slash of the base path: "/a/b" with "c" gives "/a/c". A base with
// an authority but no path gets a slash, so that the host and the reference do not run together.
std::string mergeURLPaths(const ParsedURL& base, const std::string& referencePath) {
    const std::string basePath = base.path();
    if (!base.authority().empty() && basePath.empty()) {
        return "/" + referencePath;
    }
    const std::size_t lastSlash = basePath.rfind('/');
    if (lastSlash == std::string::npos) {
        return referencePath;
    }
    return basePath.substr(0, lastSlash + 1) + referencePath;
}

ParsedURL resolveURL(const ParsedURL& base, const ParsedURL& reference) {
    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;

    const std::string referencePath = reference.path();
    if (!reference.scheme().empty()) {
        scheme = reference.scheme();
        authority = reference.authority();
        path = removeDotSegments(referencePath);
        query = reference.query();
    } else {
        scheme = base.scheme();
        if (!reference.authority().empty()) {
            authority = reference.authority();
            path = removeDotSegments(referencePath);
            query = reference.query();
        } else if (referencePath.empty()) {
            // A reference without a path stays on the base's path, and it keeps the base's query
            // unless it brings its own.
            authority = base.authority();
            path = base.path();
            query = reference.query().empty() ? base.query() : reference.query();
        } else {
            authority = base.authority();
            path = removeDotSegments(referencePath.front() == '/' ? referencePath
                                                                  : mergeURLPaths(base, referencePath));
            query = reference.query();
        }
    }

    std::string joined;
    joined.reserve(scheme.size() + authority.size() + path.size() + query.size() +
                   (reference.end - reference.queryEnd));
    joined += scheme;
    joined += authority;
    joined += path;
    joined += query;
    joined += reference.fragment();
    // Parsed again because the offsets of the two inputs do not fit the joined text.
    return parseURL(std::move(joined));
}

bool isHTTPS(const ParsedURL& url) {
    return toLowerASCII(url.scheme()) == "https:";
}

// Works on ASCII letters alone and ignores the locale, so bytes of UTF-8 characters pass through
// unchanged.
std::string toLowerASCII(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string toUpperCopy(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::shared_ptr<HTTPSession> createHTTPSession(const std::string& baseURL, const std::string& second,
                                               const std::string& userAgent) {
    // The factory is copied under the lock and called after its release. The mutex is not
    // recursive, so a factory that itself creates a session or sets the factory would otherwise
    // deadlock.
    HTTPSessionFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        factory = factorySlot();
    }
    return factory(baseURL, second, userAgent);
}

// Returns the factory that was in place before, so a caller can put it back later.
HTTPSessionFactory setHTTPSessionFactory(HTTPSessionFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex());
    std::swap(factorySlot(), factory);
    return factory;
}

std::shared_ptr<EnhancedHTTPSession> createEnhancedHTTPSession(const std::string& baseURL,
                                                               const std::string& second,
                                                               const std::string& userAgent) {
    return makeEnhancedHTTPSessionForURL(baseURL, second, userAgent, EnhancedHTTPSessionOptions::defaults());
}

// ---------------------------------------------------------------------------------------------------
// Response bodies as JSON.

namespace {

using ValueType = JSONValue::ValueType;

struct ParsedBody {
    std::shared_ptr<JSONValueImpl> root;
    std::shared_ptr<Error> error;
    bool empty = false;
};

// A null response is read as an empty body. The empty flag comes from the parser's error code, not
// from the length of the text.
ParsedBody parseBody(const std::shared_ptr<HTTPResponse>& response) {
    ParsedBody body;
    const std::string text = response ? response->getData() : std::string();
    body.root = parseJSONString(text, &body.error);
    body.empty = isMoxErrorWithCode(body.error, kMoxErrorEmptyInput);
    return body;
}

void setEmptyBodyError(std::shared_ptr<Error>* error, const ParsedBody& body) {
    setMoxError(error, kMoxErrorEmptyInput, "Response body is empty", body.error);
}

void setUnparseableBodyError(std::shared_ptr<Error>* error, const ParsedBody& body) {
    setMoxError(error, kMoxErrorJSONParseFailed, "Response cannot be parsed as JSON", body.error);
}

} // namespace

// An empty body gives a valid, empty object and also sets the error, so a caller that must tell it
// from a real "{}" has to look at the error too. Valid JSON that is not an object, such as an
// array, gives an invalid result.
Optional<JSONObject> responseBodyAsJSON(const std::shared_ptr<HTTPResponse>& response,
                                        std::shared_ptr<Error>* error) {
    const ParsedBody body = parseBody(response);
    // The type check has to come before the cast, because static_pointer_cast does not verify the
    // node's type.
    if (body.root && !body.error && body.root->valueType() == ValueType::Object)
        return JSONObject(std::static_pointer_cast<JSONObjectImpl>(body.root));
    if (body.empty) {
        setEmptyBodyError(error, body);
        return JSONObject();
    }
    setUnparseableBodyError(error, body);
    return Optional<JSONObject>();
}

// Accepts a root of any JSON type. In contrast to responseBodyAsJSON, an empty body gives an
// invalid result here.
Optional<JSONValue> responseBodyAsJSONValue(const std::shared_ptr<HTTPResponse>& response,
                                            std::shared_ptr<Error>* error) {
    const ParsedBody body = parseBody(response);
    if (body.root && !body.error)
        return JSONValue::sharingNode(body.root);
    if (body.empty)
        setEmptyBodyError(error, body);
    else
        setUnparseableBodyError(error, body);
    return Optional<JSONValue>();
}

Optional<std::string> HTTPError::errorTypeFromBody() const {
    if (!response())
        return Optional<std::string>();
    const auto body = responseBodyAsJSON(response(), nullptr);
    if (!body.isValid())
        return Optional<std::string>();
    return body.value().stringValueForKey("type");
}

// ---------------------------------------------------------------------------------------------------
// Request bodies and asynchronous jobs.

void setJSONData(const std::shared_ptr<HTTPRequest>& request, const JSONObject& object,
                 const Optional<std::string>& contentType) {
    request->setData(serializeJSON(object.impl()), contentType);
}

// The job address comes from the "location" header or from "href" in the JSON body, as
// useLocationHeader says. On a refusal the completion runs before this function returns, and the
// returned sequence has no poll started on it. Callers must be ready for that early call.
std::shared_ptr<SequentialTransferContext>
followAsyncJobResponse(const std::shared_ptr<HTTPRequest>& firstRequest,
                       const std::shared_ptr<HTTPResponse>& response,
                       const std::shared_ptr<HTTPSession>& session, bool useLocationHeader,
                       const HTTPHeaders& firstRequestHeaders, const HTTPCompletionHandler& completion) {
    auto sequence = SequentialTransferContext::create();
    Optional<std::string> address;
    if (response && useLocationHeader) {
        address = response->getHeader("location");
    } else if (response) {
        const auto body = responseBodyAsJSON(response, nullptr);
        if (body.isValid()) {
            address = body.value().stringValueForKey("href");
        }
    }
    if (!address.isValid() || address.value().empty()) {
        completion(response, makeMoxError(kMoxErrorHTTPFailed, "Invalid JSON returned by server",
                                          makeHTTPError(firstRequest, response)));
        return sequence;
    }

    const ParsedURL base = parseURL(firstRequest ? firstRequest->getUrl() : std::string());
    const std::string jobURL = resolveURL(base, parseURL(address.value())).text;
    // The poll goes out with the session's default headers, the service token among them: an address
    // on another host would hand that token to whoever the reply names.
    if (!isSameOrigin(base.text, jobURL)) {
        MOX_LOG("mox.http", MOX_LOG_LEVEL_ERROR, "asynchronous job address on another host refused");
        completion(response, makeMoxError(kMoxErrorHTTPFailed, "Invalid JSON returned by server",
                                          makeHTTPError(firstRequest, response)));
        return sequence;
    }
    auto enhanced = std::static_pointer_cast<EnhancedHTTPSessionImpl>(
        makeEnhancedHTTPSession(session, base.text, EnhancedHTTPSessionOptions::defaults()));
    auto record = makeHTTPRequestData(enhanced, "GET", jobURL);
    if (const auto recordId = firstRequestHeaders.find("x-record-id");
        recordId != firstRequestHeaders.end()) {
        record->setHeader("x-record-id", recordId->second);
    }
    // The response cannot be null here, since an address is found only when there is one. A
    // missing Retry-After, or one that yields no integer, gives a first delay of 0.
    const auto retryAfter = response->getHeader("Retry-After");
    const auto seconds = retryAfter.isValid() ? leadingInteger(retryAfter.value()) : Optional<int64_t>();
    enhanced->setFirstPollDelay(*record, seconds.isValid() ? seconds.value() : 0);
    enhanced->pollForAsyncResponse(sequence, record, useLocationHeader, completion);
    return sequence;
}

} // namespace OrvexMox
