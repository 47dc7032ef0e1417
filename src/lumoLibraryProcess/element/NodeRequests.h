#pragma once

// What the queued requests of groups and elements to the library service have in common: the owning
// library's request queue they travel on and their one-member bodies. Their paths are the library's
// resource paths (makeResourcePath).

#include "http/HTTPRequestData.h"
#include "library/LibraryImpl.h"

#include <memory>
#include <string>

namespace _orvexLumoLib {

class LibraryInternal;

// Adds the request at the back of the library's request queue (the batching queue while a change
// batch is open). Main queue.
void queueLibraryRequest(LibraryInternal& library, std::shared_ptr<HTTPRequestData> request);

// {"<key>":"<value>"}, the value escaped.
std::string oneStringMemberBody(const char* key, const std::string& value);

} // namespace _orvexLumoLib
