/*
 * Holds the sharing rules of a library record together with its constructors, setters, id check
 * and equality. The flags isPublic and isReadOnly and the value sharingKind follow from ownership
 * and role, so the full constructor and the setters of those two fields derive them again. Code
 * that writes ownership or role straight through impl() has to call deriveSharing itself. A
 * setter's change shows in all copies of the record, as they point at the same fields.
 */
#include "records/BackEndLibraryInfo.h"

#include "records/BackEndRecordChecks.h"

namespace _orvexLumoLib {

// Matches are exact and case-sensitive. The role counts only for "incoming": with "viewer" it
// gives {false, true, 2}, with any other role {false, false, 2}. An unknown or empty ownership
// falls through to private, {false, false, 0}.
LibrarySharing librarySharingFromOwnership(const std::string& ownership, const std::string& role) {
    if (ownership == "public") {
        return {true, true, 2};
    }
    if (ownership == "outgoing") {
        return {false, false, 1};
    }
    if (ownership == "incoming") {
        return {false, role == "viewer", 2};
    }
    return {false, false, 0};
}

void BackEndLibraryInfoImpl::deriveSharing() {
    const LibrarySharing sharing = librarySharingFromOwnership(ownership, role);
    isPublic = sharing.isPublic;
    isReadOnly = sharing.isReadOnly;
    sharingKind = sharing.sharingKind;
}

BackEndLibraryInfo::BackEndLibraryInfo()
    : _ptr(std::make_shared<BackEndLibraryInfoImpl>()) {}

BackEndLibraryInfo::BackEndLibraryInfo(const std::string& id, const std::string& name, int64_t createdDate,
                                       int64_t modifiedDate, const std::string& ownership,
                                       const std::string& role,
                                       const std::vector<BackEndElementInfo>& elements,
                                       const std::vector<BackEndGroupInfo>& groups,
                                       const CustomDataMap& customData, const std::string& teamId)
    : _ptr(std::make_shared<BackEndLibraryInfoImpl>()) {
    _ptr->id = id;
    _ptr->name = name;
    _ptr->createdDate = createdDate;
    _ptr->modifiedDate = modifiedDate;
    _ptr->ownership = ownership;
    _ptr->role = role;
    _ptr->teamId = teamId;
    _ptr->elements = elements;
    _ptr->groups = groups;
    // The map is copied into a new one, so later insertions by the caller do not reach the record.
    _ptr->customData = std::make_shared<CustomDataMap>(customData);
    // Comes last because it reads the ownership and role assigned above.
    _ptr->deriveSharing();
}

BackEndLibraryInfo& BackEndLibraryInfo::setId(const std::string& v) {
    _ptr->id = v;
    // The check runs on the stored id, so when it throws, the old id is already gone.
    validateLibraryId(*_ptr, 19);
    return *this;
}
BackEndLibraryInfo& BackEndLibraryInfo::setName(const std::string& v) {
    _ptr->name = v;
    return *this;
}
BackEndLibraryInfo& BackEndLibraryInfo::setCreatedDate(int64_t v) {
    _ptr->createdDate = v;
    return *this;
}
BackEndLibraryInfo& BackEndLibraryInfo::setModifiedDate(int64_t v) {
    _ptr->modifiedDate = v;
    return *this;
}
BackEndLibraryInfo& BackEndLibraryInfo::setOwnership(const std::string& v) {
    _ptr->ownership = v;
    _ptr->deriveSharing();
    return *this;
}
BackEndLibraryInfo& BackEndLibraryInfo::setRole(const std::string& v) {
    _ptr->role = v;
    _ptr->deriveSharing();
    return *this;
}
BackEndLibraryInfo& BackEndLibraryInfo::setTeamId(const std::string& v) {
    _ptr->teamId = v;
    return *this;
}
// Passing false does not hide a filled list: hasElements() is also true whenever `elements` is not
// empty.
BackEndLibraryInfo& BackEndLibraryInfo::setHasElements(bool v) {
    _ptr->hasElements = v;
    return *this;
}

// Although const, this may trim the stored id, since constness stops at the pointer. The null
// check has to come first, as the next line dereferences `_ptr`, which is null in a record moved
// from.
void BackEndLibraryInfo::validateId(int code) const {
    checkRecordImpl(_ptr.get(), code);
    validateLibraryId(*_ptr, code);
}

void validateLibraryId(BackEndLibraryInfoImpl& impl, int code) {
    validateRecordId(impl.id, code);
}

// Two "outgoing" libraries that differ only in role are equal, while "incoming" ones with "viewer"
// and another role differ through isReadOnly.
bool operator==(const BackEndLibraryInfo& lhs, const BackEndLibraryInfo& rhs) {
    const auto& l = *lhs._ptr;
    const auto& r = *rhs._ptr;
    return l.id == r.id && l.name == r.name && l.createdDate == r.createdDate &&
           l.modifiedDate == r.modifiedDate && l.ownership == r.ownership && l.sharingKind == r.sharingKind &&
           l.teamId == r.teamId && l.isPublic == r.isPublic && l.isReadOnly == r.isReadOnly &&
           l.elements == r.elements && l.groups == r.groups && customDataEqual(l.customData, r.customData);
}

} // namespace _orvexLumoLib
