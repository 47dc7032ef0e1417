/*
 * Walks records and sync responses field by field for a visitor, with the same code for reading
 * and writing. Record helpers hand their field table to visitRecordFields, and the response
 * helpers name their members here, nesting one helper in another for inner objects. Steps that
 * convert or derive values depend on the visitor's mode, and validation comes after the fields
 * have been visited.
 */
#include "records/BackEndInfoSerializerHelpers.h"

#include "foundation/StringUtilities.h"
#include "records/BackEndRecordFields.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

using OrvexMox::Optional;

namespace {

// Holds no value, which is what marks a member as required.
const Optional<std::string> kRequiredString;
const Optional<std::string> kEmptyDefault{kEmptyString};

constexpr int kReading = 1;
// Any scope but 1 means an object.
constexpr int kObjectScope = 0;

} // namespace

void BackEndLibraryInfoSerializerHelper::visit(IVisitor& visitor) {
    auto& impl = *_impl;
    visitRecordFields(visitor, impl, libraryRecordFields());
    // Has to follow the field visit, which fills the record when reading. When writing, the record
    // is left as it is.
    if (visitor.mode() == kReading) {
        impl.deriveSharing();
    }
    // Runs in both modes. When writing, the visitor has already been given the fields by this
    // point.
    validateLibraryId(impl, kErrorJsonParseFailed);
}

void BackEndGroupInfoSerializerHelper::visit(IVisitor& visitor) {
    visitRecordFields(visitor, *_impl, groupRecordFields());
}

void BackEndElementInfoSerializerHelper::visit(IVisitor& visitor) {
    visitRecordFields(visitor, *_impl, elementRecordFields());
}

void BackEndRepresentationInfoSerializerHelper::visit(IVisitor& visitor) {
    auto& impl = *_impl;
    visitRecordFields(visitor, impl, representationRecordFields());
    validateRepresentationInfo(impl, kErrorInvalidArgument);
}

void BackEndInfoSyncResponseSerializerHelper::visit(IVisitor& visitor) {
    // The visitor handles strings, so the state passes through a local one: writing sends the
    // converted text, while reading overwrites it and the result is converted back below. Without
    // that second step a read state would be lost.
    std::string state = syncStateToString(_response->state);
    visitor.visit("state", state, kRequiredString);
    if (visitor.mode() == kReading) {
        _response->state = syncStateFromString(state);
    }
    // The nested helpers live on the stack and point into the response, so they serve only for the
    // duration of this call.
    LibrarySyncErrorSerializerHelper error(&_response->error);
    visitor.visit("error", error, kObjectScope);
    LibsSyncResponseDetailsSerializerHelper details(&_response->details);
    visitor.visit("details", details, kObjectScope);
    // A missing timestamp is read as 0 and isn't an error.
    visitor.visitTimestamp("timestamp", _response->timestamp, Optional<int64_t>(0));
}

void LibrarySyncErrorSerializerHelper::visit(IVisitor& visitor) {
    visitor.visit("code", _error->code, kRequiredString);
    visitor.visit("message", _error->message, kEmptyDefault);
    visitor.visit("libraryId", _error->libraryId, kEmptyDefault);
}

void LibrarySyncErrorsSerializerHelper::visit(IVisitor& visitor) {
    // No member name is given, so the list is the visitor's current JSON value; the enclosing
    // helper has already named it.
    visitor.visit(*_errors);
}

void LibsSyncErrorsSerializerHelper::visit(IVisitor& visitor) {
    visitor.visit(*_errors);
}

void LibsSyncResponseDetailsSerializerHelper::visit(IVisitor& visitor) {
    LibsSyncErrorsSerializerHelper errors(&_details->errors);
    visitor.visit("errors", errors, kObjectScope);
}

void TagsSerializerHelper::visit(IVisitor& visitor) {
    // The first dereference gives the shared pointer and the second the set, so neither may be
    // null. The flag asks the visitor to skip entries that aren't strings.
    visitor.visit("tags", **_tags, true);
}

} // namespace _orvexLumoLib
