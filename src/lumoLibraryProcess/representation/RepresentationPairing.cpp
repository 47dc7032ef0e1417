#include "representation/RepresentationPairing.h"

#include "foundation/StringUtilities.h"
#include "representation/RepresentationOmtq.h"

namespace _orvexLumoLib {

namespace {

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
    if ((recordHasSource && composite) ||
        ((recordHasSource || record.isExternalLink()) && sent.externalLink != record.isExternalLink())) {
        return false;
    }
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

} // namespace _orvexLumoLib
