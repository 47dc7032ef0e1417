// The library's group map as groups see it: look-up, re-keying, the groups of a classifier in their
// order, and dropping the ordered lists built over them.

#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"

#include <algorithm>
#include <tuple>

namespace _orvexLumoLib {

std::shared_ptr<GroupInternal> LibraryInternal::_group(const std::string& id) {
    auto entry = groupMap.find(id);
    return entry == groupMap.end() ? nullptr : entry->second;
}

std::shared_ptr<const GroupInternal> LibraryInternal::_group(const std::string& id) const {
    auto entry = groupMap.find(id);
    return entry == groupMap.end() ? nullptr : entry->second;
}

bool LibraryInternal::_rekeyGroup(const std::shared_ptr<GroupInternal>& group, const std::string& newId) {
    const std::string oldId = group->_storedId();
    if (oldId == newId) {
        return false;
    }
    groupMap.erase(oldId);
    groupMap[newId] = group;
    for (auto& [id, member] : groupMap) {
        if (member->_parentIdRef() == oldId) {
            member->_setParentId(newId);
        }
    }
    return true;
}

LibraryInternal::InternalGroups LibraryInternal::_groupsWithClassifier(const std::string& classifier) const {
    InternalGroups groups;
    for (const auto& [id, group] : groupMap) {
        if (classifier.empty() || group->_classifier() == classifier) {
            groups.push_back(group);
        }
    }
    // Order key, then creation date, then id; strings compare as unsigned bytes, a prefix first.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& left, const auto& right) {
        return std::make_tuple(left->_order(), left->created.load(), left->_storedId()) <
               std::make_tuple(right->_order(), right->created.load(), right->_storedId());
    });
    return groups;
}

void LibraryInternal::_invalidateOrderedNodesCache() {
    if (orderedNodesCache.empty()) {
        return;
    }
    orderedNodesCache.clear();
    for (auto& [id, group] : groupMap) {
        group->_invalidateOrderedNodesCache();
    }
}

} // namespace _orvexLumoLib
