#pragma once

#include "records/BackEndCustomData.h"
#include "records/BackEndSyncResponse.h"

#include <OrvexMox/Optional.h>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace _orvexLumoLib {

class BackEndRepresentationInfo;
class BackEndLibraryInfo;
class BackEndGroupInfo;
class BackEndElementInfo;
class IVisitor;

// Anything whose fields a visitor can read from JSON or write out as JSON.
class CanBeVisited {
public:
    virtual ~CanBeVisited() = default;
    virtual void visit(IVisitor& visitor) = 0;
};

// A reader or writer of fields. Each operation names one field with its JSON member name (a key) and, for
// scalars, a default: an empty Optional makes the member required; a valid one is what a reader stores when
// the member is missing and what a writer may leave out.
class IVisitor {
public:
    // 1 for a visitor that reads into the fields, 0 for one that writes them out.
    virtual int mode() = 0;
    // Work on the visitor's current JSON value; no member name.
    virtual void visit(std::map<std::string, std::vector<LibrarySyncError>>& errors) = 0;
    virtual void visit(std::vector<LibrarySyncError>& errors) = 0;
    // A nested object whose own helper names its fields; scope 1 is an array, anything else an object.
    virtual void visit(const char* key, CanBeVisited& object, int scope) = 0;
    virtual void visit(const char* key, std::vector<BackEndRepresentationInfo>& list, bool child) = 0;
    virtual void visit(const char* key, std::vector<BackEndLibraryInfo>& list) = 0;
    virtual void visit(const char* key, std::vector<BackEndGroupInfo>& list) = 0;
    virtual void visit(const char* key, std::vector<BackEndElementInfo>& list, bool writeEmpty) = 0;
    virtual void visit(const char* key, std::unordered_map<std::string, std::string>& map) = 0;
    virtual void visit(const char* key, std::set<std::string>& set, bool skipNonStrings) = 0;
    virtual void visit(const char* key, CustomDataMap& customData) = 0;
    virtual void visit(const char* key, std::string& value,
                       const OrvexMox::Optional<std::string>& defaultValue) = 0;
    virtual void visit(const char* key, bool& value, const OrvexMox::Optional<bool>& defaultValue) = 0;
    virtual void visit(const char* key, uint64_t& value,
                       const OrvexMox::Optional<uint64_t>& defaultValue) = 0;
    virtual void visitTimestamp(const char* key, int64_t& value,
                                const OrvexMox::Optional<int64_t>& defaultValue) = 0;
    virtual void visit(const char* key, int32_t& value, const OrvexMox::Optional<int32_t>& defaultValue) = 0;
    virtual void visitDate(const char* key, int64_t& value,
                           const OrvexMox::Optional<int64_t>& defaultValue) = 0;
    virtual ~IVisitor() = default;
};

} // namespace _orvexLumoLib
