// What the library removed, and when: a list of the manager's read before a removal was answered and
// applied after it must not bring the removed node back.

#include "library/LibraryInternal.h"

namespace _orvexLumoLib {

void LibraryInternal::_noteRemoved(const std::string& id) {
    // Inside a batch the node leaves the tree before the service has heard of its removal: a list asked
    // for until the batch's answer may still name it.
    const bool batchUnanswered = changeDepth != 0 || outstandingBatches != 0;
    removedNodes.insert_or_assign(id, batchUnanswered ? AskedAt::max() : std::chrono::steady_clock::now());
}

void LibraryInternal::_removalsAnswered() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, when] : removedNodes) {
        if (when == AskedAt::max()) {
            when = now;
        }
    }
}

bool LibraryInternal::_removedSince(const std::string& id, AskedAt askedAt) const {
    const auto found = removedNodes.find(id);
    return found != removedNodes.end() && found->second >= askedAt;
}

} // namespace _orvexLumoLib
