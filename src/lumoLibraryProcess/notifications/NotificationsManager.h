#pragma once

// Keeps the manager's tree current with the library service's two long polls, for as long as one
// connection lasts: the manager makes one per connection, starts it and stops it when the connection
// ends. It reaches the manager only through the manager's NotificationsClient.
//
// The library-info poll sends what is known of every library (its modification date, or its etag from
// interface version 15 on) and hears the current set; the differences become reports that a library
// was added, modified or removed. The sync-info poll sends the last sync state and hears the
// service's; its changes become reports that a sync was initiated or completed. Each poll is sent
// again a while after each answer (longer after an error), until the manager stops it.
//
// Everything but the requests' completions and the waits between polls runs on the main queue.

#include "queues/DelayedActions.h"
#include "records/BackEndSyncResponse.h"

#include "json/RapidJsonOrError.h"
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace OrvexMox {
class Error;
}

namespace _orvexLumoLib {

class LibraryInternal;
class NotificationsClient;
class NotificationsClientOmtq;
class SharedData;

// What the client last heard of one library: its modification date in date mode, its etag (JSON-escaped,
// as it goes into a body) in etag mode.
struct LibraryVersionEntry {
    int64_t modified = 0;
    std::string etag;

    bool operator==(const LibraryVersionEntry&) const = default;
};

using KnownLibraries = std::unordered_map<std::string, LibraryVersionEntry>;
// Per library id, in ascending id order.
using LibrarySyncErrors = std::vector<std::pair<std::string, std::vector<LibrarySyncError>>>;

// The library-info request body: {"<id>":<date>,...} or {"<id>":"<etag>",...}, without spaces, every
// id JSON-escaped.
std::string libraryInfoRequestBody(const KnownLibraries& known, bool useEtag);
// {"state":"ok"}, {"state":"syncing"}, or {"state":"error","error":{"code":"<code>"}} for any other state.
std::string syncInfoRequestBody(SyncState state, const std::string& code);
// Code 71 for "EXCEEDS_QUOTA", 72 for any other code; the message is the code text.
std::shared_ptr<OrvexMox::Error> syncErrorFromCode(const std::string& code);

// The main-queue part.
class NotificationsManagerOmtq {
public:
    using LibraryMap = std::map<std::string, std::shared_ptr<LibraryInternal>>;

    static constexpr uint64_t kReplyDelayMs = 1000;
    static constexpr uint64_t kErrorDelayMs = 5000;

    // Starts both polls from what the manager knows; `useEtag` when the service compares version tags.
    // Throws the shared error 48 when already running.
    void start_(const LibraryMap& libraries, bool useEtag);
    // Ends both polls: nothing is reported and nothing sent any more. Calling it again changes nothing.
    void stop_();
    // Records the version of each library not known yet, as its record gave it: what the manager's list
    // brought in is then no news when a reply repeats it.
    void recordLibraries_(const LibraryMap& libraries);
    // Whether the service's last reply reported the library at the version the tree holds of it: a
    // library it called new before the manager's list brought it in is then no change.
    bool reportedAsHeld_(const LibraryInternal& library) const;
    // The library's record, read after a reply reported it changed, did not reach the tree: what is
    // known of it goes back to the version the tree holds, so that the next reply reports the change
    // again and the library is read once more.
    void libraryNotRead_(const LibraryInternal& library);

    void initiateLibraryInfoNotificationRequest_();
    void initiateSyncInfoNotificationRequest_();
    void mergeLibraryInfoChanges_(RapidJsonOrError reply);
    void mergeSyncInfoChanges_(RapidJsonOrError reply);

    bool isRunning_() const { return running; }
    const std::string& libraryInfoBody_() const { return libraryInfoBody; }
    const std::string& syncInfoBody_() const { return syncInfoBody; }
    const KnownLibraries& knownLibraries_() const { return knownLibraries; }

protected:
    NotificationsManagerOmtq(std::weak_ptr<NotificationsClient> notificationsClient, uint64_t replyDelay,
                             uint64_t errorDelay);
    ~NotificationsManagerOmtq();

    // The client, or null once the manager is shut or the client gone.
    std::shared_ptr<NotificationsClient> usableClient_();
    // The version the tree holds of a library, in the form the replies are compared in.
    LibraryVersionEntry versionOf_(const LibraryInternal& library) const;
    // Logs the exception being handled, as an error, after `what`.
    void logFailure_(const char* what) const;

    std::weak_ptr<NotificationsClient> client;
    bool running = false;
    std::string libraryInfoBody = "{}";
    std::string syncInfoBody = "{}";
    KnownLibraries knownLibraries;
    // The body says what `knownLibraries` holds. Libraries recorded from the manager's map are sent
    // after the next reply, changed or not: a body that names none is answered at once, never held.
    bool bodyIsCurrent = true;
    SyncState syncState = SyncState::kOk;
    std::string syncErrorCode;
    std::string syncErrorLibraryId;
    LibrarySyncErrors syncLibraryErrors;
    bool useEtag = true;
    const uint64_t replyDelayMs;
    const uint64_t errorDelayMs;
};

class NotificationsManager : public std::enable_shared_from_this<NotificationsManager>,
                             public NotificationsManagerOmtq {
public:
    // The waits after an answer and after an error, in milliseconds.
    NotificationsManager(std::shared_ptr<SharedData> sharedData, std::weak_ptr<NotificationsClient> client,
                         uint64_t replyDelay = kReplyDelayMs, uint64_t errorDelay = kErrorDelayMs);
    ~NotificationsManager();

    // Any thread: the request layer's answers, taken to the main queue.
    void postLibraryInfoMerge(RapidJsonOrError reply);
    void postSyncInfoMerge(RapidJsonOrError reply);
    // Waits `delayMs` on a timer, less once stopped, then initiates the poll again on the
    // main queue.
    void postLibraryInfoInitiation(uint64_t delayMs);
    void postSyncInfoInitiation(uint64_t delayMs);

    const std::shared_ptr<SharedData>& sharedDataPointer() const { return sharedData; }
    // Ends the waits between polls at once. Any thread.
    void wakeWaits();

private:
    template <class Member, class... Args>
    void postToMainQueue(Member member, Args... args);
    void postAfter(uint64_t delayMs, void (NotificationsManagerOmtq::*initiation)());

    const std::shared_ptr<SharedData> sharedData;
    // The waits between polls, on timers of their own, so that no queue thread is held by them.
    DelayedActions waits;
};

} // namespace _orvexLumoLib
