/*
 * Creates, changes and compares elements through their shared field struct. A setter writes into
 * that struct, so the change shows in every copy of the handle, and it returns the same handle so
 * that calls can be chained. Comparison goes by content, so elements with separate structs can be
 * equal.
 */
#include "records/BackEndElementInfo.h"

namespace _orvexLumoLib {

BackEndElementInfo::BackEndElementInfo()
    : _ptr(std::make_shared<BackEndElementInfoImpl>()) {}

BackEndElementInfo& BackEndElementInfo::setId(const std::string& v) {
    _ptr->id = v;
    return *this;
}
BackEndElementInfo& BackEndElementInfo::setName(const std::string& v) {
    _ptr->name = v;
    return *this;
}
BackEndElementInfo& BackEndElementInfo::setType(const std::string& v) {
    _ptr->type = v;
    return *this;
}
BackEndElementInfo& BackEndElementInfo::setElementRef(const std::string& v) {
    _ptr->elementRef = v;
    return *this;
}
BackEndElementInfo& BackEndElementInfo::setIsAutoNamed(bool v) {
    _ptr->isAutoNamed = v;
    return *this;
}
BackEndElementInfo& BackEndElementInfo::setCreatedDate(int64_t v) {
    _ptr->createdDate = v;
    return *this;
}
BackEndElementInfo& BackEndElementInfo::setModifiedDate(int64_t v) {
    _ptr->modifiedDate = v;
    return *this;
}

// Two null sets are equal, but a null set differs from an empty one.
static bool tagsEqual(const TagSetPtr& lhs, const TagSetPtr& rhs) {
    if (lhs == rhs) {
        return true;
    }
    return lhs && rhs && *lhs == *rhs;
}

bool operator==(const BackEndElementInfo& lhs, const BackEndElementInfo& rhs) {
    const auto& l = *lhs._ptr;
    const auto& r = *rhs._ptr;
    // Representations and groups are compared in list order, so the same groups listed differently
    // make two elements unequal. Dependency ids and tags are sets, where the order of insertion
    // has no effect.
    return l.id == r.id && l.name == r.name && l.type == r.type && l.createdDate == r.createdDate &&
           l.modifiedDate == r.modifiedDate && l.dependencyIds == r.dependencyIds &&
           l.isAutoNamed == r.isAutoNamed && l.representations == r.representations && l.groups == r.groups &&
           customDataEqual(l.customData, r.customData) && tagsEqual(l.tags, r.tags);
}

} // namespace _orvexLumoLib
