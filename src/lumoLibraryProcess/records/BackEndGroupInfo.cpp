/*
 * Implements groups as handles on a shared field struct: setters write through to every copy and
 * return the handle for chaining. The order key has a fallback that is applied on reading and
 * never stored, so the getter and the comparison can see different things.
 */
#include "records/BackEndGroupInfo.h"

namespace _orvexLumoLib {

BackEndGroupInfo::BackEndGroupInfo(const std::string& id)
    : _ptr(std::make_shared<BackEndGroupInfoImpl>()) {
    _ptr->id = id;
}

const std::string& BackEndGroupInfo::order() const {
    // Static because the function returns a reference, which would dangle if the default were a
    // local.
    static const std::string kDefaultOrder = "aab";
    return _ptr->order.empty() ? kDefaultOrder : _ptr->order;
}

BackEndGroupInfo& BackEndGroupInfo::setId(const std::string& v) {
    _ptr->id = v;
    return *this;
}
BackEndGroupInfo& BackEndGroupInfo::setName(const std::string& v) {
    _ptr->name = v;
    return *this;
}
BackEndGroupInfo& BackEndGroupInfo::setCreatedDate(int64_t v) {
    _ptr->createdDate = v;
    return *this;
}
BackEndGroupInfo& BackEndGroupInfo::setModifiedDate(int64_t v) {
    _ptr->modifiedDate = v;
    return *this;
}
BackEndGroupInfo& BackEndGroupInfo::setClassifier(const std::string& v) {
    _ptr->classifier = v;
    return *this;
}
BackEndGroupInfo& BackEndGroupInfo::setParentId(const std::string& v) {
    _ptr->parentId = v;
    return *this;
}
// An empty key brings back the fallback, so order() then returns "aab".
BackEndGroupInfo& BackEndGroupInfo::setOrder(const std::string& v) {
    _ptr->order = v;
    return *this;
}

bool operator==(const BackEndGroupInfo& lhs, const BackEndGroupInfo& rhs) {
    const auto& l = *lhs._ptr;
    const auto& r = *rhs._ptr;
    // The stored order is compared, not the result of order(): a group with no key and one set to
    // "aab" differ, though both report "aab".
    return l.id == r.id && l.name == r.name && l.createdDate == r.createdDate &&
           l.modifiedDate == r.modifiedDate && l.classifier == r.classifier && l.parentId == r.parentId &&
           l.order == r.order;
}

} // namespace _orvexLumoLib
