// An element's order key in each group that holds it. Nothing here reaches the service: the library
// sends the order requests itself.

#include "element/ElementInternal.h"
#include "element/JsonBodyWriters.h"
#include "foundation/ArgumentValidation.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"

#include <orvexLumoLib/Error.h>
#include <sstream>

namespace _orvexLumoLib {

namespace {

// Reads and changes the order keys an element holds per group, all kept in its groupOrders map.
// Workers with a leading underscore touch that map on the main queue, and setOrder and
// removeFromGroup hand over to them from any thread. Workers that take a key or a whole list run
// their checks first, so a refusal leaves the map as it was. The request text for the service is
// built from the same map, but sending it is left to the caller.
constexpr char kDefaultClassifier[] = "$default";

} // namespace

std::string ElementInternal::_order(const std::shared_ptr<const GroupInternal>& group) const {
    _ensureUsable();
    return _orderKey(group);
}

// Hands out a reference where _order returns a copy, so a caller that keeps the key across a
// change of the map has to copy it.
const std::string& ElementInternal::_orderKey(const std::shared_ptr<const GroupInternal>& group) const {
    return groupOrders.order(group);
}

bool ElementInternal::_setOrder(const std::shared_ptr<GroupInternal>& group, const char* order) {
    _ensureUsable();
    _checkNotReadOnly();
    if (!group) {
        throw predefinedError(kErrorInvalidArgument);
    }
    group->_ensureUsable();
    // An element in no library has a null parent and is refused here for a group that has a
    // library.
    if (_parent() != group->_library()) {
        throw predefinedError(kErrorNotAChild);
    }
    return groupOrders.setOrder(group, checkedTrimmedString(order, kErrorInvalidArgument,
                                                            "order can't be null", "order can't be empty"));
}

// The call waits for the worker, so the caller's order pointer stays valid while the main queue
// reads it.
bool ElementInternal::setOrder(const std::shared_ptr<GroupInternal>& group, const char* order) {
    return TReturnOnMainTQ(this, &ElementInternal::_setOrder, group, order);
}

bool ElementInternal::_updateOrder(const std::shared_ptr<GroupInternal>& group, const std::string& order,
                                   bool clearFirst) {
    _ensureUsable();
    // Without a group there is no classifier to clear by, so that case goes straight to the map,
    // like a plain update.
    if (!clearFirst || !group) {
        return groupOrders.setOrder(group, order);
    }
    // The service replaces the element's groups of this classifier only; those of other classifiers
    // stay, here as there. The new key is checked before any is dropped, so that a refused key leaves
    // the element every group it had.
    GroupOrderMap next = groupOrders;
    // With keys for A and B of one classifier and C of another, an update for A leaves A and C.
    for (const auto& held : next.groups()) {
        if (held->groupClassifier == group->groupClassifier) {
            next.remove(held);
        }
    }
    const bool changed = next.setOrder(group, order);
    groupOrders = std::move(next);
    return changed;
}

// Runs no usability check, so an element can give up its key whatever state it is in.
bool ElementInternal::_removeFromGroup(const std::shared_ptr<GroupInternal>& group) {
    return groupOrders.remove(group);
}

bool ElementInternal::removeFromGroup(const std::shared_ptr<GroupInternal>& group) {
    return TReturnOnMainTQ(this, &ElementInternal::_removeFromGroup, group);
}

std::vector<std::shared_ptr<GroupInternal>> ElementInternal::_groups() const {
    return groupOrders.groups();
}

bool ElementInternal::_setGroupOrders(std::vector<BackEndGroupInfo> records, TouchedGroups* touchedGroups,
                                      bool fromRecord) {
    // Looked up before the usability check, so an element in no library answers false instead of
    // throwing.
    auto library = _parent();
    if (!library) {
        return false;
    }
    // A record may arrive while the element's removal is under way; it still takes the groups.
    _ensureUsable(fromRecord);
    return groupOrders.fromBackEndGroupInfos(library->_groupMap(), std::move(records), touchedGroups);
}

bool ElementInternal::_setGroupOrdersFromJson(const OrvexMox::JSONArray& entries,
                                              TouchedGroups* touchedGroups) {
    auto library = _parent();
    if (!library) {
        return false;
    }
    _ensureUsable();
    return groupOrders.fromJson(library->_groupMap(), entries, touchedGroups);
}

bool ElementInternal::_hasOrderInClassifier(const std::string& classifier) const {
    _ensureUsable();
    return groupOrders.hasClassifier(classifier.empty() ? kDefaultClassifier : classifier);
}

std::string ElementInternal::_groupsBody(const std::shared_ptr<const GroupInternal>& group,
                                         const std::string& order) const {
    std::ostringstream body;
    body << "{\"groups\":{";
    writeJsonString(body, group->groupClassifier);
    body << ":[";
    const char* separator = "";
    auto entry = [&](const GroupInternal& member, const std::string& key) {
        body << separator << '{';
        writeJsonStringMember(body, "id", member.storedId, true);
        writeJsonStringMember(body, "order", key, false);
        body << '}';
        separator = ",";
    };
    if (!order.empty()) {
        entry(*group, order);
    } else {
        for (const auto& held : groupOrders.groups()) {
            // Skipping the group itself gives the same body whether or not its key has already
            // left the map. If it was the last one of its classifier, the list is empty.
            if (held != group && held->groupClassifier == group->groupClassifier) {
                entry(*held, groupOrders.order(held));
            }
        }
    }
    body << "]}}";
    return body.str();
}

} // namespace _orvexLumoLib
