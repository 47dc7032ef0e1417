/*
 * Decides which service records belong to children the service did not know yet, by elimination
 * instead of by id. recordMayStandFor rules out records that contradict what was sent, and
 * pairNewChildren accepts a match only when it is unambiguous. childrenPairWithRecord repeats this
 * at each level of the tree and stops at the first level that cannot be paired. Nothing here
 * changes the representations or the records.
 */
#include "representation/RepresentationPairing.h"

#include "foundation/StringUtilities.h"
#include "representation/RepresentationOmtq.h"

#include <algorithm>
#include <iterator>

namespace _orvexLumoLib {

namespace {

// Zero means not given: 640 against 0 passes, 640 against 800 does not.
bool sameWhereBothGiven(uint64_t sent, uint64_t answered) {
    return sent == 0 || answered == 0 || sent == answered;
}

} // namespace

bool recordMayStandFor(const RepresentationOmtq& sent, const BackEndRepresentationInfo& record) {
    if (toLowerCase(sent.mediaType) != toLowerCase(record.type())) {
        return false;
    }
    // Only what the record carries can rule it out: a file comes back under the service's own path, and
    // a service may leave out the source it was given.
    const bool recordHasSource = !record.path().empty() || !record.url().empty();
    const bool composite = !sent.fileBased && !sent.externalLink;
    // A composite has no content of its own, so a record with a path or address cannot be its
    // answer. The link flags are compared only when the record names a source or calls itself a
    // link; a record with neither rules nothing out here.
    if ((recordHasSource && composite) ||
        ((recordHasSource || record.isExternalLink()) && sent.externalLink != record.isExternalLink())) {
        return false;
    }
    // With a local path the address is not compared, because the record's address may then be the
    // service's own.
    const bool sentAddress = !sent.storedUrl.empty() && !sent.hasPath;
    if (sentAddress && !record.url().empty() && record.url() != sent.storedUrl) {
        return false;
    }
    if (!sameWhereBothGiven(sent.storedWidth, record.width()) ||
        !sameWhereBothGiven(sent.storedHeight, record.height())) {
        return false;
    }
    // A record that carries custom data carries the caller's.
    const auto& answered = *record.customData();
    // Every entry sent must come back with an equal value, while extra entries in the record are
    // accepted. A record without custom data says nothing either way.
    if (!answered.empty()) {
        for (const auto& [key, value] : sent.customDataMap) {
            const auto found = answered.find(key);
            if (found == answered.end() || !(found->second == value)) {
                return false;
            }
        }
    }
    return true;
}

// The unclaimed entries point into records, which must outlive the returned pairing.
NewChildrenPairing pairNewChildren(const RepresentationChildMap& childrenById,
                                   const RepresentationOmtqList& children,
                                   const std::vector<BackEndRepresentationInfo>& records) {
    NewChildrenPairing pairing;
    std::copy_if(children.begin(), children.end(), std::back_inserter(pairing.waiting),
                 [](const auto& child) { return !child->knownToBackEnd; });
    for (const auto& record : records) {
        if (!record.id().empty() && !childrenById.contains(record.id())) {
            pairing.unclaimed.push_back(&record);
        }
    }
    // With nothing waiting the pairing succeeds as an empty list, even if unclaimed records
    // remain. With unequal counts, such as two waiting and three unclaimed, paired stays empty and
    // callers see a failure.
    if (pairing.waiting.empty()) {
        pairing.paired.emplace();
    } else if (pairing.waiting.size() == pairing.unclaimed.size()) {
        // If the first child fits records 0 and 1 and the second only 0, the second takes 0, the
        // first is left with 1, and the result is {1, 0}. Two children that both fit both records
        // give no result.
        pairing.paired = pairUniquely(
            pairing.waiting.size(), pairing.unclaimed.size(), [&pairing](std::size_t each, std::size_t at) {
                return recordMayStandFor(*pairing.waiting[each], *pairing.unclaimed[at]);
            });
    }
    return pairing;
}

// Does not compare sent with record themselves; only the levels below them are checked.
bool childrenPairWithRecord(const RepresentationOmtq& sent, const BackEndRepresentationInfo& record) {
    std::vector<std::pair<const RepresentationOmtq*, const BackEndRepresentationInfo*>> pending{
        {&sent, &record}};
    while (!pending.empty()) {
        // Copied, not referenced, because pop_back destroys the entry.
        const auto [node, answered] = pending.back();
        pending.pop_back();
        const auto& records = answered->children();
        const auto pairing = pairNewChildren(node->childrenById, node->childList, records);
        if (!pairing.paired) {
            return false;
        }
        for (std::size_t each = 0; each < pairing.waiting.size(); ++each) {
            pending.emplace_back(pairing.waiting[each].get(), pairing.unclaimed[(*pairing.paired)[each]]);
        }
        // Children the service already knows are followed by id, since new ones may sit below
        // them. One without a record is skipped and does not fail the pairing.
        for (const auto& child : node->childList) {
            const auto found = std::find_if(records.begin(), records.end(), [&child](const auto& entry) {
                return entry.id() == child->storedId;
            });
            if (child->knownToBackEnd && found != records.end()) {
                pending.emplace_back(child.get(), &*found);
            }
        }
    }
    return true;
}

} // namespace _orvexLumoLib
