/*
 * Builds request records, turns their library-relative paths into service paths and makes the
 * tasks that fail them. The factories fix the method and leave what it does not use empty.
 * resolveRequestPath rewrites a record's path in place and must run once per request, since a
 * second run would put the prefix in front again. encodedPathSegment is what keeps an id within
 * its own segment; the join functions encode nothing themselves.
 */
#include "http/HTTPRequestData.h"

#include <OrvexMox/PercentEncoder.h>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

constexpr char kLibrariesSegment[] = "libraries";

// The characters that pass unencoded: the unreserved ones and "$". "%" is not among them, so an id
// that is already encoded gets encoded a second time.
constexpr OrvexMox::PercentEncoder kBackReferenceSegmentEncoder{
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~$"};

} // namespace

std::string encodedPathSegment(const std::string& id, bool keepBackReferences) {
    // "." and ".." are unreserved, yet as segments they would walk the path.
    if (id == ".") {
        return "%2E";
    }
    if (id == "..") {
        return "%2E%2E";
    }
    // "$0.id" stays as it is with `keepBackReferences` and becomes "%240.id" without it, which the
    // service could not read as a back-reference.
    return keepBackReferences ? kBackReferenceSegmentEncoder.encode(id)
                              : OrvexMox::kUnreservedEncoder.encode(id);
}

HTTPRequestData::HTTPRequestData(HTTPMethod method, std::string path, std::string body, Handler handler,
                                 std::shared_ptr<OrvexMox::Error> error)
    : mMethod(method)
    , mPath(std::move(path))
    , mBody(std::move(body))
    , mHandler(std::move(handler))
    , mError(std::move(error)) {}

void HTTPRequestData::observe(std::function<void(const RapidJsonOrError&)> observer) {
    // The old handler moves into the new one, so repeated calls nest: the observer attached first
    // hears the answer first. `observer` is called unchecked and must not be empty.
    mHandler = [own = std::move(mHandler), observer = std::move(observer)](RapidJsonOrError answer) {
        // Copied beforehand because the handler receives the answer by move. If the handler
        // throws, the observer hears nothing.
        const RapidJsonOrError seen = answer;
        if (own) {
            own(std::move(answer));
        }
        observer(seen);
    };
}

std::shared_ptr<HTTPRequestData> HTTPRequestData::makeGet(std::string path, Handler handler) {
    return std::make_shared<HTTPRequestData>(HTTPMethod::Get, std::move(path), std::string(),
                                             std::move(handler), nullptr);
}

std::shared_ptr<HTTPRequestData> HTTPRequestData::makeDelete(std::string path, Handler handler) {
    return std::make_shared<HTTPRequestData>(HTTPMethod::Delete, std::move(path), std::string(),
                                             std::move(handler), nullptr);
}

std::shared_ptr<HTTPRequestData> HTTPRequestData::makePost(std::string path, std::string body,
                                                           Handler handler) {
    return std::make_shared<HTTPRequestData>(HTTPMethod::Post, std::move(path), std::move(body),
                                             std::move(handler), nullptr);
}

std::shared_ptr<HTTPRequestData> HTTPRequestData::makePut(std::string path, std::string body,
                                                          Handler handler) {
    return std::make_shared<HTTPRequestData>(HTTPMethod::Put, std::move(path), std::move(body),
                                             std::move(handler), nullptr);
}

std::shared_ptr<HTTPRequestData> HTTPRequestData::makePatch(std::string path, std::string body,
                                                            Handler handler) {
    return std::make_shared<HTTPRequestData>(HTTPMethod::Patch, std::move(path), std::move(body),
                                             std::move(handler), nullptr);
}

// `error` may be null; getTask then falls back to the error it was given itself.
std::shared_ptr<HTTPRequestData> HTTPRequestData::makeErrorOnly(Handler handler,
                                                                std::shared_ptr<OrvexMox::Error> error) {
    return std::make_shared<HTTPRequestData>(HTTPMethod::ErrorOnly, std::string(), std::string(),
                                             std::move(handler), std::move(error));
}

std::string methodText(HTTPMethod method) {
    switch (method) {
    case HTTPMethod::Post:
        return "POST";
    case HTTPMethod::Put:
        return "PUT";
    case HTTPMethod::Delete:
        return "DELETE";
    case HTTPMethod::Patch:
        return "PATCH";
    default:
        return "GET";
    }
}

std::string joinPathSegments(const std::string& first, const std::string& id) {
    return "/" + first + "/" + id;
}

std::string joinPathSegments(const std::string& first, const std::string& id, const std::string& path) {
    return joinPathSegments(first, id) + "/" + path;
}

void resolveRequestPath(HTTPRequestData& request, std::string libraryId) {
    // A reference into the record, so the assignments below change the request itself.
    std::string& path = request.path();
    const std::string id = encodedPathSegment(libraryId);
    // For the library id "L1", an empty path gives "/libraries/L1", "?x=1" gives
    // "/libraries/L1?x=1" and "nodes" gives "/libraries/L1/nodes". The slash is added only in the
    // last case, so a query attaches directly to the library.
    if (path.empty()) {
        path = joinPathSegments(kLibrariesSegment, id);
    } else if (path.front() == '/' || path.front() == '?') {
        path = joinPathSegments(kLibrariesSegment, id) + path;
    } else {
        path = joinPathSegments(kLibrariesSegment, id, path);
    }
}

std::string pathWithoutLeadingSlash(const std::string& path) {
    // Takes off one slash only: "//a" becomes "/a".
    if (!path.empty() && path.front() == '/') {
        return path.substr(1);
    }
    return path;
}

std::function<void()> getTask(std::shared_ptr<HTTPRequestData> request,
                              std::shared_ptr<OrvexMox::Error> error) {
    // The task keeps the request alive and reads its handler when it runs, so an observer attached
    // in the meantime is included. Nothing here stops a second run from calling the handler again,
    // so run it once.
    return [request = std::move(request), error = std::move(error)] {
        auto reported = request->error();
        if (!reported) {
            reported = error ? error : predefinedError(kErrorNone);
        }
        if (auto handler = request->handler()) {
            handler(RapidJsonOrError(RapidJsonOrErrorImpl::fromError(reported)));
        }
    };
}

} // namespace _orvexLumoLib
