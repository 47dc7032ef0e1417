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

bool GroupOrderMap::setOrder(std::shared_ptr<GroupInternal> group, std::string order) {
    if (!group) {
        throw createError(kErrorInvalidArgument, {});
    }
    order = checkedTrimmedString(order.c_str(), kErrorInvalidArgument, "order can't be null",
                                 "order can't be empty");
    if (!isValidOrderKey(order)) {
        throw createError(kErrorInvalidArgument, {});
    }
    auto [entry, added] = orders.try_emplace(std::move(group), order);
    if (added) {
        return true;
    }
    if (entry->second == order) {
        return false;
    }
    entry->second = std::move(order);
    return true;
}

const std::string& GroupOrderMap::order(const std::shared_ptr<const GroupInternal>& group) const {
    static const std::string none;
    auto entry = orders.find(group);
    return entry == orders.end() ? none : entry->second;
}

std::vector<std::shared_ptr<GroupInternal>> GroupOrderMap::groups() const {
    std::vector<std::shared_ptr<GroupInternal>> groups;
    groups.reserve(orders.size());
    for (const auto& [group, order] : orders) {
        groups.push_back(group);
    }
    return groups;
}

bool GroupOrderMap::remove(const std::shared_ptr<GroupInternal>& group) {
    if (!group) {
        throw createError(kErrorInvalidArgument, {});
    }
    return orders.erase(group) > 0;
}

bool GroupOrderMap::hasClassifier(const std::string& classifier) const {
    for (const auto& [group, order] : orders) {
        if (group->groupClassifier == classifier) {
            return true;
        }
    }
    return false;
}

bool GroupOrderMap::fromBackEndGroupInfos(const GroupsById& groupsById, std::vector<BackEndGroupInfo> records,
                                          TouchedGroups* changedGroups) {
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

void GroupOrderMap::toJson(std::ostream& output, std::set<std::string> classifiers) const {
    for (const auto& [group, order] : orders) {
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
        for (const auto& [group, order] : orders) {
            if (group->groupClassifier != classifier) {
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
    if (previous == orders) {
        return false;
    }
    if (changedGroups) {
        auto addChanged = [changedGroups](const Orders& from, const Orders& against) {
            for (const auto& [group, order] : from) {
                auto other = against.find(group);
                if (other == against.end() || other->second != order) {
                    changedGroups->insert(group);
                }
            }
        };
        addChanged(previous, orders);
        addChanged(orders, previous);
    }
    return true;
}

} // namespace _orvexLumoLib
