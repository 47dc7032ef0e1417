#pragma once

// Keeping a library's group map and element map in step with the lists of a service record: nodes are
// matched by id, held ones updated, missing ones made, and those the record lacks taken out. The
// result lists what happened, records first in their order, then the removals. Main queue only.

#include "group/GroupOrderMap.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/RecordUse.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace _orvexLumoLib {

class ElementInternal;
class GroupInternal;
class LibraryInternal;

enum class NodeChangeKind : uint32_t {
    Unchanged = 0,
    Updated = 1,
    Added = 2,
    Removed = 3,
};

template <class Node>
struct NodeChange {
    NodeChangeKind kind;
    std::shared_ptr<Node> node;
};

using GroupChanges = std::vector<NodeChange<GroupInternal>>;
using ElementChanges = std::vector<NodeChange<ElementInternal>>;

// A node the records do not name is taken out only when its modified date is before `removedBefore`:
// a record read outside the library's request queue may be older than what the library holds since,
// and does not take out what it could not know of; nor does it update a node it names with a record
// older than the node. Such a record, asked for at `askedAt`, makes no node the library removed since.
inline constexpr int64_t kRemoveEveryUnnamedNode = INT64_MAX;

// The groups gain the library's read-only flag. Each group whose child groups changed joins `touched`.
GroupChanges reconcileGroups(LibraryInternal& library, const std::vector<BackEndGroupInfo>& records,
                             bool readOnly, TouchedGroups& touched,
                             int64_t removedBefore = kRemoveEveryUnnamedNode,
                             std::chrono::steady_clock::time_point askedAt = {});
// Each group in which an element came, went or moved joins `touched`. With `use` a new element takes
// the fields of a record that nothing else holds instead of copying them.
ElementChanges reconcileElements(LibraryInternal& library, const std::vector<BackEndElementInfo>& records,
                                 bool readOnly, TouchedGroups& touched,
                                 int64_t removedBefore = kRemoveEveryUnnamedNode,
                                 std::chrono::steady_clock::time_point askedAt = {},
                                 RecordUse use = RecordUse::Copy);

} // namespace _orvexLumoLib
