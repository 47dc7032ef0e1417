/*
 * Runs two independent poll loops, one for the set of libraries and one for the sync state. In
 * each, an initiation sends the stored body through the client, the completion posts the reply to
 * the main queue, and a merge compares it with the recorded state, reports the differences and
 * arranges the next initiation after a delay. The merges build their results in locals first, so a
 * reply that fails half-way leaves the recorded state as it was. Both loops share the client
 * pointer and the running flag; stop_ drops the client, which turns steps that are still pending
 * into no-ops.
 */
#include "notifications/NotificationsManager.h"

#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "notifications/NotificationsClient.h"
#include "queues/MainQueueCheck.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndJsonCodec.h"

#include "json/JsonTextWriters.h"
#include <exception>
#include <optional>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

// The one service code that syncErrorFromCode maps to an error number of its own.
constexpr char kQuotaExceededCode[] = "EXCEEDS_QUOTA";
constexpr char kLogTag[] = "orvexLumoLib.notifications";

// Finds the type of a stored exception by throwing it again. The pointer must not be null, since
// rethrowing a null exception_ptr is undefined.
std::string describeFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error ? "error " + std::to_string(error->code()) + " " + error->description() : "no error";
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// The downcast holds because the base has a protected constructor and NotificationsManager derives
// from it. Don't use it from the base's constructor or destructor, when the derived part does not
// exist.
NotificationsManager& managerOf(NotificationsManagerOmtq& omtq) {
    return static_cast<NotificationsManager&>(omtq);
}

// A member's version: the value itself, or the object that holds it under the mode's key. Empty when
// it is of another kind: such a member tells nothing.
std::optional<LibraryVersionEntry> readVersion(const rapidjson::Value& member, bool useEtag) {
    // In date mode both 5 and {"modified_date":5} give {5, ""}; in etag mode both "x" and
    // {"etag":"x"} give {0, "x"}.
    const rapidjson::Value* value = &member;
    if (value->IsObject()) {
        const auto found = value->FindMember(useEtag ? "etag" : "modified_date");
        if (found == value->MemberEnd()) {
            return std::nullopt;
        }
        value = &found->value;
    }
    if (useEtag) {
        if (!value->IsString()) {
            return std::nullopt;
        }
        // Escaped on entry, as versionOf_ does, so that the two forms compare equal and the
        // request body can take the text unchanged.
        return LibraryVersionEntry{0, escapeJsonString(value->GetString(), value->GetStringLength())};
    }
    // A number written with a fraction, such as 5.0, is parsed as a double and is refused here.
    if (!value->IsInt64()) {
        return std::nullopt;
    }
    return LibraryVersionEntry{value->GetInt64(), {}};
}

// Only the code of each error is carried over, and it also becomes the message of the new error;
// the entry's own message and library id are not passed on.
NotificationsClientOmtq::LibraryErrors libraryErrorsOf(const LibrarySyncErrors& errors) {
    NotificationsClientOmtq::LibraryErrors reported;
    for (const auto& [libraryId, libraryErrors] : errors) {
        std::vector<std::shared_ptr<OrvexMox::Error>> converted;
        for (const LibrarySyncError& error : libraryErrors) {
            converted.push_back(syncErrorFromCode(error.code));
        }
        reported.emplace_back(libraryId, std::move(converted));
    }
    return reported;
}

// With both end iterators given, std::equal also compares the lengths, so a list that is a prefix
// of the other counts as different. The order of the entries matters too.
bool sameErrors(const std::vector<LibrarySyncError>& left, const std::vector<LibrarySyncError>& right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](const LibrarySyncError& a, const LibrarySyncError& b) {
                          return a.code == b.code && a.message == b.message && a.libraryId == b.libraryId;
                      });
}

bool sameLibraryErrors(const LibrarySyncErrors& left, const LibrarySyncErrors& right) {
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](const auto& a, const auto& b) {
        return a.first == b.first && sameErrors(a.second, b.second);
    });
}

} // namespace

// ---- Bodies and errors -----------------------------------------------------------------------------

std::string libraryInfoRequestBody(const KnownLibraries& known, bool useEtag) {
    std::string body = "{";
    for (const auto& [libraryId, version] : known) {
        // A size above 1 means that a member already follows the opening brace, so a comma is due.
        // An empty map gives "{}".
        if (body.size() > 1) {
            body += ',';
        }
        body += '"' + escapeJsonString(libraryId) + "\":";
        // The etag is not escaped here because the entry already holds it escaped; doing it again
        // would double the backslashes.
        body += useEtag ? '"' + version.etag + '"' : std::to_string(version.modified);
    }
    return body + "}";
}

std::string syncInfoRequestBody(SyncState state, const std::string& code) {
    switch (state) {
    case SyncState::kOk:
        return R"({"state":"ok"})";
    case SyncState::kSyncing:
        return R"({"state":"syncing"})";
    default:
        return R"({"state":"error","error":{"code":")" + escapeJsonString(code) + "\"}}";
    }
}

std::shared_ptr<OrvexMox::Error> syncErrorFromCode(const std::string& code) {
    return createErrorWithMessage(code == kQuotaExceededCode ? kErrorStorageQuotaExceeded
                                                             : kErrorLibraryProcessSyncFailed,
                                  code.c_str(), nullptr);
}

// ---- The main-queue part -----------------------------------------------------------------------------

NotificationsManagerOmtq::NotificationsManagerOmtq(std::weak_ptr<NotificationsClient> notificationsClient,
                                                   uint64_t replyDelay, uint64_t errorDelay)
    : client(std::move(notificationsClient))
    , replyDelayMs(replyDelay)
    , errorDelayMs(errorDelay) {}

NotificationsManagerOmtq::~NotificationsManagerOmtq() = default;

// The order matters: the mode is set before the versions are recorded, since versionOf_ reads it,
// and the library-info request goes first because its result sets `running`, without which the
// sync-info initiation returns at once. On a first start the library-info body is still "{}", as
// recording the libraries only marks it outdated.
void NotificationsManagerOmtq::start_(const LibraryMap& libraries, bool etagMode) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    if (running) {
        throw predefinedError(kErrorNotificationsAlreadyRunning);
    }
    useEtag = etagMode;
    recordLibraries_(libraries);
    initiateLibraryInfoNotificationRequest_();
    syncInfoBody = syncInfoRequestBody(syncState, {});
    initiateSyncInfoNotificationRequest_();
}

void NotificationsManagerOmtq::stop_() {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    running = false;
    // Dropping the client makes the stop final: a delayed initiation, a late reply or even another
    // start_ finds no client and sends nothing.
    client.reset();
    // Waiting actions hold a shared pointer to the manager, so they are released now instead of
    // keeping it alive for the rest of the delay.
    managerOf(*this).wakeWaits();
}

// Only the field of the current mode is filled. The other keeps its default, because the entry's
// comparison covers both fields.
LibraryVersionEntry NotificationsManagerOmtq::versionOf_(const LibraryInternal& library) const {
    return useEtag ? LibraryVersionEntry{0, escapeJsonString(library.etag)}
                   : LibraryVersionEntry{library.modified, {}};
}

void NotificationsManagerOmtq::recordLibraries_(const LibraryMap& libraries) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    for (const auto& [libraryId, library] : libraries) {
        // try_emplace leaves an existing entry alone, so a version heard from the service is not
        // overwritten by an older one from the tree. Null libraries are skipped.
        if (library && knownLibraries.try_emplace(libraryId, versionOf_(*library)).second) {
            bodyIsCurrent = false;
        }
    }
}

bool NotificationsManagerOmtq::reportedAsHeld_(const LibraryInternal& library) const {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const auto reported = knownLibraries.find(library._storedId());
    return reported != knownLibraries.end() && reported->second == versionOf_(library);
}

// For example, the tree holds date 5 and a reply said 8, so 8 was recorded and reported. If the
// reading fails, the entry goes back to 5, and the next reply with 8 differs again and is reported
// once more.
void NotificationsManagerOmtq::libraryNotRead_(const LibraryInternal& library) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const auto known = knownLibraries.find(library._storedId());
    if (known == knownLibraries.end()) {
        return;
    }
    LibraryVersionEntry held = versionOf_(library);
    if (known->second == held) {
        return;
    }
    known->second = std::move(held);
    // Rebuilt at once so that the next request states the older version. The new body covers the
    // whole map, including libraries recorded since the last one, hence the flag below.
    libraryInfoBody = libraryInfoRequestBody(knownLibraries, useEtag);
    bodyIsCurrent = true;
}

std::shared_ptr<NotificationsClient> NotificationsManagerOmtq::usableClient_() {
    const std::shared_ptr<SharedData>& data = managerOf(*this).sharedDataPointer();
    if (!data || data->shut) {
        return nullptr;
    }
    // The caller gets a shared pointer and must keep it while it uses the main-queue half, which
    // is reached through a raw pointer.
    return client.lock();
}

void NotificationsManagerOmtq::initiateLibraryInfoNotificationRequest_() {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const std::shared_ptr<NotificationsClient> target = usableClient_();
    if (!target) {
        running = false;
        return;
    }
    // The completion owns the manager, so a reply can arrive after other owners have let go. It
    // only posts, leaving the state to the main queue.
    running = target->omtq()->fetchLibrariesChanges_(
        libraryInfoBody, [self = managerOf(*this).shared_from_this()](RapidJsonOrError reply) {
            self->postLibraryInfoMerge(std::move(reply));
        });
}

void NotificationsManagerOmtq::initiateSyncInfoNotificationRequest_() {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // A library-info request that could not be sent has cleared the flag, and stop_ clears it too;
    // in both cases this poll does not go on.
    if (!running) {
        return;
    }
    const std::shared_ptr<NotificationsClient> target = usableClient_();
    if (!target) {
        running = false;
        return;
    }
    running = target->omtq()->fetchSyncChanges_(
        syncInfoBody, [self = managerOf(*this).shared_from_this()](RapidJsonOrError reply) {
            self->postSyncInfoMerge(std::move(reply));
        });
}

// Each id in the reply is looked up in a copy of the known map and struck from it, so what is left
// over was removed. With a:5, b:7, c:9 known and {"a":5,"b":8,"d":1} received, b is reported
// modified with 8, d added and c removed.
void NotificationsManagerOmtq::mergeLibraryInfoChanges_(RapidJsonOrError reply) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const std::shared_ptr<NotificationsClient> notified = usableClient_();
    if (!notified) {
        return;
    }
    NotificationsClientOmtq* target = notified->omtq();
    if (!reply.isValid() || !reply.value().IsObject()) {
        // The body is untouched, so the same question is asked again after the longer delay.
        managerOf(*this).postLibraryInfoInitiation(errorDelayMs);
        return;
    }
    enum class Change { kAdded, kModified, kRemoved };
    struct Report {
        Change change;
        std::string libraryId;
        int64_t modified;
    };
    std::vector<Report> reports;
    KnownLibraries current;
    std::string body;
    try {
        // The new map and body are built aside and take the old ones' place only when complete.
        KnownLibraries previous = knownLibraries;
        for (const auto& member : reply.value().GetObject()) {
            std::string libraryId(member.name.GetString(), member.name.GetStringLength());
            // For a repeated id the first entry taken counts. Its known version is already struck
            // from `previous`, so a second pass would report the library as added.
            if (current.count(libraryId)) {
                continue;
            }
            const std::optional<LibraryVersionEntry> version = readVersion(member.value, useEtag);
            const auto known = previous.find(libraryId);
            if (!version) {
                // Nothing can be told of this one: what was known of it stays.
                if (known != previous.end()) {
                    current.emplace(libraryId, known->second);
                    previous.erase(known);
                }
                // An unknown library without a readable version is left out altogether, so it can
                // still be reported as added by a later reply.
                continue;
            }
            if (known == previous.end()) {
                reports.push_back({Change::kAdded, libraryId, 0});
            } else {
                if (!(known->second == *version)) {
                    reports.push_back({Change::kModified, libraryId, useEtag ? 0 : version->modified});
                }
                previous.erase(known);
            }
            current.emplace(std::move(libraryId), *version);
        }
        // An empty object in the reply therefore reports every known library as removed.
        for (const auto& [libraryId, version] : previous) {
            reports.push_back({Change::kRemoved, libraryId, 0});
        }
        // Without reports the versions are unchanged, so the old body still fits, unless libraries
        // were recorded after it was built.
        const bool rebuild = !reports.empty() || !bodyIsCurrent;
        body = rebuild ? libraryInfoRequestBody(current, useEtag) : libraryInfoBody;
    } catch (...) {
        // Nothing was taken from this reply: the same body asks again after the error delay.
        logFailure_("the library-info reply could not be merged");
        managerOf(*this).postLibraryInfoInitiation(errorDelayMs);
        return;
    }
    // State is replaced before anything is reported, so a client that calls back, for instance
    // reportedAsHeld_, sees the versions of this reply.
    knownLibraries.swap(current);
    libraryInfoBody.swap(body);
    bodyIsCurrent = true;
    for (const Report& report : reports) {
        try {
            switch (report.change) {
            case Change::kAdded:
                target->notifyLibraryAdded_(report.libraryId);
                break;
            case Change::kModified:
                target->notifyLibraryModified_(report.libraryId, report.modified);
                break;
            case Change::kRemoved:
                target->notifyLibraryRemoved_(report.libraryId);
                break;
            }
        } catch (...) {
            // One failed report keeps neither the others nor the next poll from happening.
            logFailure_("a library change report failed");
        }
    }
    managerOf(*this).postLibraryInfoInitiation(replyDelayMs);
}

void NotificationsManagerOmtq::mergeSyncInfoChanges_(RapidJsonOrError reply) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    if (!running) {
        return;
    }
    const std::shared_ptr<NotificationsClient> notified = usableClient_();
    if (!notified) {
        return;
    }
    NotificationsClientOmtq* target = notified->omtq();
    if (!reply.isValid()) {
        managerOf(*this).postSyncInfoInitiation(errorDelayMs);
        return;
    }
    BackEndInfoSyncResponse response;
    std::string code;
    std::string libraryId;
    LibrarySyncErrors libraryErrors;
    std::string body;
    try {
        BackEndInfoSyncResponseSerializerHelper helper(&response);
        // A true result means that the reply could not be read.
        if (deserializeFromJson(reply.value(), helper)) {
            managerOf(*this).postSyncInfoInitiation(errorDelayMs);
            return;
        }
        // For the other states the locals stay empty, so leaving the error state also clears the
        // recorded code, library id and list.
        if (response.state == SyncState::kError) {
            code = response.error.code;
            libraryId = response.error.libraryId;
            libraryErrors.assign(response.details.errors.begin(), response.details.errors.end());
        }
        // The next body is the reply itself; built first, so that a reply that cannot be sent back
        // changes nothing and reports nothing.
        body = jsonValueToString(reply.value());
    } catch (...) {
        logFailure_("the sync-info reply could not be merged");
        managerOf(*this).postSyncInfoInitiation(errorDelayMs);
        return;
    }
    // The recorded state starts as ok with no error, so a first reply of "ok" reports nothing. A
    // different code or library list within the error state does count as a change.
    const bool changed = response.state != syncState || code != syncErrorCode ||
                         libraryId != syncErrorLibraryId ||
                         !sameLibraryErrors(libraryErrors, syncLibraryErrors);
    if (changed) {
        // Recorded before the report, so that a report that throws is not repeated when the next
        // reply says the same.
        syncState = response.state;
        syncErrorCode = code;
        syncErrorLibraryId = libraryId;
        syncLibraryErrors = libraryErrors;
        try {
            switch (syncState) {
            case SyncState::kOk:
                target->notifySyncCompleted_(nullptr, {});
                break;
            case SyncState::kSyncing:
                target->notifySyncInitiated_();
                break;
            case SyncState::kError:
                // An error that names a library is passed without an overall error; its failures
                // are then found only in the per-library list.
                target->notifySyncCompleted_(libraryId.empty() ? syncErrorFromCode(code) : nullptr,
                                             libraryErrorsOf(libraryErrors));
                break;
            }
        } catch (...) {
            logFailure_("a sync report failed");
        }
    }
    // Done even when nothing was reported, since the reply may differ in parts that are not
    // compared.
    syncInfoBody.swap(body);
    managerOf(*this).postSyncInfoInitiation(replyDelayMs);
}

// Call it only from within a catch block: elsewhere current_exception() is null, which
// describeFailure cannot take.
void NotificationsManagerOmtq::logFailure_(const char* what) const {
    const auto& data = static_cast<const NotificationsManager&>(*this).sharedDataPointer();
    if (!data) {
        return;
    }
    const std::exception_ptr failure = std::current_exception();
    data->logger->logLazily(orvexLumoLib::kLogLevelError, kLogTag,
                            [&] { return std::string(what) + ": " + describeFailure(failure); });
}

// ---- Moving between threads ----------------------------------------------------------------------------

NotificationsManager::NotificationsManager(std::shared_ptr<SharedData> data,
                                           std::weak_ptr<NotificationsClient> notificationsClient,
                                           uint64_t replyDelay, uint64_t errorDelay)
    : NotificationsManagerOmtq(std::move(notificationsClient), replyDelay, errorDelay)
    , sharedData(std::move(data)) {}

NotificationsManager::~NotificationsManager() = default;

template <class Member, class... Args>
void NotificationsManager::postToMainQueue(Member member, Args... args) {
    if (!sharedData) {
        return;
    }
    // The closure owns the manager and its own copies of the arguments, so the caller's may end
    // before it runs. It is mutable because the call moves those copies out, which is right only
    // for a single run. shared_from_this() needs the manager to be held by a shared_ptr.
    sharedData->mainQueue.enqueue([self = shared_from_this(), member, args...]() mutable {
        (static_cast<NotificationsManagerOmtq&>(*self).*member)(std::move(args)...);
    });
}

void NotificationsManager::postLibraryInfoMerge(RapidJsonOrError reply) {
    postToMainQueue(&NotificationsManagerOmtq::mergeLibraryInfoChanges_, std::move(reply));
}

void NotificationsManager::postSyncInfoMerge(RapidJsonOrError reply) {
    postToMainQueue(&NotificationsManagerOmtq::mergeSyncInfoChanges_, std::move(reply));
}

void NotificationsManager::postLibraryInfoInitiation(uint64_t delayMs) {
    postAfter(delayMs, &NotificationsManagerOmtq::initiateLibraryInfoNotificationRequest_);
}

void NotificationsManager::postSyncInfoInitiation(uint64_t delayMs) {
    postAfter(delayMs, &NotificationsManagerOmtq::initiateSyncInfoNotificationRequest_);
}

// The timer action only hands the initiation to the main queue, because the initiations assert
// that they run there. A member pointer lets both polls share this path.
void NotificationsManager::postAfter(uint64_t delayMs, void (NotificationsManagerOmtq::*initiation)()) {
    waits.post(std::chrono::milliseconds(delayMs),
               [self = shared_from_this(), initiation] { self->postToMainQueue(initiation); });
}

void NotificationsManager::wakeWaits() {
    waits.release();
}

} // namespace _orvexLumoLib
