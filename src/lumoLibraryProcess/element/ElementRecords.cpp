// Elements from the service's records: a new element made from one, a record applied to an element
// that exists, the service's ids taken by the representations an element sent, and one element object
// taking over another. All on the main queue; none tells a listener.

#include "element/ElementInternal.h"
#include "foundation/StringUtilities.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/ObjectFactory.h"
#include "representation/RepresentationImpl.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

bool sameTags(const Tags& left, const Tags& right) {
    return left == right || (left && right && *left == *right);
}

// Whether the service's record at a position of its answer describes the representation sent at that
// position: the same kind of content under the same relationship.
bool recordDescribes(const BackEndRepresentationInfo& record, const RepresentationOmtq& sent) {
    return toLowerCase(record.type()) == toLowerCase(sent.mediaType) &&
           relationshipFromString(record.relationship()) == sent.storedRelationship;
}

} // namespace

std::shared_ptr<ElementInternal>
ElementInternal::createFromBackEndInfo(const std::shared_ptr<SharedData>& sharedData,
                                       const BackEndElementInfo& info, bool readOnly,
                                       const GroupsById& groupsById, TouchedGroups* touchedGroups) {
    if (info.id().empty() || info.type().empty()) {
        throw createError(kErrorLogicalError, {});
    }
    auto element = factoryCreateElement(sharedData, info.id(), info.name(), info.type(), info.createdDate(),
                                        info.modifiedDate(), readOnly, false);
    element->elementReference = info.elementRef();
    element->elementTags = info.tags();
    element->_ensureUsable();
    // A group entry the library does not hold, of another classifier or with a key that is no order
    // key is left out; the element is still made.
    element->groupOrders.fromBackEndGroupInfos(groupsById, info.groups(), touchedGroups);
    for (const auto& record : info.representations()) {
        auto representation = RepresentationImpl::createFromBackEndInfo(sharedData, record);
        element->_attachRepresentation(representation->sharedInternal(), representation->storedRelationship);
    }
    element->nodeCustomData = *info.customData();
    return element;
}

bool ElementInternal::updateFromBackEndInfo(const BackEndElementInfo& info, bool isReadOnly,
                                            TouchedGroups* touchedGroups) {
    bool changed = false;
    if (info.id() != storedId) {
        _setId(info.id());
        changed = true;
    }
    knownAtBackEnd = true;
    deleted = false;
    deletedAtBackEnd = false;
    readOnly = isReadOnly;
    auto take = [&changed](std::string& field, const std::string& value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    take(nodeName, info.name());
    take(elementType, info.type());
    take(elementReference, info.elementRef());
    if (modified.exchange(info.modifiedDate()) != info.modifiedDate()) {
        changed = true;
    }
    if (created.exchange(info.createdDate()) != info.createdDate()) {
        changed = true;
    }
    changed = _setGroupOrders(info.groups(), touchedGroups) || changed;
    const auto representationChanges =
        _reconcileRepresentations(children, info.representations(), _sharedSelf(), sharedData);
    changed = changed || std::any_of(representationChanges.begin(), representationChanges.end(),
                                     [](const auto& change) { return change.first != kUnchanged; });
    if (!changed) {
        if (!sameTags(elementTags, info.tags())) {
            changed = true;
        } else if (!customDataEqual(std::make_shared<CustomDataMap>(nodeCustomData), info.customData())) {
            nodeCustomData = *info.customData();
            return true;
        }
    }
    if (changed) {
        elementTags = info.tags();
        nodeCustomData = *info.customData();
    }
    return changed;
}

bool ElementInternal::_updateRepresentationsFromBackEndInfo(
    const BackEndElementInfo& info, const RepresentationInternalList& representations) {
    const auto& records = info.representations();
    if (records.size() != representations.size()) {
        return false;
    }
    // The service answers in the order it was sent; an answer whose records do not describe what was
    // sent there gives no ids, rather than one representation another's.
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!recordDescribes(records[i], *representations[i]->omtqPointer())) {
            return false;
        }
    }
    auto self = _sharedSelf();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& representation = representations[i];
        auto* omtq = representation->omtqPointer();
        if (omtq->storedId != records[i].id()) {
            children.erase(omtq->storedId);
            omtq->storedId = records[i].id();
            children.insert_or_assign(omtq->storedId, representation);
        }
        if (omtq->element_() != self) {
            omtq->_setElement(self);
        }
    }
    return true;
}

bool ElementInternal::_differsFrom(const std::shared_ptr<ElementInternal>& other) const {
    return nodeName != other->nodeName || readOnly != other->readOnly || elementType != other->elementType ||
           !sameTags(elementTags, other->elementTags);
}

bool ElementInternal::_updateFrom(const std::shared_ptr<ElementInternal>& other, bool notify) {
    if (modified > other->modified) {
        return false;
    }
    RepresentationInternalList theirs;
    theirs.reserve(other->children.size());
    for (const auto& [id, representation] : other->children) {
        theirs.push_back(representation);
    }
    const bool representationsChanged = _setChildren(theirs, false);
    const bool changed = representationsChanged || _differsFrom(other);
    modified = other->modified.load();
    storedId = other->storedId;
    nodeName = other->nodeName;
    created = other->created.load();
    readOnly = other->readOnly.load();
    elementType = other->elementType;
    elementTags = other->elementTags;
    groupOrders = other->groupOrders;
    knownAtBackEnd = other->knownAtBackEnd.load();
    return changed;
}

} // namespace _orvexLumoLib
