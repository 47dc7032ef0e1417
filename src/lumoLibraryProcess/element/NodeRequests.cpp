/*
 * Builds the resource path and the one-member JSON body of a node's request, and passes finished
 * requests to the request queue of the owning library.
 */
#include "element/NodeRequests.h"

#include "element/JsonBodyWriters.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"

#include <sstream>

namespace _orvexLumoLib {

std::string nodeResourcePath(const char* collection, const std::string& id) {
    return joinPathSegments(collection, encodedPathSegment(id, true));
}

void queueLibraryRequest(LibraryInternal& library, std::shared_ptr<HTTPRequestData> request) {
    // The shared pointer is moved on, so this function keeps no reference.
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
