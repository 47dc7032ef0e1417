#include "element/NodeRequests.h"

#include "element/JsonBodyWriters.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"

#include <OrvexMox/PercentEncoder.h>
#include <sstream>

namespace _orvexLumoLib {

namespace {

constexpr OrvexMox::PercentEncoder kIdSegmentEncoder{
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~$"};

std::string idSegment(const std::string& id) {
    // "." and ".." are unreserved, yet as segments they would walk the path.
    if (id == ".") {
        return "%2E";
    }
    if (id == "..") {
        return "%2E%2E";
    }
    return kIdSegmentEncoder.encode(id);
}

} // namespace

std::string nodeResourcePath(const char* collection, const std::string& id) {
    return joinPathSegments(collection, idSegment(id));
}

void queueLibraryRequest(LibraryInternal& library, std::shared_ptr<HTTPRequestData> request) {
    library.self()->_requestQueue()->addRequest(std::move(request), true);
}

std::string oneStringMemberBody(const char* key, const std::string& value) {
    std::ostringstream body;
    body << '{';
    writeJsonStringMember(body, key, value, true);
    body << '}';
    return body.str();
}

} // namespace _orvexLumoLib
