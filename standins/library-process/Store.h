#pragma once

#include "Change.h"
#include "Journal.h"
#include "Messenger.h"
#include "Model.h"
#include "Records.h"
#include "Settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumo::libproc {

// Thrown by an update that could not be made; the service answers with the status and message.
struct ServiceError {
    int status;
    std::string message;
};

// The libraries, kept in memory under one lock and on the disk in a state file and the journal that
// continues it. Each change is appended to the journal and flushed before it is answered, so that it
// costs the same in a small store as in a large one; once the journal has grown past the state file,
// the state file is written anew (atomically) and the journal starts again.
class Store {
public:
    Store(const Settings& settings, Messenger& messenger);
    ~Store();

    // Reads the state file (an empty store when there is none) and replays its journal, drops content
    // files that no state refers to, and writes the lookup file. Throws std::runtime_error when the
    // state or the journal is unreadable.
    void load();

    // Runs fn(model, change) under the lock and returns its answer. When it changed something, the
    // change is on the disk before this returns; the lookup file, the messages and the waiting long
    // polls follow. A ServiceError thrown by fn after part of a batch was applied still keeps (and
    // writes) what was applied. A change that cannot be written is rolled back to what the disk holds
    // and answered with 500.
    std::string update(const std::function<std::string(Model&, Change&)>& fn);

    // Unique timestamps in milliseconds: a change always moves a date forward, so that the
    // notification requests see every change even within one millisecond.
    int64_t stamp();

    uint64_t changeCount() const;
    // Waits until changeCount() differs from `seen`, wake() was called, the deadline passed, or (after
    // a wakeWaiters()) `abandoned` is set.
    void waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline,
                       const std::atomic<bool>* abandoned = nullptr);
    void wake();
    // Has every waiter look at its `abandoned` flag again, without a change.
    void wakeWaiters();

    const std::filesystem::path& contentFolder() const { return contentFolder_; }
    std::filesystem::path tempFolder(const std::string& libraryId) const;
    const RecordContext& records() const { return records_; }
    const Settings& settings() const { return settings_; }
    std::filesystem::path lookupFilePath() const;

private:
    using Clock = std::chrono::steady_clock;

    // The state file and its journal as they are on the disk, and what the replay found.
    Model readDisk(Journal::Replayed& replayed);
    void commit(Change& change, std::vector<std::pair<std::string, std::string>>& outbox);
    void record(const Change& change);
    void fold();
    void send(const std::vector<std::pair<std::string, std::string>>& outbox);
    void lookupFileChanged();
    void writeLookupFile();
    void writeLookupFilesInTheBackground();
    void removeUnreferencedContent();

    const Settings& settings_;
    Messenger& messenger_;
    std::filesystem::path statePath_;
    std::filesystem::path contentFolder_;
    RecordContext records_;
    RecordContext stateRecords_;
    std::mutex mutex_;
    Model model_;
    int64_t lastStamp_ = 0;
    Journal journal_;
    uint64_t stateSize_ = 0;
    size_t journaledTypes_ = 0;
    bool foldDue_ = false;

    // The lookup file holds the whole model, so it is not written for every change of a large one:
    // its writes take at most a tenth of the time, and a thread writes the last one after a pause.
    Clock::time_point nextLookupWrite_{};
    bool lookupFileBehind_ = false;
    bool stopping_ = false;
    std::condition_variable lookupFileWanted_;
    std::thread lookupWriter_;

    mutable std::mutex changeMutex_;
    std::condition_variable changed_;
    uint64_t changeCount_ = 0;
};

} // namespace lumo::libproc
