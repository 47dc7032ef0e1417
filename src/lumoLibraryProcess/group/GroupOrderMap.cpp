#include "group/GroupOrderMap.h"

#include "foundation/ArgumentValidation.h"
#include "foundation/OrderKeys.h"
#include "group/GroupInternal.h"

#include <orvexLumoLib/Error.h>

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

} // namespace _orvexLumoLib
