// The library's tree: elements into and out of the element map, groups into and out of the group map,
// nodes put back after a refused removal, and the deleted flags of the whole tree. Main queue only;
// nothing here sends a request or answers a caller.

#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "representation/RepresentationInternal.h"
#include "representation/RepresentationOmtq.h"

namespace _orvexLumoLib {

namespace {

void markRepresentationsDeleted(ElementInternal& element, bool deleted, bool deletedAtBackEnd) {
    for (const auto& [id, representation] : element.children) {
        representation->omtqPointer()->_markDeleted(deleted, deletedAtBackEnd);
    }
}

// Moves the date forward only, even when another thread writes it meanwhile. With 100 stored and a
// candidate of 150, a concurrent write of 120 makes the exchange fail and reloads `current` as
// 120, so the loop tries again; a concurrent 200 ends the loop and stays. An equal or older
// candidate changes nothing.
void raiseModifiedDate(std::atomic<int64_t>& modified, int64_t candidate) {
    int64_t current = modified;
    while (candidate > current && !modified.compare_exchange_weak(current, candidate)) {
    }
}

} // namespace

void markElementDeleted(ElementInternal& element, bool deleted, bool deletedAtBackEnd) {
    element.deleted = deleted;
    element.deletedAtBackEnd = deletedAtBackEnd;
    markRepresentationsDeleted(element, deleted, deletedAtBackEnd);
}

// Returns the element the tree ends up holding, which is the one already stored under the id when
// there is one, so a caller should go on with the result and not with its argument. The
// ordered-nodes cache is left alone here: `_addOrUpdateChildren` drops it once after its whole
// list.
std::shared_ptr<ElementInternal>
LibraryInternal::_addOrUpdateChild(const std::shared_ptr<ElementInternal>& element, bool notify) {
    const std::string id = element->_storedId();
    std::shared_ptr<ElementInternal> kept;
    bool added = false;
    bool changed = false;
    if (auto entry = children.find(id); entry != children.end()) {
        kept = entry->second;
        if (kept != element) {
            try {
                changed = kept->_updateFrom(element, notify);
            } catch (...) {
                // The element the tree holds stays as it was; the service's records will set it right.
            }
        }
    } else {
        kept = element;
        children.emplace(id, element);
        element->_setParent(_sharedSelf());
        added = true;
    }
    raiseModifiedDate(modified, element->modified);
    // The element the tree keeps is the one that is alive now.
    markElementDeleted(*kept, false, false);
    if (notify && added) {
        notifyChildAdded(kept);
    } else if (notify && changed) {
        notifyChildUpdated(kept);
    }
    return kept;
}

void LibraryInternal::_addOrUpdateChildren(const InternalElements& elements, bool notify) {
    for (const auto& element : elements) {
        _addOrUpdateChild(element, notify);
    }
    _invalidateOrderedNodesCache();
}

namespace {

// Takes one element out of the library's element map as removed; false when the map holds none under
// the id. Deleted "for good" sets the second flag, which also keeps listeners from hearing of it.
template <class Library>
std::shared_ptr<ElementInternal> takeOutElement(Library& library, const std::string& id, bool permanent) {
    auto entry = library.children.find(id);
    if (entry == library.children.end()) {
        return nullptr;
    }
    // This shared pointer keeps the element alive for the callers, which notify first and erase
    // the map entry themselves; the entry is still in place on return.
    auto element = entry->second;
    // One of the element's two flags is raised and the other keeps its value, whereas the
    // representations get false for the other one.
    if (permanent) {
        element->deletedAtBackEnd = true;
        markRepresentationsDeleted(*element, false, true);
    } else {
        element->deleted = true;
        markRepresentationsDeleted(*element, true, false);
    }
    return element;
}

} // namespace

void LibraryInternal::_removeChildrenWithIds(const std::vector<std::string>& ids, bool permanent,
                                             bool notify) {
    for (const auto& id : ids) {
        auto element = takeOutElement(*this, id, permanent);
        if (!element) {
            continue;
        }
        if (permanent && element->knownAtBackEnd) {
            deletedChildIds.insert(id);
        }
        if (_isBatchingChanges()) {
            removedWhileBatching.insert(id);
        }
        _noteRemoved(id);
        // The flag is read rather than `permanent`, so an element marked deleted at the service
        // earlier leaves silently even in an ordinary removal.
        if (notify && !element->deletedAtBackEnd) {
            notifyChildRemoved(element);
        }
        element->_detachFromParent();
        children.erase(id);
    }
}

// Keeps other records than `_removeChildrenWithIds`: ids go into neither `deletedChildIds` nor
// `removedWhileBatching`, and the ordered-nodes cache is dropped here for each element removed,
// where the other leaves that to its caller. An id not in the map, such as the second of a
// duplicate, is skipped.
void LibraryInternal::_removeElementsWithIds(const std::vector<std::string>& ids, bool permanent,
                                             bool notify) {
    for (const auto& id : ids) {
        auto element = takeOutElement(*this, id, permanent);
        if (!element) {
            continue;
        }
        if (notify && !element->deletedAtBackEnd) {
            _notifyChildRemoved(element);
        }
        _noteRemoved(id);
        element->_detachFromParent();
        children.erase(id);
        _invalidateOrderedNodesCache();
    }
}

void LibraryInternal::_addOrUpdateGroup(const std::shared_ptr<GroupInternal>& group, bool notify) {
    auto self = _sharedSelf();
    if (auto entry = groupMap.find(group->_storedId()); entry != groupMap.end()) {
        // The same object again, or an update that reports no change, leaves the date and the
        // listeners alone.
        if (entry->second != group && entry->second->_updateFrom(group, notify)) {
            raiseModifiedDate(modified, group->modified);
            if (notify) {
                _notifyGroupUpdated(group);
            }
        }
        return;
    }
    groupMap.emplace(group->_storedId(), group);
    raiseModifiedDate(modified, group->modified);
    group->_setParent(self);
    if (notify) {
        _notifyGroupAdded(group);
    }
}

void LibraryInternal::_removeGroupsFromTree(const InternalGroups& groups, bool includeContents,
                                            bool removedAtBackEnd, bool notify) {
    for (const auto& given : groups) {
        auto entry = groupMap.find(given->_storedId());
        if (entry == groupMap.end()) {
            continue;
        }
        // The group the tree holds is the one marked and detached, even if the caller gave another
        // object with the same id. It is copied out of the entry because the erase below destroys
        // the pointer stored there.
        const auto group = entry->second;
        if (removedAtBackEnd) {
            group->deletedAtBackEnd = true;
        } else {
            group->deleted = true;
        }
        group->_detachFromParent();
        group->_invalidateOrderedNodesCache();
        groupMap.erase(entry);
        _noteRemoved(group->_storedId());
        if (includeContents) {
            // The ids are gathered first because `_removeChildrenWithIds` erases from `children`,
            // which must not happen while this loop walks it. One order entry for the group
            // selects an element, so one that also belongs to other groups goes too.
            std::vector<std::string> contents;
            for (const auto& [id, element] : children) {
                if (!element->groupOrders.order(group).empty()) {
                    contents.push_back(id);
                }
            }
            if (!contents.empty()) {
                _removeChildrenWithIds(contents, removedAtBackEnd, notify);
                _invalidateOrderedNodesCache();
            }
        } else {
            for (const auto& [id, element] : children) {
                element->groupOrders.remove(group);
            }
        }
        if (notify && !group->deletedAtBackEnd) {
            _notifyGroupRemoved(group);
        }
    }
    _invalidateOrderedNodesCache();
}

bool LibraryInternal::_reinsertGroup(const std::shared_ptr<GroupInternal>& group) {
    removedNodes.erase(group->_storedId());
    // Replaces whatever stands under the id by now, so the group put back wins over one added
    // meanwhile. No listener is told.
    groupMap.insert_or_assign(group->_storedId(), group);
    group->_setParent(_sharedSelf());
    return true;
}

bool LibraryInternal::_reinsertElement(const std::shared_ptr<ElementInternal>& element) {
    removedWhileBatching.erase(element->_storedId());
    removedNodes.erase(element->_storedId());
    children.insert_or_assign(element->_storedId(), element);
    element->_setParent(_sharedSelf());
    return true;
}

// The library and its elements keep their other flag, but each representation has it set to false,
// as `_markDeleted` takes both at once.
void LibraryInternal::_markTreeDeleted(bool value) {
    deleted = value;
    for (const auto& [id, element] : children) {
        element->deleted = value;
        markRepresentationsDeleted(*element, value, false);
    }
}

void LibraryInternal::_markTreeDeletedAtBackEnd(bool value) {
    deletedAtBackEnd = value;
    for (const auto& [id, element] : children) {
        element->deletedAtBackEnd = value;
        markRepresentationsDeleted(*element, false, value);
    }
}

} // namespace _orvexLumoLib
