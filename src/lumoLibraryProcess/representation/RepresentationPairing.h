#pragma once

// Which of the service's records stands for each representation it did not know yet: an element's new
// representations in the answer to the set sent, a representation's new children in its record.

#include "records/BackEndRepresentationInfo.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class RepresentationOmtq;

// Whether the record may describe the representation as it was sent: the same kind of content, and no
// address, size or custom-data entry of the caller's that the record contradicts. The relationship is
// the caller's to compare.
bool recordMayStandFor(const RepresentationOmtq& sent, const BackEndRepresentationInfo& record);

// For each waiting representation, the index in `records` of the one record that stands for it. Empty
// when one of them has no record left or could take more than one: the answer cannot be paired without
// guessing. `fits(waiting, record)` says whether a record may stand for a representation.
template <class Fits>
std::optional<std::vector<std::size_t>> pairUniquely(std::size_t waiting, std::size_t records, Fits fits) {
    std::vector<std::vector<std::size_t>> candidates(waiting);
    for (std::size_t each = 0; each < waiting; ++each) {
        for (std::size_t record = 0; record < records; ++record) {
            if (fits(each, record)) {
                candidates[each].push_back(record);
            }
        }
    }
    // A representation left with a single record takes it, which may leave another with a single one.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> paired(waiting, kNone);
    std::vector<bool> taken(records, false);
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t each = 0; each < waiting; ++each) {
            if (paired[each] != kNone) {
                continue;
            }
            std::erase_if(candidates[each], [&taken](std::size_t record) { return taken[record]; });
            if (candidates[each].size() == 1) {
                paired[each] = candidates[each].front();
                taken[paired[each]] = true;
                progress = true;
            }
        }
    }
    for (std::size_t each : paired) {
        if (each == kNone) {
            return std::nullopt;
        }
    }
    return paired;
}

// A representation's children the service did not know yet, and the records of its answer that no
// child of it holds. `paired` gives, for each waiting child, the index in `unclaimed` of its record;
// empty when there are waiting children but not as many such records, or they pair only by guessing.
struct NewChildrenPairing {
    std::vector<std::shared_ptr<RepresentationOmtq>> waiting;
    std::vector<const BackEndRepresentationInfo*> unclaimed;
    std::optional<std::vector<std::size_t>> paired;
};
NewChildrenPairing
pairNewChildren(const std::map<std::string, std::shared_ptr<RepresentationOmtq>>& childrenById,
                const std::vector<std::shared_ptr<RepresentationOmtq>>& children,
                const std::vector<BackEndRepresentationInfo>& records);

// Whether every new child below `sent`, at any depth, finds its own record below `record`: the answer
// lets the objects handed in become the element's. Walks the caller's tree without recursion.
bool childrenPairWithRecord(const RepresentationOmtq& sent, const BackEndRepresentationInfo& record);

} // namespace _orvexLumoLib
