// Stand-ins for the element layer's record readers, which are being built beside the library: just
// enough (identity, name, type, dates, group orders) for the library's merges to run. This unit goes
// when the element layer's own readers arrive.

#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/ObjectFactory.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

// Rebuilds the element's group orders from the record, and when a set is given collects in it the
// groups the element was in before and those it is in now. With the element in A and B and a
// record naming B and C, all in the map, the set ends up with A, B and C.
bool takeGroupOrders(ElementInternal& element, const BackEndElementInfo& info, const GroupsById& groupsById,
                     TouchedGroups* touched) {
    bool changed = false;
    // The old groups have to be collected before the clear below, because nothing afterwards
    // remembers that the element was in them.
    for (const auto& group : element.groupOrders.groups()) {
        if (touched) {
            touched->insert(group);
        }
    }
    element.groupOrders.clear();
    for (const auto& record : info.groups()) {
        auto entry = groupsById.find(record.id());
        // A group the library does not hold is skipped, and its order is not kept for later.
        if (entry == groupsById.end()) {
            continue;
        }
        changed = element.groupOrders.setOrder(entry->second, record.order()) || changed;
        if (touched) {
            touched->insert(entry->second);
        }
    }
    return changed;
}

} // namespace

std::shared_ptr<ElementInternal>
ElementInternal::createFromBackEndInfo(const std::shared_ptr<SharedData>& sharedData,
                                       const BackEndElementInfo& info, bool readOnly,
                                       const GroupsById& groupsById, TouchedGroups* touchedGroups) {
    // An id and a type are required, while an empty name is let through. The check comes before
    // the factory call, so a refused record creates no element.
    if (info.id().empty() || info.type().empty()) {
        throw predefinedError(kErrorLogicalError);
    }
    auto element = factoryCreateElement(sharedData, info.id(), info.name(), info.type(), info.createdDate(),
                                        info.modifiedDate(), readOnly, false);
    element->nodeCustomData = *info.customData();
    takeGroupOrders(*element, info, groupsById, touchedGroups);
    return element;
}

bool ElementInternal::updateFromBackEndInfo(const BackEndElementInfo& info, bool isReadOnly,
                                            TouchedGroups* touchedGroups) {
    // The comparison needs the old values, so it has to stay ahead of the assignments below. A
    // change in the creation date or the read-only flag alone does not count.
    bool changed = nodeName != info.name() || elementType != info.type() || modified != info.modifiedDate();
    _setId(info.id());
    knownAtBackEnd = true;
    deleted = false;
    deletedAtBackEnd = false;
    readOnly = isReadOnly;
    nodeName = info.name();
    elementType = info.type();
    created = info.createdDate();
    modified = info.modifiedDate();
    // Group ids can only be looked up in the library's map, so an element without a library keeps
    // the group orders it has.
    auto library = _parent();
    if (library) {
        TouchedGroups local;
        changed = takeGroupOrders(*this, info, library->groupMap, &local) || changed;
        if (touchedGroups) {
            touchedGroups->insert(local.begin(), local.end());
        }
    }
    return changed;
}

} // namespace _orvexLumoLib
