/*
 * Wraps records and parts of a sync response so that a visitor can handle them all through one
 * visit() call. A helper names its fields to the visitor, and for a nested object it passes along
 * another helper that names the inner ones. As visit() returns nothing, what was read is found in
 * the wrapped object afterwards. Record helpers share ownership of their fields, while the others
 * hold plain pointers and depend on the caller to keep the target alive.
 */
#pragma once

#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndInfoVisitor.h"
#include "records/BackEndLibraryInfo.h"
#include "records/BackEndRepresentationInfo.h"
#include "records/BackEndSyncResponse.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace _orvexLumoLib {

// The helpers name every field, in order, with its member name and default, to a visitor that either
// reads or writes it. The record helpers take their fields from the record's field table
// (BackEndRecordFields.h), which the event reader follows too, and share the record's fields; the
// others point at what they walk.

class BackEndLibraryInfoSerializerHelper : public CanBeVisited {
public:
    // Takes a const handle, yet a reading visitor changes the record: the const doesn't reach the
    // shared fields, so the caller's own handle sees the values read.
    explicit BackEndLibraryInfoSerializerHelper(const BackEndLibraryInfo& info)
        : _impl(info.impl()) {}
    void visit(IVisitor& visitor) override;

private:
    // Keeps the fields alive even if the handle given to the constructor was a temporary.
    std::shared_ptr<BackEndLibraryInfoImpl> _impl;
};

class BackEndGroupInfoSerializerHelper : public CanBeVisited {
public:
    explicit BackEndGroupInfoSerializerHelper(const BackEndGroupInfo& info)
        : _impl(info.impl()) {}
    void visit(IVisitor& visitor) override;

private:
    std::shared_ptr<BackEndGroupInfoImpl> _impl;
};

class BackEndElementInfoSerializerHelper : public CanBeVisited {
public:
    explicit BackEndElementInfoSerializerHelper(const BackEndElementInfo& info)
        : _impl(info.impl()) {}
    void visit(IVisitor& visitor) override;

private:
    std::shared_ptr<BackEndElementInfoImpl> _impl;
};

class BackEndRepresentationInfoSerializerHelper : public CanBeVisited {
public:
    explicit BackEndRepresentationInfoSerializerHelper(const BackEndRepresentationInfo& info)
        : _impl(info.impl()) {}
    void visit(IVisitor& visitor) override;

private:
    std::shared_ptr<BackEndRepresentationInfoImpl> _impl;
};

// The outermost of the response helpers: its visit() wraps the response's error and details, and
// the details helper in turn wraps the map of errors.
class BackEndInfoSyncResponseSerializerHelper : public CanBeVisited {
public:
    explicit BackEndInfoSyncResponseSerializerHelper(BackEndInfoSyncResponse* response)
        : _response(response) {}
    void visit(IVisitor& visitor) override;

private:
    // Not owned; it must be non-null and outlive each visit, as it is dereferenced unchecked.
    BackEndInfoSyncResponse* _response;
};

class LibrarySyncErrorSerializerHelper : public CanBeVisited {
public:
    explicit LibrarySyncErrorSerializerHelper(LibrarySyncError* error)
        : _error(error) {}
    void visit(IVisitor& visitor) override;

private:
    LibrarySyncError* _error;
};

// Covers a bare list, with no member name of its own, so it must be visited where the JSON value
// is already the list.
class LibrarySyncErrorsSerializerHelper : public CanBeVisited {
public:
    explicit LibrarySyncErrorsSerializerHelper(std::vector<LibrarySyncError>* errors)
        : _errors(errors) {}
    void visit(IVisitor& visitor) override;

private:
    std::vector<LibrarySyncError>* _errors;
};

// Covers a map from a string to a list of errors, handed over whole: the visitor, not this helper,
// goes through the keys.
class LibsSyncErrorsSerializerHelper : public CanBeVisited {
public:
    explicit LibsSyncErrorsSerializerHelper(std::map<std::string, std::vector<LibrarySyncError>>* errors)
        : _errors(errors) {}
    void visit(IVisitor& visitor) override;

private:
    std::map<std::string, std::vector<LibrarySyncError>>* _errors;
};

// Adds the level that holds the "errors" member, so the map of errors sits one object deeper than
// the details themselves.
class LibsSyncResponseDetailsSerializerHelper : public CanBeVisited {
public:
    explicit LibsSyncResponseDetailsSerializerHelper(LibsSyncResponseDetails* details)
        : _details(details) {}
    void visit(IVisitor& visitor) override;

private:
    LibsSyncResponseDetails* _details;
};

class TagsSerializerHelper : public CanBeVisited {
public:
    explicit TagsSerializerHelper(TagSetPtr* tags)
        : _tags(tags) {}
    void visit(IVisitor& visitor) override;

private:
    // Points at the owner's shared pointer, so the set is looked up at each visit and a set
    // swapped in meanwhile is the one used.
    TagSetPtr* _tags;
};

} // namespace _orvexLumoLib
