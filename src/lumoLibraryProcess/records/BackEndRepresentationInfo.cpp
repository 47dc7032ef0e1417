/*
 * Holds the setters, checks and comparison of a representation record, and the mapping between
 * relationship text and its enumeration. The setters write through the shared pointer, so a change
 * shows in each copy of the record. The relationship stays stored as the text that came;
 * validation parses it afresh on each call and hands back the enumeration value, or throws with
 * the caller's error code.
 */
#include "records/BackEndRepresentationInfo.h"

#include "records/BackEndRecordChecks.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <string_view>

namespace _orvexLumoLib {

using orvexLumoLib::eRepresentationRelationship;

// Allocates a separate set of fields, so a default-made record shares nothing until it is copied.
BackEndRepresentationInfo::BackEndRepresentationInfo()
    : _ptr(std::make_shared<BackEndRepresentationInfoImpl>()) {}

// Returns the same object, as the other setters do, so that calls can be chained.
BackEndRepresentationInfo& BackEndRepresentationInfo::setId(const std::string& v) {
    _ptr->id = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setType(const std::string& v) {
    _ptr->type = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setRelationship(const std::string& v) {
    _ptr->relationship = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setIsFullSize(bool v) {
    _ptr->isFullSize = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setWidth(uint64_t v) {
    _ptr->width = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setHeight(uint64_t v) {
    _ptr->height = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setContentLength(uint64_t v) {
    _ptr->contentLength = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setPath(const std::string& v) {
    _ptr->path = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setUrl(const std::string& v) {
    _ptr->url = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setContentHash(const std::string& v) {
    _ptr->contentHash = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setIsExternalLink(bool v) {
    _ptr->isExternalLink = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setMoveFile(bool v) {
    _ptr->moveFile = v;
    return *this;
}
BackEndRepresentationInfo& BackEndRepresentationInfo::setIsChild(bool v) {
    _ptr->isChild = v;
    return *this;
}

// Being const protects only the pointer: the fields behind it are passed on as a mutable
// reference.
eRepresentationRelationship BackEndRepresentationInfo::validate(int code) const {
    // Runs before the dereference below, because the constructor that takes a shared pointer
    // accepts a null one.
    checkRecordImpl(_ptr.get(), code);
    return validateRepresentationInfo(*_ptr, code);
}

namespace {

// Letters compared as ASCII: the names are ASCII, and the C library's tolower follows the host's locale.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerName) {
    // The sizes must be compared first: std::equal takes its length from the first range alone and
    // would read past the end of a shorter lowerName.
    return text.size() == lowerName.size() &&
           std::equal(text.begin(), text.end(), lowerName.begin(), [](char c, char lower) {
               // Only the left side is folded, so lowerName must already be lower case. For
               // example 'P' is 80, and 80 - 65 + 97 gives 112, which is 'p'.
               return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower;
           });
}

} // namespace

eRepresentationRelationship relationshipFromString(const std::string& text) {
    // Read once per representation of every answer: no copy of the text is made.
    if (equalsIgnoringCase(text, "primary")) {
        return orvexLumoLib::kPrimary;
    }
    if (equalsIgnoringCase(text, "rendition")) {
        return orvexLumoLib::kRendition;
    }
    if (equalsIgnoringCase(text, "alternate")) {
        return orvexLumoLib::kAlternate;
    }
    if (equalsIgnoringCase(text, "child")) {
        return orvexLumoLib::kChild;
    }
    // Empty text ends here too, which is how a child without a relationship yields kInvalid.
    return orvexLumoLib::kInvalid;
}

// Gives the lower-case spelling, so text such as "Primary" does not survive a round trip through
// the enumeration unchanged.
std::string relationshipToString(eRepresentationRelationship relationship) {
    switch (relationship) {
    case orvexLumoLib::kPrimary:
        return "primary";
    case orvexLumoLib::kRendition:
        return "rendition";
    case orvexLumoLib::kAlternate:
        return "alternate";
    case orvexLumoLib::kChild:
        return "child";
    default:
        return {};
    }
}

// Checks the id first, so a record with both values bad reports the id. A normal return can still
// be kInvalid, and callers must allow for that.
eRepresentationRelationship validateRepresentationInfo(BackEndRepresentationInfoImpl& impl, int code) {
    validateRecordId(impl.id, code);
    const eRepresentationRelationship relationship = relationshipFromString(impl.relationship);
    // A child may leave its relationship out: empty text with isChild set returns kInvalid without
    // throwing. Unknown text such as "other" throws even for a child.
    if (relationship != orvexLumoLib::kInvalid || (impl.relationship.empty() && impl.isChild)) {
        return relationship;
    }
    const std::string message = "Invalid value for relationship: '" + impl.relationship + "'";
    throw createErrorWithMessage(code, message.c_str(), nullptr);
}

// Compares field values, so two records with separate storage can be equal. Comparing the children
// vectors comes back to this operator for each pair, which makes the comparison recursive and
// sensitive to child order. isChild takes no part in it.
bool operator==(const BackEndRepresentationInfo& lhs, const BackEndRepresentationInfo& rhs) {
    const auto& l = *lhs._ptr;
    const auto& r = *rhs._ptr;
    return l.id == r.id && l.type == r.type && l.relationship == r.relationship &&
           l.isFullSize == r.isFullSize && l.width == r.width && l.height == r.height &&
           l.contentLength == r.contentLength && l.path == r.path && l.url == r.url &&
           l.contentHash == r.contentHash && l.children == r.children &&
           l.isExternalLink == r.isExternalLink && l.moveFile == r.moveFile &&
           customDataEqual(l.customData, r.customData);
}

} // namespace _orvexLumoLib
