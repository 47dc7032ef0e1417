#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace _orvexLumoLib {

struct LibrarySyncError {
    std::string code; // text, as the service sends it
    std::string message;
    std::string libraryId;
};

struct LibsSyncResponseDetails {
    std::map<std::string, std::vector<LibrarySyncError>> errors; // by library id
};

enum class SyncState : int32_t { kOk = 0, kSyncing = 1, kError = 2 };

struct BackEndInfoSyncResponse {
    SyncState state = SyncState::kOk;
    LibrarySyncError error;
    LibsSyncResponseDetails details;
    int64_t timestamp = 0;
};

// Ignores case: "ok" and "syncing"; any other text is an error state.
SyncState syncStateFromString(const std::string& text);
std::string syncStateToString(SyncState state);

} // namespace _orvexLumoLib
