#pragma once

#include "Messenger.h"
#include "Model.h"
#include "Records.h"
#include "Settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumo::libproc {

// What one update changed, for the state file, the lookup file, the messages and the long polls.
struct Change {
    std::set<std::string> libraries;
    std::map<std::string, std::set<std::string>> elements; // changed or removed, per library
    std::vector<std::string> deletedLibraries;
    // Removed only once the state that no longer refers to them is on the disk.
    std::vector<std::filesystem::path> filesToRemove;

    bool empty() const { return libraries.empty() && deletedLibraries.empty(); }
};

// Thrown by an update that could not be made; the service answers with the status and message.
struct ServiceError {
    int status;
    std::string message;
};

// The libraries, kept in memory under one lock and on the disk in one state file that is replaced
// atomically after every change, before the change is answered.
class Store {
public:
    Store(const Settings& settings, Messenger& messenger);

    // Reads the state file (an empty store when there is none), drops content files that no state
    // refers to, and writes the lookup file. Throws std::runtime_error when the state is unreadable.
    void load();

    // Runs fn(model, change) under the lock and returns its answer. When it changed something, the
    // new state is on the disk before this returns; the lookup file, the messages and the waiting
    // long polls follow. A ServiceError thrown by fn after part of a batch was applied still keeps
    // (and writes) what was applied. A state that cannot be written is rolled back to the one on the
    // disk and answered with 500.
    std::string update(const std::function<std::string(Model&, Change&)>& fn);

    // Unique timestamps in milliseconds: a change always moves a date forward, so that the
    // notification requests see every change even within one millisecond.
    int64_t stamp();

    uint64_t changeCount() const;
    // Waits until changeCount() differs from `seen`, wake() was called, or the deadline passed.
    void waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline);
    void wake();

    const std::filesystem::path& contentFolder() const { return contentFolder_; }
    std::filesystem::path tempFolder(const std::string& libraryId) const;
    const RecordContext& records() const { return records_; }
    const Settings& settings() const { return settings_; }
    std::filesystem::path lookupFilePath() const;

private:
    void commit(Change& change, std::vector<std::pair<std::string, std::string>>& outbox);
    void send(const std::vector<std::pair<std::string, std::string>>& outbox);
    void writeLookupFile();
    void removeUnreferencedContent();

    const Settings& settings_;
    Messenger& messenger_;
    std::filesystem::path statePath_;
    std::filesystem::path contentFolder_;
    RecordContext records_;
    std::mutex mutex_;
    Model model_;
    int64_t lastStamp_ = 0;

    mutable std::mutex changeMutex_;
    std::condition_variable changed_;
    uint64_t changeCount_ = 0;
};

} // namespace lumo::libproc
