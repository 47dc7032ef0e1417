#include "records/BackEndInfoSerializerHelpers.h"

#include "foundation/StringUtilities.h"
#include "records/BackEndJsonKeys.h"

namespace _orvexLumoLib {

using OrvexMox::Optional;

namespace {

const Optional<std::string> kRequiredString;
const Optional<bool> kRequiredBool;
const Optional<int64_t> kRequiredDate;
const Optional<std::string> kEmptyDefault{kEmptyString};

// Reads and writes a library's role inside the "collaboration" object.
class CollaborationInfo : public CanBeVisited {
public:
    explicit CollaborationInfo(std::string* role)
        : _role(role) {}
    void visit(IVisitor& visitor) override { visitor.visit(kRoleKey.c_str(), *_role, kEmptyDefault); }

private:
    std::string* _role;
};

// A representation's content location; members present here override those read at the top level.
class Source : public CanBeVisited {
public:
    explicit Source(BackEndRepresentationInfoImpl* impl)
        : _impl(impl) {}
    void visit(IVisitor& visitor) override {
        visitor.visit("url", _impl->url, Optional<std::string>(_impl->url));
        visitor.visit("path", _impl->path, Optional<std::string>(_impl->path));
        visitor.visit(kMoveFileKey.c_str(), _impl->moveFile, Optional<bool>(_impl->moveFile));
        visitor.visit("is_external_link", _impl->isExternalLink, Optional<bool>(_impl->isExternalLink));
    }

private:
    BackEndRepresentationInfoImpl* _impl;
};

constexpr int kReading = 1;
constexpr int kObjectScope = 0;

} // namespace

void BackEndLibraryInfoSerializerHelper::visit(IVisitor& visitor) {
    auto& impl = *_impl;
    const bool reading = visitor.mode() == kReading;
    visitor.visit("id", impl.id, kRequiredString);
    visitor.visit("name", impl.name, kEmptyDefault);
    visitor.visit("team_id", impl.teamId, kEmptyDefault);
    if (reading) {
        visitor.visit("etag", impl.etag, kEmptyDefault);
    }
    visitor.visitDate("created_date", impl.createdDate, kRequiredDate);
    visitor.visitDate("modified_date", impl.modifiedDate, kRequiredDate);
    visitor.visit(kOwnershipKey.c_str(), impl.ownership, Optional<std::string>(kDefaultOwnership));
    if (reading) {
        visitor.visit(kElementsKey.c_str(), impl.elements, false);
    } else if (!impl.elements.empty()) {
        visitor.visit(kElementsKey.c_str(), impl.elements, true);
    }
    visitor.visit("custom_data", *impl.customData);
    visitor.visit("groups", impl.groups);
    CollaborationInfo collaboration(&impl.role);
    visitor.visit(kCollaborationKey.c_str(), collaboration, kObjectScope);
    if (reading) {
        impl.deriveSharing();
    }
    validateLibraryId(impl, 19);
}

void BackEndGroupInfoSerializerHelper::visit(IVisitor& visitor) {
    auto& impl = *_impl;
    visitor.visit("id", impl.id, kRequiredString);
    visitor.visit("name", impl.name, kEmptyDefault);
    visitor.visit("order", impl.order, kEmptyDefault);
    visitor.visit("classifier", impl.classifier, Optional<std::string>(kDefaultClassifier));
    visitor.visitDate("created_date", impl.createdDate, Optional<int64_t>(0));
    visitor.visitDate("modified_date", impl.modifiedDate, Optional<int64_t>(0));
    visitor.visit("parent_id", impl.parentId, kEmptyDefault);
}

void BackEndElementInfoSerializerHelper::visit(IVisitor& visitor) {
    auto& impl = *_impl;
    visitor.visit("id", impl.id, kRequiredString);
    visitor.visit("name", impl.name, kRequiredString);
    visitor.visit("is_auto_named", impl.isAutoNamed, kRequiredBool);
    visitor.visit("type", impl.type, kRequiredString);
    visitor.visitDate("created_date", impl.createdDate, kRequiredDate);
    visitor.visitDate("modified_date", impl.modifiedDate, kRequiredDate);
    visitor.visit("element_ref", impl.elementRef, kEmptyDefault);
    visitor.visit("tags", *impl.tags, true);
    visitor.visit(kDependencyIdsKey.c_str(), impl.dependencyIds, false);
    visitor.visit(kLocalizedNamesKey.c_str(), impl.localizedNames);
    visitor.visit("groups", impl.groups);
    visitor.visit("representations", impl.representations, false);
    visitor.visit("custom_data", *impl.customData);
}

void BackEndRepresentationInfoSerializerHelper::visit(IVisitor& visitor) {
    auto& impl = *_impl;
    visitor.visit("id", impl.id, kRequiredString);
    visitor.visit("type", impl.type, kRequiredString);
    visitor.visit("relationship", impl.relationship, kEmptyDefault);
    visitor.visit("is_full_size", impl.isFullSize, Optional<bool>(false));
    visitor.visit("width", impl.width, Optional<uint64_t>(0));
    visitor.visit("height", impl.height, Optional<uint64_t>(0));
    visitor.visit("content_length", impl.contentLength, Optional<uint64_t>(0));
    visitor.visit("content_hash", impl.contentHash, kEmptyDefault);
    visitor.visit("url", impl.url, kEmptyDefault);
    visitor.visit("path", impl.path, kEmptyDefault);
    visitor.visit(kMoveFileKey.c_str(), impl.moveFile, Optional<bool>(false));
    visitor.visit("is_external_link", impl.isExternalLink, Optional<bool>(false));
    Source source(&impl);
    visitor.visit("source", source, kObjectScope);
    visitor.visit("custom_data", *impl.customData);
    visitor.visit("children", impl.children, true);
    validateRepresentationInfo(impl, 2);
}

void BackEndInfoSyncResponseSerializerHelper::visit(IVisitor& visitor) {
    std::string state = syncStateToString(_response->state);
    visitor.visit("state", state, kRequiredString);
    if (visitor.mode() == kReading) {
        _response->state = syncStateFromString(state);
    }
    LibrarySyncErrorSerializerHelper error(&_response->error);
    visitor.visit("error", error, kObjectScope);
    LibsSyncResponseDetailsSerializerHelper details(&_response->details);
    visitor.visit("details", details, kObjectScope);
    visitor.visitTimestamp("timestamp", _response->timestamp, Optional<int64_t>(0));
}

void LibrarySyncErrorSerializerHelper::visit(IVisitor& visitor) {
    visitor.visit("code", _error->code, kRequiredString);
    visitor.visit("message", _error->message, kEmptyDefault);
    visitor.visit("libraryId", _error->libraryId, kEmptyDefault);
}

void LibrarySyncErrorsSerializerHelper::visit(IVisitor& visitor) {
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
    visitor.visit("tags", **_tags, true);
}

} // namespace _orvexLumoLib
