// Elements from the service's records: a new element made from one, a record applied to an element
// that exists, the service's ids taken by the representations an element sent, and one element object
// taking over another. All on the main queue; none tells a listener.

#include "element/ElementInternal.h"
#include "foundation/StringUtilities.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/ObjectFactory.h"
#include "representation/RepresentationImpl.h"
#include "representation/RepresentationPairing.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <set>

namespace _orvexLumoLib {

namespace {

bool sameTags(const Tags& left, const Tags& right) {
    return left == right || (left && right && *left == *right);
}

// Whether the service's record may describe a new representation sent: the same relationship, and
// nothing the record carries that contradicts the caller's.
bool recordDescribes(const BackEndRepresentationInfo& record, const RepresentationOmtq& sent) {
    return relationshipFromString(record.relationship()) == sent.storedRelationship &&
           recordMayStandFor(sent, record);
}

ErrorPtr unpairedAnswer() {
    return createErrorWithMessage(kErrorUnexpectedHTTPResponse,
                                  "The service's answer cannot be paired with the representations sent: "
                                  "they did not become the element's",
                                  nullptr);
}

} // namespace

std::shared_ptr<ElementInternal> ElementInternal::createFromBackEndInfo(
    const std::shared_ptr<SharedData>& sharedData, const BackEndElementInfo& info, bool readOnly,
    const GroupsById& groupsById, TouchedGroups* touchedGroups, RecordLoad* load) {
    if (info.id().empty() || info.type().empty()) {
        throw createError(kErrorLogicalError, {});
    }
    // Nothing but the caller's handle can reach a record held once, so nobody sees it emptied.
    const RecordUse use = load ? load->use : RecordUse::Copy;
    BackEndElementInfoImpl& record = *info.impl();
    const bool takeFields = use == RecordUse::TakeWhenSoleHolder && info.impl().use_count() == 1;
    auto element = factoryCreateElement(sharedData, info.id(), info.name(), info.type(), info.createdDate(),
                                        info.modifiedDate(), readOnly, false);
    element->elementReference = takeFields ? std::move(record.elementRef) : record.elementRef;
    element->elementTags = info.tags();
    if (load && load->previousTags && element->elementTags && *load->previousTags == *element->elementTags) {
        element->elementTags = load->previousTags;
    } else if (load) {
        load->previousTags = element->elementTags;
    }
    element->_ensureUsable();
    // A group entry the library does not hold, of another classifier or with a key that is no order
    // key is left out; the element is still made.
    element->groupOrders.fromBackEndGroupInfos(
        groupsById, takeFields ? std::move(record.groups) : std::vector<BackEndGroupInfo>(record.groups),
        touchedGroups);
    element->children.reserve(info.representations().size());
    for (const auto& representationRecord : info.representations()) {
        auto representation = RepresentationImpl::createFromBackEndInfo(sharedData, representationRecord,
                                                                        takeFields ? use : RecordUse::Copy);
        element->_attachRepresentation(representation->sharedInternal(), representation->storedRelationship);
    }
    if (takeFields && record.customData.use_count() == 1) {
        element->nodeCustomData = std::move(*record.customData);
    } else {
        element->nodeCustomData = *info.customData();
    }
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
    // A record written before the service took the element's DELETE does not bring it back.
    if (!removalUnderWay) {
        deleted = false;
        deletedAtBackEnd = false;
    }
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
    changed = _setGroupOrders(info.groups(), touchedGroups, true) || changed;
    const auto representationChanges =
        _reconcileRepresentations(children, info.representations(), _sharedSelf(), sharedData);
    if (removalUnderWay) {
        // Representations the record brought share the element's marks.
        markElementDeleted(*this, deleted, deletedAtBackEnd);
    }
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

ErrorPtr
ElementInternal::_updateRepresentationsFromBackEndInfo(const BackEndElementInfo& info,
                                                       const RepresentationInternalList& representations) {
    const auto& records = info.representations();
    if (records.size() != representations.size()) {
        return unpairedAnswer();
    }
    std::set<std::string> answeredIds;
    for (const auto& record : records) {
        if (record.id().empty() || !answeredIds.insert(record.id()).second) {
            return unpairedAnswer();
        }
    }
    // A representation the service knows keeps its id and finds its record by it, wherever the service
    // put it; each new one takes the one record left that describes it and names no other
    // representation of the element. An answer that cannot be paired so, or only by guessing, gives no
    // ids at all, rather than one representation another's.
    std::vector<bool> taken(records.size(), false);
    RepresentationInternalList waiting;
    for (const auto& representation : representations) {
        const auto* omtq = representation->omtqPointer();
        if (!omtq->knownToBackEnd) {
            waiting.push_back(representation);
            continue;
        }
        auto found = std::find_if(records.begin(), records.end(),
                                  [&](const auto& record) { return record.id() == omtq->storedId; });
        // A child the caller gave it that finds no record of its own is not the element's either.
        if (found == records.end() || !childrenPairWithRecord(*omtq, *found)) {
            return unpairedAnswer();
        }
        taken[found - records.begin()] = true;
    }
    const auto paired = pairUniquely(waiting.size(), records.size(), [&](std::size_t each, std::size_t at) {
        const auto& record = records[at];
        auto filed = children.find(record.id());
        return !taken[at] && (filed == children.end() || filed->second == waiting[each]) &&
               recordDescribes(record, *waiting[each]->omtqPointer());
    });
    if (!paired) {
        return unpairedAnswer();
    }
    for (std::size_t each = 0; each < waiting.size(); ++each) {
        if (!childrenPairWithRecord(*waiting[each]->omtqPointer(), records[(*paired)[each]])) {
            return unpairedAnswer();
        }
    }
    for (std::size_t each = 0; each < waiting.size(); ++each) {
        const auto& representation = waiting[each];
        auto* omtq = representation->omtqPointer();
        if (auto filed = children.find(omtq->storedId);
            filed != children.end() && filed->second == representation) {
            children.erase(filed);
        }
        omtq->storedId = records[(*paired)[each]].id();
        children.insert_or_assign(omtq->storedId, representation);
    }
    auto self = _sharedSelf();
    for (const auto& representation : representations) {
        auto* omtq = representation->omtqPointer();
        if (omtq->element_() != self) {
            omtq->_setElement(self);
        }
    }
    return nullptr;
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
