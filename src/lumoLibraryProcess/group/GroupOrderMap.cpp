/*
 * Rebuilds an element's group order keys from service records or JSON and writes them out again as
 * JSON. Both loaders set the old content aside, pass each entry through take to setOrder, and let
 * reportChanges compare old with new. Entries are matched by owner, so one whose group has died
 * keeps its place in the map until it is erased or the content is replaced; code that needs the
 * group itself locks the entry first and skips it when that fails.
 */
#include "group/GroupOrderMap.h"

#include "element/JsonBodyWriters.h"
#include "foundation/ArgumentValidation.h"
#include "foundation/OrderKeys.h"
#include "group/GroupInternal.h"

#include <OrvexMox/JSONValue.h>
#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <ostream>

namespace _orvexLumoLib {

// The null check, trimming and key check all come before the map is touched, so a rejected call
// leaves the stored entry as it was.
bool GroupOrderMap::setOrder(std::shared_ptr<GroupInternal> group, std::string order) {
    if (!group) {
        throw createError(kErrorInvalidArgument, {});
    }
    order = checkedTrimmedString(order.c_str(), kErrorInvalidArgument, "order can't be null",
                                 "order can't be empty");
    if (!isValidOrderKey(order)) {
        throw createError(kErrorInvalidArgument, {});
    }
    // try_emplace leaves an existing entry alone, and `order` is passed as a copy, so it is still
    // intact for the comparison and the move below.
    auto [entry, added] = orders.try_emplace(group, order);
    if (added) {
        return true;
    }
    if (entry->second == order) {
        return false;
    }
    entry->second = std::move(order);
    return true;
}

// The shared empty string gives a missing group something to refer to. Otherwise the reference
// points into the map: a later setOrder changes the text behind it, and removing or reloading the
// entry ends its life.
const std::string& GroupOrderMap::order(const std::shared_ptr<const GroupInternal>& group) const {
    static const std::string none;
    auto entry = orders.find(group);
    return entry == orders.end() ? none : entry->second;
}

std::vector<std::shared_ptr<GroupInternal>> GroupOrderMap::groups() const {
    std::vector<std::shared_ptr<GroupInternal>> groups;
    groups.reserve(orders.size());
    for (const auto& [held, order] : orders) {
        if (auto group = held.lock()) {
            groups.push_back(std::move(group));
        }
    }
    return groups;
}

bool GroupOrderMap::remove(const std::shared_ptr<GroupInternal>& group) {
    if (!group) {
        throw createError(kErrorInvalidArgument, {});
    }
    auto entry = orders.find(group);
    if (entry == orders.end()) {
        return false;
    }
    orders.erase(entry);
    return true;
}

bool GroupOrderMap::hasClassifier(const std::string& classifier) const {
    for (const auto& [held, order] : orders) {
        auto group = held.lock();
        if (group && group->groupClassifier == classifier) {
            return true;
        }
    }
    return false;
}

bool GroupOrderMap::fromBackEndGroupInfos(const GroupsById& groupsById, std::vector<BackEndGroupInfo> records,
                                          TouchedGroups* changedGroups) {
    // A moved-from map is only promised to be valid, not empty, hence the clear before refilling.
    // When two records name the same group, the later valid key wins.
    auto previous = std::move(orders);
    orders.clear();
    for (const auto& record : records) {
        take(groupsById, record.id(), record.classifier(), record.order());
    }
    return reportChanges(previous, changedGroups);
}

bool GroupOrderMap::fromJson(const GroupsById& groupsById, const OrvexMox::JSONArray& array,
                             TouchedGroups* changedGroups) {
    auto previous = std::move(orders);
    orders.clear();
    for (std::size_t i = 0; i < array.count(); ++i) {
        auto entry = array.valueAtIndex(i).optionalJSONObjectValue();
        // Items that aren't objects, or that lack one of the three strings, are passed over
        // without stopping the load. An empty array therefore empties the map.
        if (!entry.isValid()) {
            continue;
        }
        auto classifier = entry.value().stringValueForKey("classifier");
        auto id = entry.value().stringValueForKey("id");
        auto order = entry.value().stringValueForKey("order");
        if (classifier.isValid() && id.isValid() && order.isValid()) {
            take(groupsById, id.value(), classifier.value(), order.value());
        }
    }
    return reportChanges(previous, changedGroups);
}

// The set is taken by value so the groups' own classifiers can be merged in. A given classifier
// without a group still gets an empty list: given "a" and one group under "b", the result is
// {"a":[],"b":[{…}]}.
void GroupOrderMap::toJson(std::ostream& output, std::set<std::string> classifiers) const {
    for (const auto& group : groups()) {
        classifiers.insert(group->groupClassifier);
    }
    output << '{';
    bool firstClassifier = true;
    for (const auto& classifier : classifiers) {
        if (!firstClassifier) {
            output << ',';
        }
        firstClassifier = false;
        writeJsonString(output, classifier);
        output << ":[";
        bool firstEntry = true;
        // Entries follow the map's owner order, not their keys, so a reader has to sort by "order"
        // itself.
        for (const auto& [held, order] : orders) {
            auto group = held.lock();
            if (!group || group->groupClassifier != classifier) {
                continue;
            }
            output << (firstEntry ? "{" : ",{");
            firstEntry = false;
            writeJsonStringMember(output, "id", group->storedId, true);
            writeJsonStringMember(output, "order", order, false);
            output << '}';
        }
        output << ']';
    }
    output << '}';
}

void GroupOrderMap::take(const GroupsById& groupsById, const std::string& id, const std::string& classifier,
                         const std::string& order) {
    auto found = groupsById.find(id);
    // An id match alone isn't enough: a record naming a known group under another classifier is
    // dropped.
    if (found == groupsById.end() || found->second->groupClassifier != classifier) {
        return;
    }
    try {
        setOrder(found->second, order);
    } catch (...) {
        // An entry the map cannot hold is left out; the others still count.
    }
}

bool GroupOrderMap::reportChanges(const Orders& previous, TouchedGroups* changedGroups) const {
    // Entries that are in `from` and not, or with another key, in `against`.
    auto changedIn = [](const Orders& from, const Orders& against) {
        std::vector<std::shared_ptr<GroupInternal>> changed;
        for (const auto& [held, order] : from) {
            auto other = against.find(held);
            if (other == against.end() || other->second != order) {
                if (auto group = held.lock()) {
                    changed.push_back(std::move(group));
                }
            }
        }
        return changed;
    };
    // Comparing both ways finds every kind of change. From {A:x, B:y} to {A:z, C:w}, the first
    // pass gives A and B, the second A and C; the set merges them into A, B and C.
    const auto dropped = changedIn(previous, orders);
    const auto added = changedIn(orders, previous);
    // The sizes catch what the lists can't show: a dropped entry whose group is gone can't be
    // locked. Going from two entries, one of them dead, to the live one alone leaves both lists
    // empty, yet 2 differs from 1 and counts as a change.
    if (dropped.empty() && added.empty() && previous.size() == orders.size()) {
        return false;
    }
    // The set is added to, never cleared, so a caller can gather the groups of several loads in
    // one set.
    if (changedGroups) {
        changedGroups->insert(dropped.begin(), dropped.end());
        changedGroups->insert(added.begin(), added.end());
    }
    return true;
}

} // namespace _orvexLumoLib
