#pragma once

// What the requests of groups and elements to the library service have in common: the path of the
// node's resource and the owning library's request queue they travel on.

#include "http/HTTPRequestData.h"

#include <memory>
#include <string>

namespace _orvexLumoLib {

class LibraryInternal;

// "/<collection>/<id>". The id is percent-encoded as one path segment, so that no id can reach another
// resource or add a query; "$" stays as it is, so that the back-reference id of a node made earlier in
// the same change batch ("$0.id") still names that node.
std::string nodeResourcePath(const char* collection, const std::string& id);

// Adds the request at the back of the library's request queue (the batching queue while a change
// batch is open). Main queue.
void queueLibraryRequest(LibraryInternal& library, std::shared_ptr<HTTPRequestData> request);

// {"<key>":"<value>"}, the value escaped.
std::string oneStringMemberBody(const char* key, const std::string& value);

} // namespace _orvexLumoLib
