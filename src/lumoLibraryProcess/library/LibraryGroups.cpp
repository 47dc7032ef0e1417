// The library's groups: the public lookups (by classifier, by id, the classifiers in use), and the
// group map as groups see it: look-up, re-keying, the groups of a classifier in their order, and
// dropping the ordered lists built over them.

#include "element/ElementInternal.h"
#include "foundation/ArgumentValidation.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "records/BackEndJsonKeys.h"

#include <algorithm>
#include <tuple>

namespace _orvexLumoLib {

// --- Public lookups: every failure answers the empty result ---------------------------------------------

std::set<std::string> LibraryInternal::classifiers() const {
    try {
        // The map is read on the main queue, and the captured share keeps the library alive until
        // the function has run. The set merges groups of the same classifier into one entry.
        return executeFunctionNoParams<std::set<std::string>>(sharedData->mainQueue, [self = _sharedSelf()] {
            std::set<std::string> classifiers;
            for (const auto& [id, group] : self->groupMap) {
                classifiers.insert(group->_classifier());
            }
            return classifiers;
        });
    } catch (...) {
        return {};
    }
}

LibraryInternal::Groups LibraryInternal::groups(const char* classifier, bool topLevelOnly) {
    // Null and the empty string both stand for kDefaultClassifier here. Passing the empty string
    // straight to _groupsWithClassifier would mean something else: groups of every classifier.
    const std::string wanted = classifierOrDefault(classifier ? classifier : "");
    try {
        return executeFunctionNoParams<Groups>(
            sharedData->mainQueue, [self = _sharedSelf(), wanted, topLevelOnly] {
                Groups groups;
                for (const auto& group : self->_groupsWithClassifier(wanted)) {
                    if (!topLevelOnly || !group->_parent()) {
                        groups.push_back(group);
                    }
                }
                return groups;
            });
    } catch (...) {
        return {};
    }
}

LibraryInternal::ConstGroups LibraryInternal::groups(const char* classifier, bool topLevelOnly) const {
    // Uses the lookup of the other overload and copies the pointers into a list of const groups,
    // so that both answer the same groups in the same order.
    const auto found = const_cast<LibraryInternal*>(this)->groups(classifier, topLevelOnly);
    return ConstGroups(found.begin(), found.end());
}

std::shared_ptr<orvexLumoLib::Group> LibraryInternal::group(const char* id) {
    try {
        // Trimmed, as element ids are; a blank id finds nothing.
        const std::string checked = validateIdArgument(id);
        // The typed pointer picks the non-const _group; the bare name would be ambiguous between
        // the two overloads.
        std::shared_ptr<GroupInternal> (LibraryInternal::*worker)(const std::string&) =
            &LibraryInternal::_group;
        return TReturnOnMainTQ(this, worker, checked);
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<const orvexLumoLib::Group> LibraryInternal::group(const char* id) const {
    return const_cast<LibraryInternal*>(this)->group(id);
}

// --- The group map
// ------------------------------------------------------------------------------------------

std::shared_ptr<GroupInternal> LibraryInternal::_group(const std::string& id) {
    // Looked up with find, since operator[] would insert a null group under an unknown id.
    auto entry = groupMap.find(id);
    return entry == groupMap.end() ? nullptr : entry->second;
}

std::shared_ptr<const GroupInternal> LibraryInternal::_group(const std::string& id) const {
    auto entry = groupMap.find(id);
    return entry == groupMap.end() ? nullptr : entry->second;
}

// Moves the group to a new key and lets its children follow. When "$2.id" becomes "g7", each group
// whose parent id was "$2.id" now names "g7". The group's own stored id is only read here, so it
// must still be the old one when this is called. Answers false when the id stays the same.
bool LibraryInternal::_rekeyGroup(const std::shared_ptr<GroupInternal>& group, const std::string& newId) {
    const std::string oldId = group->_storedId();
    if (oldId == newId) {
        return false;
    }
    groupMap.erase(oldId);
    groupMap[newId] = group;
    // Children know their parent by id alone, so the whole map is searched; a child left with the
    // old id would lose its place under the group.
    for (auto& [id, member] : groupMap) {
        if (member->_parentIdRef() == oldId) {
            member->_setParentId(newId);
        }
    }
    return true;
}

// An empty classifier selects every group. The result shares ownership of the groups and is a list
// of its own, so later changes to the map do not disturb a caller walking it.
LibraryInternal::InternalGroups LibraryInternal::_groupsWithClassifier(const std::string& classifier) const {
    InternalGroups groups;
    for (const auto& [id, group] : groupMap) {
        if (classifier.empty() || group->_classifier() == classifier) {
            groups.push_back(group);
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& left, const auto& right) { return precedesInGroupOrder(*left, *right); });
    return groups;
}

std::string classifierOrDefault(const std::string& classifier) {
    return classifier.empty() ? kDefaultClassifier : classifier;
}

// The order string decides first, then the creation date, then the id, so that two groups with
// different ids never tie. Order "a" comes before "ab"; with equal orders, a group created at 5
// comes before one created at 9.
bool precedesInGroupOrder(const GroupInternal& left, const GroupInternal& right) {
    // std::string compares as unsigned bytes, a prefix first.
    return std::make_tuple(left._order(), left.created.load(), left._storedId()) <
           std::make_tuple(right._order(), right.created.load(), right._storedId());
}

// The same rule without an order string: the creation date decides and the id breaks ties, which
// keeps the sequence the same from one call to the next.
bool precedesAtTopLevel(const ElementInternal& left, const ElementInternal& right) {
    return std::make_tuple(left.created.load(), left._storedId()) <
           std::make_tuple(right.created.load(), right._storedId());
}

void LibraryInternal::_invalidateOrderedNodesCache() {
    // An empty library cache ends the call here, without a visit to the groups, which makes
    // repeated calls cheap. Otherwise the groups' own lists are dropped along with the library's.
    if (orderedNodesCache.empty()) {
        return;
    }
    orderedNodesCache.clear();
    for (auto& [id, group] : groupMap) {
        group->_invalidateOrderedNodesCache();
    }
}

} // namespace _orvexLumoLib
