// Change batches: nesting, the one PATCH of the outermost end and its body, discarding, the answer of
// the batch (errors and refused entries included), and the records that wait while a batch is out.

#include "LibraryFixture.h"
#include "element/NodeRequests.h"
#include "http/HTTPRequestData.h"
#include "http/HTTPRequestQueue.h"

#include <OrvexMox/MoxErrorUtilities.h>

namespace librarytest {
namespace {

// What a collected request's handler received.
struct Heard {
    // Handlers append from whatever thread delivers an answer while the test body reads, so both
    // sides take this mutex before they touch answers.
    std::mutex mutex;
    std::vector<std::string> answers;

    // The handler copies the name but keeps a bare pointer to this object, so a Heard must outlive
    // the requests it was given to. It records "post ok" for a valid answer and the error code
    // otherwise, for example "second 58".
    HTTPRequestData::Handler handler(std::string name) {
        return [this, name](RapidJsonOrError answer) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(name + " " +
                              (answer.isValid() ? "ok" : std::to_string(answer.error()->code())));
        };
    }
    // Returns a copy made under the lock, so a comparison never runs over a vector that a late
    // handler is still growing.
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return answers;
    }
};

class LibraryBatchingTest : public LibraryFixture {
protected:
    // The request queue is reached on the main queue, like the other internals here. While a batch
    // is open the request is held back, and its handler hears nothing until the batch is answered
    // or discarded.
    void collect(std::shared_ptr<HTTPRequestData> request) {
        onMain([&] { library->_requestQueue()->addRequest(request, true); });
    }
    std::string groupRecord(const std::string& id) {
        return GroupJson{.id = id, .name = "A", .order = "s"}.text();
    }

    // The public interface, with its default arguments.
    orvexLumoLib::Library& lib() { return *library; }

    std::shared_ptr<LibraryImpl> library = makeLibrary();
    Heard heard;
};

// Two begins open one batch with two levels: changeDepth counts the levels (2), outstandingBatches
// counts the batches (1). Just the end that brings the depth back to zero sends anything.
TEST_F(LibraryBatchingTest, NestedLevelsEndAtOnceAndTheOutermostSendsOnePatch) {
    // The answer to a batch is an array matched to the requests by position: the group record
    // answers the POST, the empty object answers the PUT, and the library record answers the
    // closing read that the batch appends.
    session->setResponder([&](const FakeSent&) {
        return FakeAnswer::reply(200, "[" + groupRecord("g7") + ",{}," + LibraryJson{}.text() + "]");
    });
    EXPECT_EQ(library->beginChanges(), nullptr);
    EXPECT_EQ(library->beginChanges(), nullptr);
    EXPECT_TRUE(library->_isBatchingChanges());
    EXPECT_EQ(library->changeDepth, 2u);
    EXPECT_EQ(library->outstandingBatches, 1u);

    // The back-reference must be asked for before the POST is collected, because it names the
    // position the next request will take. Asked afterwards, it would point at the entry behind
    // the POST.
    const std::string body = R"({"name":"A","order":"s","classifier":"$default"})";
    // The id a node made by the next request takes; the batch names it by its back-reference.
    const std::string reference = onMain([&] { return library->_idForCreatedNode(); });
    // The stored form carries a suffix after "$0.id~", while the path that goes out below is plain
    // "groups/$0.id". The suffix therefore stays on this side and is cut off when the body is
    // built.
    EXPECT_TRUE(reference.starts_with("$0.id~")) << reference;
    collect(HTTPRequestData::makePost("groups", body, heard.handler("post")));
    collect(HTTPRequestData::makePut(nodeResourcePath("groups", reference), R"({"order":"t"})",
                                     heard.handler("put")));

    // An inner end succeeds with false, meaning that nothing was sent yet, and the outermost end
    // succeeds with true. Callers can tell the two apart without looking at the depth.
    auto innerResult = await(lib().endChanges());
    EXPECT_TRUE(innerResult.isValid());
    EXPECT_FALSE(innerResult.value());
    settle();
    EXPECT_TRUE(requests().empty());

    auto outer = await(lib().endChanges());
    ASSERT_TRUE(outer.isValid());
    EXPECT_TRUE(outer.value());
    ASSERT_EQ(requests(), std::vector<std::string>{"PATCH /libraries/L1"});
    // The collected requests keep their order, since a back-reference counts positions. The last
    // entry, a GET with an empty path, reads the library itself and brings the closing record.
    EXPECT_EQ(session->sent()[0].data,
              R"([{"method":"POST","path":"groups","body":{"name":"A","order":"s","classifier":"$default"}},)"
              R"({"method":"PUT","path":"groups/$0.id","body":{"order":"t"}},{"method":"GET","path":""}])");
    EXPECT_EQ(heard.all(), (std::vector<std::string>{"post ok", "put ok"}));
    EXPECT_FALSE(library->_isBatchingChanges());
    EXPECT_EQ(library->outstandingBatches, 0u);
}

// Collecting and waiting end at different moments. Collecting stops once the batch is sent, while
// outstandingBatches drops when the answer has been handled, so a held answer makes the state in
// between visible.
TEST_F(LibraryBatchingTest, ABatchThatWasSentNoLongerCollects) {
    session->setResponder(
        [](const FakeSent&) { return FakeAnswer::reply(200, LibraryJson{}.text()).held(); });
    EXPECT_EQ(library->beginChanges(), nullptr);
    auto end = lib().endChanges();
    ASSERT_TRUE(session->waitForSent(1));
    EXPECT_FALSE(library->_isBatchingChanges()) << "new requests are sent, not collected";
    EXPECT_EQ(library->outstandingBatches, 1u) << "records still wait for the answer";
    EXPECT_EQ(onMain([&] { return library->_requestQueue()->pendingRequestCount(); }), 0u);
    ASSERT_TRUE(releaseHeld());
    EXPECT_TRUE(await(end).isValid());
    EXPECT_EQ(library->outstandingBatches, 0u);
}

// With nothing collected there is no PATCH: the end turns into a plain GET of the library. Its
// answer is the bare record and not an array, and the new name shows that it was applied.
TEST_F(LibraryBatchingTest, AnEmptyBatchReadsTheLibraryAndTakesItsRecord) {
    LibraryJson renamed{.name = "Renamed"};
    session->setResponder([&](const FakeSent&) { return FakeAnswer::reply(200, renamed.text()); });
    EXPECT_EQ(library->beginChanges(), nullptr);
    auto result = await(lib().endChanges());
    EXPECT_TRUE(result.isValid() && result.value());
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /libraries/L1"});
    EXPECT_EQ(library->name(), "Renamed");
}

// One discard closes both open levels, unlike an end, which closes one. The handlers fail in
// reverse order, so a change that builds on an earlier one is undone before the one it builds on.
TEST_F(LibraryBatchingTest, ADiscardFailsTheCollectedRequestsLatestFirstThenReadsTheLibrary) {
    session->setResponder([](const FakeSent&) { return FakeAnswer::reply(200, LibraryJson{}.text()); });
    EXPECT_EQ(library->beginChanges(), nullptr);
    EXPECT_EQ(library->beginChanges(), nullptr);
    collect(HTTPRequestData::makePost("groups", "{}", heard.handler("first")));
    collect(HTTPRequestData::makeDelete("elements/e1", heard.handler("second")));
    auto result = await(lib().discardChanges());
    EXPECT_TRUE(result.isValid() && result.value());
    EXPECT_EQ(library->changeDepth, 0u);
    EXPECT_EQ(heard.all(), (std::vector<std::string>{"second 58", "first 58"}));
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /libraries/L1"});
    // The discard left no level open, so a further end or discard has nothing to match and is
    // refused without a request.
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorNoBeginChanges);
    EXPECT_EQ(codeOf(await(lib().discardChanges())), kErrorNoBeginChanges);
}

// When the whole batch fails, the collected request and the caller of the end get the same code. A
// 403 without a userId in its body means that nobody is logged in, and a 200 whose body cannot be
// parsed counts as a logical error.
TEST_F(LibraryBatchingTest, AFailedBatchIsClosedAndItsErrorReachesEveryone) {
    struct Case {
        const char* what;
        FakeAnswer answer;
        int32_t code;
    };
    Case cases[] = {
        {"server error", FakeAnswer::reply(500, "{}"), kErrorUnexpectedHTTPResponse},
        {"service down", FakeAnswer::reply(503, "{}"), kErrorBackEndUnreachable},
        {"no user", FakeAnswer::reply(403, "{}"), kErrorNoLoggedInUser},
        {"connection lost", FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost),
         kErrorHTTPConnectionError},
        {"not JSON", FakeAnswer::reply(200, "[{"), kErrorLogicalError},
    };
    // The rounds share one library, so each round after the first also shows that the failure
    // before it left the library able to open and send a new batch.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        session->script({c.answer});
        Heard entries;
        EXPECT_EQ(library->beginChanges(), nullptr);
        collect(HTTPRequestData::makePost("groups", "{}", entries.handler("post")));
        EXPECT_EQ(codeOf(await(lib().endChanges())), c.code);
        EXPECT_EQ(entries.all(), std::vector<std::string>{"post " + std::to_string(c.code)});
        EXPECT_EQ(library->outstandingBatches, 0u);
        EXPECT_FALSE(library->_isBatchingChanges());
    }
    // The library takes its records again.
    onMain([&] {
        // Records are not applied while a batch is outstanding, so a count that one of the
        // failures had left above zero would make this update fail.
        EXPECT_TRUE(library->_updateWithBackEndInfo(LibraryJson{.name = "Next"}.record(), true, false));
    });
}

// An entry with an error field is a refusal of that request alone. Its status picks the code as an
// HTTP status would, a missing status counts as an unexpected response, and a 403 splits on
// userId: present means no access to this library, absent means no user.
TEST_F(LibraryBatchingTest, AnEntryTheServiceRefusedFailsAloneWithTheErrorOfItsStatus) {
    struct Case {
        const char* refusal;
        int32_t code;
    };
    const Case cases[] = {
        {R"({"error":"no such element","status":404})", kErrorUnexpectedHTTPResponse},
        {R"({"error":"no such element"})", kErrorUnexpectedHTTPResponse},
        {R"({"error":"stopping","status":503})", kErrorBackEndUnreachable},
        {R"({"error":"no access","status":403,"userId":"u1"})", kErrorNoLibraryAccess},
        {R"({"error":"nobody","status":403})", kErrorNoLoggedInUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        std::string refusal = c.refusal;
        // Position decides who hears what: the refusal goes to the DELETE, the g7 record to the
        // POST, and the closing record lists g7 too. Since all five rounds reuse that id, groupMap
        // stays at one entry.
        session->script({FakeAnswer::reply(200, "[" + refusal + "," + groupRecord("g7") + "," +
                                                    LibraryJson{.groups = {{.id = "g7"}}}.text() + "]")});
        Heard entries;
        EXPECT_EQ(library->beginChanges(), nullptr);
        collect(HTTPRequestData::makeDelete("elements/gone", entries.handler("delete")));
        collect(HTTPRequestData::makePost("groups", "{}", entries.handler("post")));
        auto result = await(lib().endChanges());
        EXPECT_EQ(codeOf(result), c.code) << "the batch went through, but not all of it";
        EXPECT_EQ(entries.all(), (std::vector<std::string>{"delete " + std::to_string(c.code), "post ok"}));
        EXPECT_EQ(onMain([&] { return library->groupMap.size(); }), 1u) << "the rest was applied";
    }
}

// The error has two layers: the outer one carries the SDK's code, and the underlying one keeps the
// status and the text of the service.
TEST_F(LibraryBatchingTest, TheRefusalKeepsTheServicesWordsUnderneath) {
    session->script({FakeAnswer::reply(200, R"([{"error":"no such element","status":404},)" +
                                                LibraryJson{}.text() + "]")});
    std::shared_ptr<OrvexMox::Error> received;
    testsupport::Signal answered;
    EXPECT_EQ(library->beginChanges(), nullptr);
    collect(HTTPRequestData::makeDelete("elements/gone", [&](RapidJsonOrError answer) {
        received = answer.error();
        answered.set();
    }));
    auto ended = await(lib().endChanges());
    // The handler may run on another thread, so its signal is awaited before received is read. The
    // comparison further down is between pointers: the end passes on the very error object the
    // handler got.
    ASSERT_TRUE(answered.wait());
    ASSERT_TRUE(received && received->underlyingError());
    EXPECT_EQ(ended.error(), received) << "the caller of the end hears the same";
    EXPECT_EQ(received->underlyingError()->description(), "status 404: no such element");
}

// The state of the library is checked before the nesting, so an end without a begin reports the
// read-only or shut state here and not the missing begin. A refused begin leaves changeDepth at
// zero, and no later end has to match it.
TEST_F(LibraryBatchingTest, ReadOnlyAndShutLibrariesRefuseEveryStep) {
    library->readOnly = true;
    ASSERT_NE(library->beginChanges(), nullptr);
    EXPECT_EQ(library->beginChanges()->code(), kErrorReadOnly);
    EXPECT_EQ(library->changeDepth, 0u);
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorReadOnly);
    EXPECT_EQ(codeOf(await(lib().discardChanges())), kErrorReadOnly);
    library->readOnly = false;
    library->managerShut = true;
    EXPECT_EQ(library->beginChanges()->code(), kErrorManagerShut);
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorManagerShut);
    library->managerShut = false;
    library->deleted = true;
    EXPECT_EQ(library->beginChanges()->code(), kErrorComponentDeleted);
    settle();
    EXPECT_TRUE(requests().empty());
}

// The second batch opens while the first is still out, so the count reaches 2. The first record
// would undo what the second batch has changed meanwhile, so it is passed over although its end
// succeeds. The record that arrives when the count returns to zero is applied.
TEST_F(LibraryBatchingTest, ASecondBatchKeepsTheFirstRecordFromBeingApplied) {
    session->script({FakeAnswer::reply(200, "[{}," + LibraryJson{.name = "First"}.text() + "]").held(),
                     FakeAnswer::reply(200, LibraryJson{.name = "Second"}.text()).held()});
    EXPECT_EQ(library->beginChanges(), nullptr);
    collect(HTTPRequestData::makeDelete("elements/e1", heard.handler("first")));
    auto first = lib().endChanges();
    EXPECT_EQ(library->beginChanges(), nullptr);
    EXPECT_EQ(library->outstandingBatches, 2u);
    auto second = lib().endChanges();
    ASSERT_TRUE(releaseHeld());
    auto firstResult = await(first);
    EXPECT_TRUE(firstResult.isValid() && firstResult.value());
    EXPECT_EQ(library->name(), "Library") << "the other batch is still out";
    ASSERT_TRUE(releaseHeld());
    EXPECT_TRUE(await(second).isValid());
    EXPECT_EQ(library->name(), "Second");
    EXPECT_EQ(library->outstandingBatches, 0u);
}

// A record whose created is 0 cannot be applied. The HTTP exchange succeeded, yet the end reports
// a failure, because the library did not take the state it asked for. The batch is closed all the
// same.
TEST_F(LibraryBatchingTest, AClosingRecordThatCannotBeAppliedFailsTheEnd) {
    session->script({FakeAnswer::reply(200, LibraryJson{.created = 0}.text())});
    EXPECT_EQ(library->beginChanges(), nullptr);
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorLogicalError);
    EXPECT_EQ(library->outstandingBatches, 0u);
}

// A change notice that arrives inside an open batch is accepted without a read of its own, as the
// closing read will bring the same news. One GET serves both, and what it brings from others
// reaches the listener.
TEST_F(LibraryBatchingTest, WhatOthersChangedMeanwhileIsAnnouncedWhenTheBatchEnds) {
    session->script({FakeAnswer::reply(200, LibraryJson{.groups = {{.id = "g9"}}}.text())});
    EXPECT_EQ(library->beginChanges(), nullptr);
    EXPECT_TRUE(library->_willHandleSelfModification());
    settle();
    EXPECT_TRUE(requests().empty()) << "the open batch reads the library itself at its end";
    EXPECT_TRUE(await(lib().endChanges()).isValid());
    settle();
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /libraries/L1"});
    EXPECT_EQ(listener->events(), (std::vector<std::string>{"groupAdded g9", "libraryUpdated L1"}));
}

// A failed batch brings no closing record, so the notice it had absorbed is still unanswered. The
// library makes up for that with a GET of its own after the failure.
TEST_F(LibraryBatchingTest, AChangeHeardDuringABatchThatFailsIsReadAfterIt) {
    session->script(
        {FakeAnswer::reply(500, "{}"), FakeAnswer::reply(200, LibraryJson{.groups = {{.id = "g9"}}}.text())});
    EXPECT_EQ(library->beginChanges(), nullptr);
    collect(HTTPRequestData::makePost("groups", "{}", heard.handler("post")));
    onMain([&] { library->_willHandleSelfModification(); });
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorUnexpectedHTTPResponse);
    // The end is answered before the read that follows it has finished, so the events are polled
    // for and not expected at once.
    EXPECT_TRUE(eventually([&] { return listener->events().size() == 2; }));
    EXPECT_EQ(requests(), (std::vector<std::string>{"PATCH /libraries/L1", "GET /libraries/L1"}));
    EXPECT_EQ(listener->events(), (std::vector<std::string>{"groupAdded g9", "libraryUpdated L1"}));

    // Once a record has been taken, a failed batch owes no read.
    session->script({FakeAnswer::reply(500, "{}")});
    EXPECT_EQ(library->beginChanges(), nullptr);
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorUnexpectedHTTPResponse);
    settle();
    // The three are the PATCH, the read that made up for it, and the GET of the empty second
    // batch. A fourth would mean that the debt was not cleared when the record was taken.
    EXPECT_EQ(requests().size(), 3u);
}

// The callback and the future are served independently. The counter is atomic because the callback
// may run on another thread, and the settle before the last check gives a second, unwanted call
// time to show up.
TEST_F(LibraryBatchingTest, TheResultIsDeliveredOnceToTheCompletionAndOnceToTheFuture) {
    session->setResponder([](const FakeSent&) { return FakeAnswer::reply(200, LibraryJson{}.text()); });
    std::atomic<int> calls{0};
    testsupport::Signal called;
    EXPECT_EQ(library->beginChanges(), nullptr);
    auto future = lib().endChanges([&](const ValueOrError<bool>& result) {
        EXPECT_TRUE(result.isValid() && result.value());
        ++calls;
        called.set();
    });
    EXPECT_TRUE(await(future).value());
    EXPECT_TRUE(called.wait());
    settle();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace librarytest
