/*
 * Maps sync states to words and back. Text loses detail on a round trip: "OK" comes back as "ok",
 * and an unknown word such as "paused" as "error".
 */
#include "records/BackEndSyncResponse.h"

#include "foundation/StringUtilities.h"

namespace _orvexLumoLib {

SyncState syncStateFromString(const std::string& text) {
    const std::string lower = toLowerCase(text);
    if (lower == "ok") {
        return SyncState::kOk;
    }
    if (lower == "syncing") {
        return SyncState::kSyncing;
    }
    return SyncState::kError;
}

std::string syncStateToString(SyncState state) {
    switch (state) {
    case SyncState::kOk:
        return "ok";
    case SyncState::kSyncing:
        return "syncing";
    default:
        return "error";
    }
}

} // namespace _orvexLumoLib
