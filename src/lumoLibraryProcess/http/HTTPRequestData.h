#pragma once

// A library's queued back-end request: a method, a path relative to the library, an optional JSON
// body and the handler of the service's reply; and what the request queues share about them.

#include "json/RapidJsonOrError.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace OrvexMox {
class Error;
}

namespace _orvexLumoLib {

enum class HTTPMethod : uint32_t {
    Get = 0,
    Post = 1,
    Put = 2,
    Delete = 3,
    Patch = 4,
    // Never sent: its handler receives the record's own error when its turn comes.
    ErrorOnly = 5,
};

class HTTPRequestData : public std::enable_shared_from_this<HTTPRequestData> {
public:
    // Receives the parsed reply or an error, exactly once.
    using Handler = std::function<void(RapidJsonOrError)>;

    static std::shared_ptr<HTTPRequestData> makeGet(std::string path, Handler handler);
    static std::shared_ptr<HTTPRequestData> makeDelete(std::string path, Handler handler);
    static std::shared_ptr<HTTPRequestData> makePost(std::string path, std::string body, Handler handler);
    static std::shared_ptr<HTTPRequestData> makePut(std::string path, std::string body, Handler handler);
    static std::shared_ptr<HTTPRequestData> makePatch(std::string path, std::string body, Handler handler);
    static std::shared_ptr<HTTPRequestData> makeErrorOnly(Handler handler,
                                                          std::shared_ptr<OrvexMox::Error> error);

    HTTPMethod method() const { return mMethod; }
    // Relative to the library as made; a simple queue rewrites it into the service path.
    std::string& path() { return mPath; }
    const std::string& body() const { return mBody; }
    // Before the request is sent only.
    void setBody(std::string body) { mBody = std::move(body); }
    Handler handler() const { return mHandler; }
    // `observer` hears the answer after the handler has taken it. Before the request is sent only.
    void observe(std::function<void(const RapidJsonOrError&)> observer);
    std::shared_ptr<OrvexMox::Error> error() const { return mError; }

    HTTPRequestData(HTTPMethod method, std::string path, std::string body, Handler handler,
                    std::shared_ptr<OrvexMox::Error> error);

private:
    HTTPMethod mMethod;
    std::string mPath;
    std::string mBody;
    Handler mHandler;
    std::shared_ptr<OrvexMox::Error> mError;
};

// "POST", "PUT", "DELETE", "PATCH"; "GET" for every other value.
std::string methodText(HTTPMethod method);

// The path becomes "/libraries/<id>" followed by the path ("" and paths beginning with "/" or "?"
// as they are, others behind a "/"). The id is percent-encoded as one path segment, so that no id
// can reach another resource or add a query.
void resolveRequestPath(HTTPRequestData& request, std::string libraryId);

// `id` as one path segment: percent-encoded but for the unreserved characters (and "$", which a batch's
// back-reference ids such as "$0.id" carry, when `keepBackReferences`), with "." and ".." encoded too, so
// that no id can walk the path, reach another resource or add a query.
std::string encodedPathSegment(const std::string& id, bool keepBackReferences = false);

// "/" + first + "/" + id [+ "/" + path], the segments as they stand.
std::string joinPathSegments(const std::string& first, const std::string& id);
std::string joinPathSegments(const std::string& first, const std::string& id, const std::string& path);

std::string pathWithoutLeadingSlash(const std::string& path);

// A task that fails the request: its handler gets the record's own error, else `error`, else the
// shared error of code 0.
std::function<void()> getTask(std::shared_ptr<HTTPRequestData> request,
                              std::shared_ptr<OrvexMox::Error> error);

} // namespace _orvexLumoLib
