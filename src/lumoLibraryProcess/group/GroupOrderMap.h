#pragma once

// An element's order key in every group that holds it. Groups are keyed by object: the order of the
// map is stable but means nothing. The map holds its groups weakly: a group's cached children hold the
// group's elements, so a strong link back would keep both alive for ever; the entry of a group that is
// gone no longer counts. Main queue.

#include "records/BackEndGroupInfo.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace OrvexMox {
class JSONArray;
}

namespace _orvexLumoLib {

class GroupInternal;

// A library's groups by id (byte order).
using GroupsById = std::map<std::string, std::shared_ptr<GroupInternal>>;
// Groups whose elements' order entries changed, ordered by address.
using TouchedGroups = std::set<std::shared_ptr<GroupInternal>>;

class GroupOrderMap {
public:
    // Stores `order` (trimmed; a valid order key, else code 2) for the group; true when an entry was
    // added or its key changed.
    bool setOrder(std::shared_ptr<GroupInternal> group, std::string order);
    // The key stored for the group, or "" when it holds none.
    const std::string& order(const std::shared_ptr<const GroupInternal>& group) const;
    std::vector<std::shared_ptr<GroupInternal>> groups() const;
    // True when an entry was erased; code 2 for a null group.
    bool remove(const std::shared_ptr<GroupInternal>& group);
    // Whether a group of the map has the classifier.
    bool hasClassifier(const std::string& classifier) const;
    void clear() { orders.clear(); }
    bool empty() const { return orders.empty(); }

    // Replace the content with the groups a service record names that `groupsById` holds; true when the
    // content changed. Every group whose entry was added, changed or dropped goes into `changedGroups`.
    bool fromBackEndGroupInfos(const GroupsById& groupsById, std::vector<BackEndGroupInfo> records,
                               TouchedGroups* changedGroups);
    bool fromJson(const GroupsById& groupsById, const OrvexMox::JSONArray& array,
                  TouchedGroups* changedGroups);
    // {"<classifier>":[{"id":"…","order":"…"},…],…} for the given classifiers and those of the map's
    // groups, in byte order; every text escaped.
    void toJson(std::ostream& output, std::set<std::string> classifiers) const;

private:
    using Orders = std::map<std::weak_ptr<GroupInternal>, std::string, std::owner_less<>>;

    // Sets the order of the group under `id` when the library has it with that classifier and the
    // order is a valid key; anything else leaves the entry out.
    void take(const GroupsById& groupsById, const std::string& id, const std::string& classifier,
              const std::string& order);
    // Whether the content differs from `previous`; when it does, every group whose entry was added,
    // changed or dropped goes into `changedGroups` (when given).
    bool reportChanges(const Orders& previous, TouchedGroups* changedGroups) const;

    Orders orders;
};

} // namespace _orvexLumoLib
