// Reconciling the library's maps with the lists of a service record, and merging a fetched element
// list into the element map.
//
// Neither ever takes out a node the service does not know yet (a local or back-reference id): such a
// node was made here and waits for its own answer, which decides its fate. A node whose record cannot
// be applied stays as it is rather than disappear.

#include "library/LibraryReconciliation.h"

#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"

#include <map>
#include <set>
#include <string>

namespace _orvexLumoLib {

namespace {

// The four ways a kind of node is made, updated, taken out and linked to the library.
template <class Node, class Record>
struct ReconcileHooks {
    // A new node from the record, or null; may throw.
    std::function<std::shared_ptr<Node>(const Record&)> create;
    // Runs once the new node is in the map and linked.
    std::function<void(const std::shared_ptr<Node>&)> created;
    // Whether the node changed; may throw.
    std::function<bool(const std::shared_ptr<Node>&, const Record&)> update;
    // Takes the node out of the map.
    std::function<void(const std::shared_ptr<Node>&)> remove;
};

template <class Node, class Record>
std::vector<NodeChange<Node>>
reconcileWithBackEndInfos(LibraryInternal& library, std::map<std::string, std::shared_ptr<Node>>& map,
                          const std::vector<Record>& records, const ReconcileHooks<Node, Record>& hooks,
                          int64_t removedBefore, LibraryInternal::AskedAt askedAt) {
    std::vector<NodeChange<Node>> changes;
    changes.reserve(std::max(map.size(), records.size()));
    std::set<const Node*> named;
    const auto self = library._sharedSelf();
    for (const Record& record : records) {
        if (record.id().empty()) {
            continue;
        }
        if (auto entry = map.find(record.id()); entry != map.end()) {
            const auto node = entry->second;
            named.insert(node.get());
            // A record read outside the library's request queue that is older than the node would undo
            // a change the library took since (a rename, a move).
            if (removedBefore != kRemoveEveryUnnamedNode && record.modifiedDate() < node->modified) {
                changes.push_back({NodeChangeKind::Unchanged, node});
                continue;
            }
            bool changed = false;
            try {
                changed = hooks.update(node, record);
            } catch (...) {
                // The node keeps its state; counted as unchanged.
            }
            changes.push_back({changed ? NodeChangeKind::Updated : NodeChangeKind::Unchanged, node});
            continue;
        }
        // A record read elsewhere before the library took a node's removal does not bring it back.
        if (removedBefore != kRemoveEveryUnnamedNode && library._removedSince(record.id(), askedAt)) {
            continue;
        }
        try {
            auto node = hooks.create(record);
            if (!node) {
                continue;
            }
            map.insert_or_assign(node->_storedId(), node);
            node->_setParent(self);
            named.insert(node.get());
            hooks.created(node);
            changes.push_back({NodeChangeKind::Added, node});
        } catch (...) {
            // A record that cannot be made into a node adds none.
        }
    }
    std::vector<std::shared_ptr<Node>> lacking;
    for (const auto& [id, node] : map) {
        if (!named.contains(node.get()) && node->knownAtBackEnd && node->modified < removedBefore) {
            lacking.push_back(node);
        }
    }
    for (const auto& node : lacking) {
        hooks.remove(node);
        library._noteRemoved(node->_storedId());
        changes.push_back({NodeChangeKind::Removed, node});
    }
    return changes;
}

void insertGroup(TouchedGroups& touched, std::shared_ptr<GroupInternal> group) {
    if (group) {
        touched.insert(std::move(group));
    }
}

} // namespace

GroupChanges reconcileGroups(LibraryInternal& library, const std::vector<BackEndGroupInfo>& records,
                             bool readOnly, TouchedGroups& touched, int64_t removedBefore,
                             LibraryInternal::AskedAt askedAt) {
    ReconcileHooks<GroupInternal, BackEndGroupInfo> hooks;
    hooks.create = [&](const BackEndGroupInfo& record) {
        return GroupInternal::createFromBackEndInfo(library.sharedData, record, readOnly);
    };
    hooks.created = [&](const std::shared_ptr<GroupInternal>& group) {
        insertGroup(touched, group->_parent());
    };
    hooks.update = [&](const std::shared_ptr<GroupInternal>& group, const BackEndGroupInfo& record) {
        auto parentBefore = group->_parent();
        const bool changed = group->updateFromBackEndInfo(record, readOnly);
        if (changed) {
            auto parentAfter = group->_parent();
            if (parentAfter != parentBefore) {
                insertGroup(touched, parentBefore);
                insertGroup(touched, parentAfter);
            }
        }
        return changed;
    };
    hooks.remove = [&](const std::shared_ptr<GroupInternal>& group) {
        insertGroup(touched, group->_parent());
        library.groupMap.erase(group->_storedId());
        group->deleted = true;
        group->_detachFromParent();
        group->_invalidateOrderedNodesCache();
    };
    return reconcileWithBackEndInfos(library, library.groupMap, records, hooks, removedBefore, askedAt);
}

ElementChanges reconcileElements(LibraryInternal& library, const std::vector<BackEndElementInfo>& records,
                                 bool readOnly, TouchedGroups& touched, int64_t removedBefore,
                                 LibraryInternal::AskedAt askedAt, RecordUse use) {
    ReconcileHooks<ElementInternal, BackEndElementInfo> hooks;
    ElementInternal::RecordLoad load{use, nullptr};
    hooks.create = [&](const BackEndElementInfo& record) {
        return ElementInternal::createFromBackEndInfo(library.sharedData, record, readOnly, library.groupMap,
                                                      &touched, &load);
    };
    hooks.created = [](const std::shared_ptr<ElementInternal>&) {};
    hooks.update = [&](const std::shared_ptr<ElementInternal>& element, const BackEndElementInfo& record) {
        return element->updateFromBackEndInfo(record, readOnly, &touched);
    };
    hooks.remove = [&](const std::shared_ptr<ElementInternal>& element) {
        library.children.erase(element->_storedId());
        markElementDeleted(*element, true, element->deletedAtBackEnd);
        element->_detachFromParent();
        for (const auto& group : element->groupOrders.groups()) {
            insertGroup(touched, group);
        }
    };
    return reconcileWithBackEndInfos(library, library.children, records, hooks, removedBefore, askedAt);
}

bool LibraryInternal::_updateChildren(const InternalElements& elements, bool notify) {
    bool changed = false;
    // The list may have been read before the renames, moves and orders of an open or outstanding batch
    // reached the service: the elements the tree holds keep what the batch made of them, and the batch's
    // answer brings the service's word on them.
    const bool batchUnanswered = changeDepth != 0 || outstandingBatches != 0;
    std::set<const ElementInternal*> listed;
    for (const auto& element : elements) {
        auto entry = children.find(element->_storedId());
        if (entry == children.end()) {
            changed = true;
            children.emplace(element->_storedId(), element);
            element->_setParent(_sharedSelf());
            listed.insert(element.get());
            if (notify) {
                notifyChildAdded(element);
            }
            continue;
        }
        const auto held = entry->second;
        listed.insert(held.get());
        if (batchUnanswered) {
            continue;
        }
        bool heldChanged = false;
        try {
            heldChanged = held->_updateFrom(element, notify);
        } catch (...) {
            // The held element keeps its state.
        }
        changed = changed || heldChanged;
        markElementDeleted(*held, false, held->deletedAtBackEnd);
        if (heldChanged && notify) {
            notifyChildUpdated(held);
        }
    }
    for (auto entry = children.begin(); entry != children.end();) {
        const auto element = entry->second;
        if (listed.contains(element.get()) || !element->knownAtBackEnd) {
            ++entry;
            continue;
        }
        changed = true;
        markElementDeleted(*element, true, element->deletedAtBackEnd);
        if (notify && !element->deletedAtBackEnd) {
            notifyChildRemoved(element);
        }
        element->_detachFromParent();
        _noteRemoved(element->_storedId());
        entry = children.erase(entry);
    }
    childrenLoaded = true;
    return changed;
}

} // namespace _orvexLumoLib
