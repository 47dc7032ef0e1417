#pragma once

// What the accessor keeps of the library lookup file's entries.

#include <cstdint>
#include <rapidjson/fwd.h>
#include <string>

namespace _orvexLumoLib {

struct LookupLibraryInfo {
    std::string name;
    std::string domain;
    // Of the library's element references; empty for the default path.
    std::string path;
};

struct LookupElementInfo {
    std::string libraryId;
    std::string name;
    // The first representation file whose extension the application opens for the element's type;
    // empty when there is none, and then the element is not kept.
    std::string path;
    // Index into the element types; -1 when absent.
    int64_t type = -1;
    std::string stockId;
    std::string stockLicense;
    bool local = false;
    double modified = 0.0;
};

// A library entry of the lookup file or of a library-change message: false, and nothing read, unless
// its "name" and "domain" are texts; "path" is the empty text unless it is one.
bool readLibraryEntry(const rapidjson::Value& entry, LookupLibraryInfo& library);

} // namespace _orvexLumoLib
