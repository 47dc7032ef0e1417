// The notifications manager's two long polls against a client that records what it is told and
// keeps each request for the test to answer.

#include "notifications/NotificationsManager.h"

#include "../support/QuietIpcc.h"
#include "ManagerTestSupport.h"
#include "library/LibraryInternal.h"
#include "notifications/NotificationsClient.h"
#include "queues/MainQueueExecution.h"
#include "records/BackEndJsonCodec.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <deque>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdexcept>

namespace {

using namespace manager_test;
using namespace _orvexLumoLib;

// Turns literal text into what a client hands to a completion. The text need not be a JSON object:
// WhatCannotBeReadLosesNothing also passes an array and a text cut short.
RapidJsonOrError reply(const std::string& text) {
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromDocument(parseJsonDocument(text)));
}

RapidJsonOrError failedReply(int32_t code) {
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(predefinedError(code)));
}

// Stands in for the service. omtq() returns the client itself, so the manager's reports and polls
// reach the methods ending in an underscore, while the three plain notify methods drop what they
// get. Reports become lines of text and polls are stored unanswered. The mutex guards both,
// because the test's thread reads what the manager's queue writes.
class RecordingClient : public NotificationsClient,
                        public NotificationsClientOmtq,
                        public std::enable_shared_from_this<RecordingClient> {
public:
    void notifyLibraryModified(const std::string&, int64_t) override {}
    void notifyLibraryAdded(const std::string&) override {}
    void notifyLibraryRemoved(const std::string&) override {}
    NotificationsClientOmtq* omtq() override { return this; }

    void notifyLibraryModified_(const std::string& libraryId, int64_t modified) override {
        record("modified " + libraryId + " " + std::to_string(modified));
    }
    // Throws before recording, so a failed addition leaves no line in told. The exception is a
    // std::exception, whereas notifySyncInitiated_ throws an SDK error; together they cover both
    // kinds a report may raise.
    void notifyLibraryAdded_(const std::string& libraryId) override {
        if (libraryId == failingLibrary) {
            throw std::runtime_error("the listener of " + libraryId + " failed");
        }
        record("added " + libraryId);
    }
    void notifyLibraryRemoved_(const std::string& libraryId) override { record("removed " + libraryId); }
    void notifySyncInitiated_() override {
        if (syncReportsFail) {
            throw predefinedError(kErrorLogicalError);
        }
        record("sync initiated");
    }
    void notifySyncCompleted_(std::shared_ptr<OrvexMox::Error> error, LibraryErrors libraryErrors) override {
        // A null error is written as "-", and each library adds its own errors after it. One
        // library with two errors reads "sync completed - lib-1=71:EXCEEDS_QUOTA;72:C1;".
        std::string text =
            "sync completed " +
            (error ? std::to_string(error->code()) + ":" + error->description() : std::string("-"));
        for (const auto& [libraryId, errors] : libraryErrors) {
            text += " " + libraryId + "=";
            for (const auto& libraryError : errors) {
                text += std::to_string(libraryError->code()) + ":" + libraryError->description() + ";";
            }
        }
        record(text);
    }
    bool fetchLibrariesChanges_(const std::string& body, ReplyCompletion completion) override {
        return keep(libraryPolls, body, std::move(completion));
    }
    bool fetchSyncChanges_(const std::string& body, ReplyCompletion completion) override {
        return keep(syncPolls, body, std::move(completion));
    }

    // One request as the manager made it. The completion stays uncalled until the test calls it,
    // which is how a long poll is held open; the time of sending lets tests measure the delay
    // between two polls.
    struct Poll {
        std::string body;
        ReplyCompletion completion;
        std::chrono::steady_clock::time_point sent;
    };

    // The poll of that number (0 for the first), waiting for it.
    std::optional<Poll> poll(bool library, size_t index, std::chrono::milliseconds bound = 5s) {
        // The wait ends once more than `index` polls exist, so index 0 needs one. The poll is
        // returned as a copy: a later push_back may move the vector's elements, and the caller
        // uses the completion without holding the lock.
        std::unique_lock lock(mutex);
        auto& polls = library ? libraryPolls : syncPolls;
        if (!changed.wait_for(lock, bound, [&] { return polls.size() > index; })) {
            return std::nullopt;
        }
        return polls[index];
    }
    size_t polls(bool library) const {
        std::lock_guard lock(mutex);
        return (library ? libraryPolls : syncPolls).size();
    }
    std::vector<std::string> reports() const {
        std::lock_guard lock(mutex);
        return told;
    }

    // What both fetch methods return. With false the poll is still stored, so a test can see that
    // it was asked for. This flag and the two below are read without the mutex, so tests set them
    // before start.
    bool accepting = true;
    // Reports that throw: the addition of this library, and a sync initiation.
    std::string failingLibrary;
    bool syncReportsFail = false;

private:
    void record(std::string text) {
        std::lock_guard lock(mutex);
        told.push_back(std::move(text));
    }
    // The inner block gives the lock back before the notification, so a woken test can take it at
    // once. The completion is only stored here and not called, so the manager gets no answer while
    // it is still sending.
    bool keep(std::vector<Poll>& polls, const std::string& body, ReplyCompletion completion) {
        {
            std::lock_guard lock(mutex);
            polls.push_back({body, std::move(completion), std::chrono::steady_clock::now()});
        }
        changed.notify_all();
        return accepting;
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Poll> libraryPolls;
    std::vector<Poll> syncPolls;
    std::vector<std::string> told;
};

// Builds a manager on real queues with the recording client. Work that touches the manager goes
// through onMain, since its methods ending in an underscore belong to the main queue. Replies are
// given from the test's thread.
class NotificationsRig {
public:
    // Both delays are in milliseconds: the first is the pause after a reply, the second the pause
    // after an error. Without a sink the shared data gets no settings at all, so tests that check
    // log lines have to pass one.
    explicit NotificationsRig(uint64_t replyDelayMs = 5, uint64_t errorDelayMs = 200,
                              std::shared_ptr<orvexLumoLib::Logger> sink = nullptr)
        : data(std::make_shared<SharedData>(
              serialQueue(), OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
              serialQueue(),
              sink ? SharedStorageConfigurationSettings::create("notifications-test",
                                                                std::make_shared<testsupport::QuietIpcc>(),
                                                                {}, true, false, sink, 3, 0, 0)
                   : nullptr))
        , manager(std::make_shared<NotificationsManager>(data, client, replyDelayMs, errorDelayMs)) {}
    // The manager is stopped on its own queue before the members go, so that no poll is started
    // while the rig is being taken down. The task refers to this rig and has to finish before the
    // destructor does.
    ~NotificationsRig() {
        executeTask(data->mainQueue, [&] { manager->stop_(); });
    }

    template <class Work>
    auto onMain(Work work) {
        // Work without a result needs a helper of its own, because there is no value to carry back
        // from the queue. Otherwise the result is handed to the caller, as with knownLibraries_().
        if constexpr (std::is_void_v<decltype(work())>) {
            executeTask(data->mainQueue, work);
        } else {
            return executeFunctionNoParams<decltype(work())>(data->mainQueue, work);
        }
    }

    // Makes a record as the manager would find it in its tree. The etag is set after creation and
    // stays empty by default, which is enough for tests that compare modification dates.
    std::shared_ptr<LibraryInternal> library(const std::string& id, int64_t modified,
                                             const std::string& etag = {}) {
        auto made = factoryCreateLibrary(data, id, id, 1, modified, orvexLumoLib::Library::kNotShared, false,
                                         false, false);
        made->etag = etag;
        return made;
    }

    // The map is captured by reference and is often a temporary of the caller, so the task must be
    // over before this returns.
    void start(const NotificationsManagerOmtq::LibraryMap& libraries, bool useEtag) {
        onMain([&] { manager->start_(libraries, useEtag); });
    }

    // Answers library poll `index` with the text (or the error) and waits for the next poll.
    std::optional<RecordingClient::Poll> answerLibrary(size_t index, const RapidJsonOrError& answer) {
        return answerAndWait(true, index, answer);
    }
    std::optional<RecordingClient::Poll> answerSync(size_t index, const RapidJsonOrError& answer) {
        return answerAndWait(false, index, answer);
    }

    // The order of these three matters: the manager's initializer uses data and client, and
    // members are initialized in the order of their declaration.
    std::shared_ptr<SharedData> data;
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    std::shared_ptr<NotificationsManager> manager;

private:
    // Returns the poll that follows the answered one. Its body shows what the manager learned from
    // the answer, and its arrival shows that the chain went on. Each of the two waits has the
    // default bound of five seconds.
    std::optional<RecordingClient::Poll> answerAndWait(bool library, size_t index,
                                                       const RapidJsonOrError& answer) {
        const auto poll = client->poll(library, index);
        if (!poll) {
            // ADD_FAILURE is used because the fatal ASSERT macros need a function that returns
            // void. The empty result then stops the calling test at its own ASSERT_TRUE.
            ADD_FAILURE() << "no poll " << index;
            return std::nullopt;
        }
        // Called on the copy, with the client's mutex free. If it were held, a manager that
        // reported or polled from within the completion would lock up in record or keep.
        poll->completion(answer);
        return client->poll(library, index + 1);
    }
};

using Reports = std::vector<std::string>;

// The bodies sent at the start are read from the client; the other forms come straight from the
// functions that build them.
TEST(NotificationsManager, FirstBodiesAndTheBodiesOfBothModes) {
    NotificationsRig rig;
    rig.start({{"lib-1", rig.library("lib-1", 5)}}, false);
    EXPECT_EQ(rig.client->poll(true, 0)->body, "{}") << "known libraries are not sent before an answer";
    EXPECT_EQ(rig.client->poll(false, 0)->body, R"({"state":"ok"})");

    EXPECT_EQ(libraryInfoRequestBody({{"lib-1", {20, ""}}}, false), R"({"lib-1":20})");
    // The stored etag already carries its backslashes and goes between the quotes unchanged,
    // whereas the library id in the next case holds a bare quote, backslash and newline, which
    // have to be escaped.
    EXPECT_EQ(libraryInfoRequestBody({{"lib-1", {20, R"(W/\"7\")"}}}, true), R"({"lib-1":"W/\"7\""})");
    EXPECT_EQ(libraryInfoRequestBody({{"a\"b\\c\n", {1, ""}}}, false), R"({"a\"b\\c\n":1})");
    EXPECT_EQ(libraryInfoRequestBody({}, true), "{}");
    // The order of the members is not fixed, so both orders are accepted.
    const std::string two = libraryInfoRequestBody({{"a", {1, ""}}, {"b", {2, ""}}}, false);
    EXPECT_TRUE(two == R"({"a":1,"b":2})" || two == R"({"b":2,"a":1})") << two;
    // The code "x" is left out, because a code is written only for the error state, as the next
    // line shows.
    EXPECT_EQ(syncInfoRequestBody(SyncState::kSyncing, "x"), R"({"state":"syncing"})");
    EXPECT_EQ(syncInfoRequestBody(SyncState::kError, "A\"B"), R"({"state":"error","error":{"code":"A\"B"}})");
}

TEST(NotificationsManager, AddedModifiedAndRemovedAreEachReportedOnce) {
    NotificationsRig rig;
    rig.start({{"kept", rig.library("kept", 5)},
               {"changed", rig.library("changed", 6)},
               {"gone", rig.library("gone", 7)}},
              false);
    // Each member takes another path: "kept" repeats 5 and is no news, "changed" goes from 6 to 9,
    // "new" was not known, and "gone" is missing from the answer and so counts as removed. A
    // version may be a bare number or an object with modified_date.
    auto next = rig.answerLibrary(0, reply(R"({"kept": 5, "changed": {"modified_date": 9}, "new": 1})"));
    ASSERT_TRUE(next);
    Reports reports = rig.client->reports();
    // The order of the reports within one answer is not part of the contract, so they are sorted
    // before the comparison.
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports, (Reports{"added new", "modified changed 9", "removed gone"}));
    rapidjson::Document body;
    body.Parse(next->body.c_str());
    ASSERT_TRUE(body.IsObject()) << next->body;
    // The three are kept, changed and new. The removed library must leave the body too, or it
    // would be asked about again.
    EXPECT_EQ(body.MemberCount(), 3u);
    EXPECT_EQ(body["changed"].GetInt64(), 9);
    EXPECT_EQ(body["new"].GetInt64(), 1);

    // The same answer again tells nothing and leaves the body as it was.
    auto after = rig.answerLibrary(1, reply(R"({"kept": 5, "changed": 9, "new": 1})"));
    ASSERT_TRUE(after);
    EXPECT_EQ(rig.client->reports().size(), 3u);
    EXPECT_EQ(after->body, next->body);
}

// Etags come from the libraries' records: what the first answer repeats is no change.
TEST(NotificationsManager, EtagModeComparesTheRecordsEtags) {
    NotificationsRig rig;
    rig.start({{"same", rig.library("same", 5, "e1")}, {"other", rig.library("other", 5, "e2")}}, true);
    auto next = rig.answerLibrary(0, reply(R"({"same": "e1", "other": {"etag": "e3"}})"));
    ASSERT_TRUE(next);
    // Only the etag differs, from e2 to e3, and an etag answer brings no date, so the report
    // carries 0.
    EXPECT_EQ(rig.client->reports(), (Reports{"modified other 0"}));
    rapidjson::Document body;
    body.Parse(next->body.c_str());
    EXPECT_STREQ(body["other"].GetString(), "e3");
}

// What the manager's list brought is known like what it had at the start: a reply that repeats it is no
// news, and the next body says it, so that the service can hold the poll.
TEST(NotificationsManager, RecordedLibrariesAreNoNewsAndAreSent) {
    for (const bool useEtag : {false, true}) {
        NotificationsRig rig;
        rig.start({{"a", rig.library("a", 5, "e5")}}, useEtag);
        rig.onMain([&] {
            // "b" is new to the manager and is taken as known. "a" is known already and keeps its
            // first version: had the record's e9 replaced e5, the reply's e5 would differ from it
            // and be reported as a change.
            rig.manager->recordLibraries_(
                {{"b", rig.library("b", 6, "e6")}, {"a", rig.library("a", 9, "e9")}});
        });
        const auto next = rig.answerLibrary(0, reply(useEtag ? R"({"a": "e5", "b": {"etag": "e6"}})"
                                                             : R"({"a": 5, "b": {"modified_date": 6}})"));
        ASSERT_TRUE(next);
        EXPECT_TRUE(rig.client->reports().empty()) << useEtag;
        const std::string two = useEtag ? R"({"a":"e5","b":"e6"})" : R"({"a":5,"b":6})";
        const std::string owt = useEtag ? R"({"b":"e6","a":"e5"})" : R"({"b":6,"a":5})";
        EXPECT_TRUE(next->body == two || next->body == owt) << next->body;
    }
}

// A change whose record did not reach the tree is known no more: the next reply reports it again, also
// when the poll it answers was sent before, and the next body says the version the tree holds. A library
// the tree holds at the reported version, or one not known, changes nothing.
TEST(NotificationsManager, AChangeWhoseRecordWasNotReadIsReportedAgain) {
    for (const bool useEtag : {false, true}) {
        NotificationsRig rig;
        const auto a = rig.library("a", 5, "e5");
        rig.start({{"a", a}, {"b", rig.library("b", 6, "e6")}}, useEtag);
        const std::string changed = useEtag ? R"({"a": "e9", "b": "e6"})" : R"({"a": 9, "b": 6})";
        // This answer moves "a" from 5 to 9 and reports it. The poll returned was therefore sent
        // with 9 in its body and is still open when the known version is put back below.
        auto inFlight = rig.answerLibrary(0, reply(changed));
        ASSERT_TRUE(inFlight);
        const Reports once{"modified a " + std::string(useEtag ? "0" : "9")};
        ASSERT_EQ(rig.client->reports(), once) << useEtag;

        rig.onMain([&] {
            // The record passed in is still at 5, so the known version falls back from 9 to 5. The
            // unknown library on the next line must not be added by the same call; the count of
            // two at the end of the loop checks that.
            rig.manager->libraryNotRead_(*a);
            rig.manager->libraryNotRead_(*rig.library("unknown", 1, "e1"));
        });
        const std::string held = useEtag ? R"("a":"e5")" : R"("a":5)";
        EXPECT_NE(rig.onMain([&] { return rig.manager->libraryInfoBody_(); }).find(held), std::string::npos);
        // The answer is compared with what is known now, not with the body its poll was sent with.
        // Known is 5 again, so 9 is reported a second time, and the next body no longer says 5.
        auto next = rig.answerLibrary(1, reply(changed));
        ASSERT_TRUE(next);
        EXPECT_EQ(rig.client->reports(), (Reports{once[0], once[0]})) << useEtag;
        EXPECT_EQ(next->body.find(held), std::string::npos) << next->body;

        // Read since, the tree holds the version the reply named.
        const auto current = rig.library("a", 9, "e9");
        // Here the record has the version that is known, 9, so nothing is put back and the third
        // identical answer adds no report.
        rig.onMain([&] { rig.manager->libraryNotRead_(*current); });
        ASSERT_TRUE(rig.answerLibrary(2, reply(changed)));
        EXPECT_EQ(rig.client->reports().size(), 2u) << useEtag;
        EXPECT_EQ(rig.onMain([&] { return rig.manager->knownLibraries_(); }).size(), 2u);
    }
}

// A member that cannot be read changes nothing of what was known of it, and the rest of the answer
// still counts; an answer that is no object, or an error, changes nothing at all.
TEST(NotificationsManager, WhatCannotBeReadLosesNothing) {
    NotificationsRig rig(5, 50);
    rig.start({{"a", rig.library("a", 5)}, {"b", rig.library("b", 6)}}, false);
    // "a" has text where a date is expected and keeps 5, and "b" moves from 6 to 8. "c" has only
    // an etag, which gives no version in date mode, so it is neither reported nor known.
    auto next = rig.answerLibrary(0, reply(R"({"a": "not a date", "b": 8, "c": {"etag": "x"}})"));
    ASSERT_TRUE(next);
    EXPECT_EQ(rig.client->reports(), (Reports{"modified b 8"}));
    EXPECT_EQ(rig.onMain([&] { return rig.manager->knownLibraries_(); }),
              (KnownLibraries{{"a", {5, ""}}, {"b", {8, ""}}}));

    for (const RapidJsonOrError& unreadable : {reply("[1, 2]"), reply("{\"a\":"), failedReply(21)}) {
        const std::string body = next->body;
        // The last poll sent is the open one, and its index is one less than the count. The old
        // body is copied first because `next` is overwritten here.
        next = rig.answerLibrary(rig.client->polls(true) - 1, unreadable);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, body);
    }
    EXPECT_EQ(rig.client->reports().size(), 1u);
    EXPECT_EQ(rig.onMain([&] { return rig.manager->knownLibraries_(); }).size(), 2u);
}

TEST(NotificationsManager, SyncStatesAreReportedWhenTheyChange) {
    NotificationsRig rig;
    rig.start({}, false);
    // Pairs of a reply and the report it must cause, where empty text means none. The second reply
    // differs only in its timestamp and is no news. The two error replies follow each other and
    // are both reported, as their contents differ. In the second of them the errors belong to
    // libraries, so the overall error is null and the lists come in order of library id.
    const std::vector<std::pair<std::string, std::string>> steps = {
        {R"({"state": "syncing", "timestamp": 1})", "sync initiated"},
        {R"({"state": "syncing", "timestamp": 2})", ""},
        {R"({"state": "error", "error": {"code": "EXCEEDS_QUOTA", "message": "full"}})",
         "sync completed 71:EXCEEDS_QUOTA"},
        {R"({"state": "error", "error": {"code": "NETWORK", "libraryId": "lib-2"},
             "details": {"errors": {"lib-2": [{"code": "C2"}], "lib-1": [{"code": "EXCEEDS_QUOTA"}, {"code": "C1"}]}}})",
         "sync completed - lib-1=71:EXCEEDS_QUOTA;72:C1; lib-2=72:C2;"},
        {R"({"state": "ok"})", "sync completed -"},
    };
    size_t index = 0;
    Reports expected;
    for (const auto& [answer, report] : steps) {
        // The index grows with each step, since every answer is for the poll that the previous
        // answer brought about.
        auto next = rig.answerSync(index++, reply(answer));
        ASSERT_TRUE(next) << answer;
        if (!report.empty()) {
            expected.push_back(report);
        }
        EXPECT_EQ(rig.client->reports(), expected) << answer;
        // The next request carries the answer itself.
        EXPECT_EQ(next->body, jsonValueToString(reply(answer).value()));
    }
}

TEST(NotificationsManager, TheNextPollWaitsLongerAfterAnError) {
    // The error delay is the bound: a poll after a reply that waited it would be as late as one after an
    // error.
    constexpr auto kErrorDelay = 1500ms;
    NotificationsRig rig(10, kErrorDelay.count());
    rig.start({}, false);
    const auto afterReply = rig.answerLibrary(0, reply("{}"));
    ASSERT_TRUE(afterReply);
    const auto first = rig.client->poll(true, 0)->sent;
    // Both times are taken by the client when it is asked to send, so the time the test takes to
    // answer is included. The wide gap between 10 and 1500 ms leaves room for a slow machine.
    EXPECT_LT(afterReply->sent - first, kErrorDelay);
    const auto afterError = rig.answerLibrary(1, failedReply(21));
    ASSERT_TRUE(afterError);
    // The failure is delivered after afterReply was sent, so a full error delay must lie between
    // the two sendings.
    EXPECT_GE(afterError->sent - afterReply->sent, kErrorDelay);
}

TEST(NotificationsManager, AReportThatThrowsIsLoggedAndThePollsGoOn) {
    const auto sink = std::make_shared<RecordingSink>();
    constexpr auto kErrorDelay = 1500ms;
    NotificationsRig rig(5, kErrorDelay.count(), sink);
    // The failures are set before the start, as the client reads them on the manager's queue.
    rig.client->failingLibrary = "a";
    rig.client->syncReportsFail = true;
    rig.start({}, false);
    auto next = rig.answerLibrary(0, reply(R"({"a": 1, "b": 2})"));
    ASSERT_TRUE(next);
    // The other report was made, and the next poll knows both.
    EXPECT_EQ(rig.client->reports(), (Reports{"added b"}));
    // A library counts as known even if its report threw, so the same addition is not announced
    // again with every later answer.
    EXPECT_EQ(rig.onMain([&] { return rig.manager->knownLibraries_(); }).size(), 2u);
    EXPECT_TRUE(sink->contains("a library change report failed: the listener of a failed"));
    EXPECT_LT(next->sent - rig.client->poll(true, 0)->sent, kErrorDelay) << "a failed report is no error";

    ASSERT_TRUE(rig.answerSync(0, reply(R"({"state": "syncing"})")));
    // The thrown object is an SDK error without a what() text, so the log names its code; 30 is
    // the code of kErrorLogicalError.
    EXPECT_TRUE(sink->contains("a sync report failed: error 30"));
}

TEST(NotificationsManager, ASyncReplyThatCannotBeWrittenBackIsAskedForAgainAfterTheErrorDelay) {
    // Deeper than any text the SDK reads, as a reader without a limit could make it: the next body
    // cannot be written, and the main queue must not recurse through it.
    const auto deepReply = [] {
        auto document = std::make_shared<rapidjson::Document>();
        const size_t depth = 1'000'000;
        const std::string text =
            R"({"state":"syncing","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
        // The iterative parser keeps its state on the heap. The default one recurses for each
        // bracket and would overflow the stack at a million levels before the manager saw the
        // reply.
        document->Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
        return RapidJsonOrError(RapidJsonOrErrorImpl::fromDocument(document));
    };
    const auto sink = std::make_shared<RecordingSink>();
    NotificationsRig rig(5, 200, sink);
    rig.start({}, false);
    // The process already runs queue threads. In this style the child starts the test program
    // afresh instead of going on from a fork of a process with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reply is first tried in a child process, where a stack overflow fails this one test and
    // does not end the whole run. The child exits with 0 if another poll came and with 2 if not;
    // _Exit skips destructors and exit handlers.
    ASSERT_EXIT(
        {
            const bool polledAgain = rig.answerSync(0, deepReply()).has_value();
            std::_Exit(polledAgain ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");

    // What the child did is not seen here: in this process poll 0 is still open, so the same reply
    // can be given again and its effects checked.
    const auto next = rig.answerSync(0, deepReply());
    ASSERT_TRUE(next);
    // Nothing was taken from the reply: no report, the same body, after the error delay.
    EXPECT_TRUE(rig.client->reports().empty());
    EXPECT_EQ(next->body, R"({"state":"ok"})");
    EXPECT_GE(next->sent - rig.client->poll(false, 0)->sent, 200ms);
    EXPECT_TRUE(sink->contains("the sync-info reply could not be merged: error 30"));
    // The chain goes on: the next reply that can be read is taken.
    ASSERT_TRUE(rig.answerSync(1, reply(R"({"state": "syncing"})")));
    EXPECT_EQ(rig.client->reports(), (Reports{"sync initiated"}));
}

TEST(NotificationsManager, StartTwiceIs48AndNothingIsToldAfterStop) {
    NotificationsRig rig(5, 5);
    rig.start({{"lib-1", rig.library("lib-1", 5)}}, false);
    // The error is caught inside the work, so that its code becomes the result of onMain. A start
    // that does not throw gives 0 and fails the comparison.
    EXPECT_EQ(rig.onMain([&] {
        try {
            rig.manager->start_({}, false);
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            return error->code();
        }
        return 0;
    }),
              48);
    auto library = rig.client->poll(true, 0);
    auto sync = rig.client->poll(false, 0);
    ASSERT_TRUE(library && sync);
    // Both polls are open when the manager stops, so their answers arrive late and must be
    // dropped.
    rig.onMain([&] { rig.manager->stop_(); });
    library->completion(reply(R"({"other": 1})"));
    sync->completion(reply(R"({"state": "syncing"})"));
    // The main queue is serial, so once this empty task has run, whatever the two completions put
    // there has run too. The sleep then gives a next poll, due after 5 ms, ample time to show
    // itself.
    rig.onMain([] {});
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(rig.client->reports().empty());
    EXPECT_EQ(rig.client->polls(true), 1u);
    EXPECT_EQ(rig.client->polls(false), 1u);
    EXPECT_FALSE(rig.onMain([&] { return rig.manager->isRunning_(); }));
}

// A client that sends nothing (its manager shut meanwhile) ends the polls: the sync poll, started after
// the library poll, is not even sent.
TEST(NotificationsManager, APollTheClientDoesNotSendEndsThePolls) {
    NotificationsRig rig(5, 5);
    rig.client->accepting = false;
    rig.start({}, false);
    // The refused poll is recorded all the same, which shows that the manager did ask before it
    // gave up.
    ASSERT_TRUE(rig.client->poll(true, 0));
    EXPECT_FALSE(rig.onMain([&] { return rig.manager->isRunning_(); }));
    EXPECT_EQ(rig.client->polls(false), 0u);
}

TEST(NotificationsManager, AShutManagerEndsBothChains) {
    NotificationsRig rig(5, 5);
    rig.start({}, false);
    auto library = rig.client->poll(true, 0);
    ASSERT_TRUE(library);
    // Only the shared data is marked as shut and stop_ is not called, so the manager has to notice
    // this itself when the reply arrives.
    rig.onMain([&] { rig.data->setShut(true); });
    library->completion(reply(R"({"new": 1})"));
    rig.onMain([] {});
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(rig.client->reports().empty());
    EXPECT_EQ(rig.client->polls(true), 1u);
}

TEST(NotificationsManager, SyncErrorsFromCodes) {
    // The code is compared exactly: EXCEEDS_QUOTA gives 71, while the same word in lower case is
    // like any other code and gives 72. An empty code has no text to show, so a general
    // description takes its place.
    EXPECT_EQ(syncErrorFromCode("EXCEEDS_QUOTA")->code(), 71);
    EXPECT_EQ(syncErrorFromCode("EXCEEDS_QUOTA")->description(), "EXCEEDS_QUOTA");
    EXPECT_EQ(syncErrorFromCode("exceeds_quota")->code(), 72);
    EXPECT_EQ(syncErrorFromCode("")->description(), "LumoLibrary Process failed to sync");
}

} // namespace
