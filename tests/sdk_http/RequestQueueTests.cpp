/*
 * Runs the one-at-a-time request queue and its batches against a scripted session. addRequest
 * sends at once when the queue is idle; after an answer the handler is called, and a task on the
 * main queue sends the next request, so nothing moves on until the test runs that queue. A batch
 * collects requests and, when ended, becomes one PATCH on its parent queue, whose array reply is
 * handed out by position. Throughout, a handler must be told exactly once, whether its request was
 * answered, replaced, dropped or could not be made.
 */
#include "QueueFixture.h"
#include "http/BatchHTTPRequestQueue.h"
#include "http/SimpleHTTPRequestQueue.h"

#include <OrvexMox/MoxErrorUtilities.h>
#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>

using namespace _orvexLumoLib;
using namespace std::chrono_literals;
using OrvexTest::FakeAnswer;
using OrvexTest::FakeHTTPSession;

namespace {

// -1 marks "no error", which lets a table of expected codes list successes beside failures.
int32_t codeOf(const std::shared_ptr<OrvexMox::Error>& error) {
    return error ? error->storedCode() : -1;
}

// Members are built in the order written: the library needs the main queue and the session, and
// the request queue needs the library. Moving one up would hand a null pointer to the next.
struct QueueTest : ::testing::Test {
    // First, so that it outlives the queue, whose end tells its waiting requests.
    OrvexTest::Replies replies;
    std::shared_ptr<OrvexTest::ManualTaskQueue> main = std::make_shared<OrvexTest::ManualTaskQueue>();
    std::shared_ptr<FakeHTTPSession> session = FakeHTTPSession::make();
    std::shared_ptr<OrvexTest::FakeLibrary> library =
        std::make_shared<OrvexTest::FakeLibrary>("L1", main, session);
    std::shared_ptr<SimpleHTTPRequestQueue> queue = SimpleHTTPRequestQueue::create(library);

    // Continuations and unanswered exchanges hold the queue; a test ends without running them. What
    // closing the main queue lets go may send once more, so the session forgets its exchanges again.
    void TearDown() override {
        session->abandonPending();
        main->close();
        session->abandonPending();
    }

    bool runUntilCalled(std::initializer_list<const char*> names) {
        return main->runUntil([&] {
            for (const char* name : names) {
                // Asks `has` and not `get`, because `get` would add the missing name and end the
                // wait at once.
                if (!replies.has(name)) {
                    return false;
                }
            }
            return true;
        });
    }
    std::vector<std::string> sentPaths() {
        std::vector<std::string> paths;
        for (const auto& sent : session->sent()) {
            paths.push_back(sent.method + " " + sent.url);
        }
        return paths;
    }
};

// A path gets a slash in front unless it is empty or begins with "/" or "?". So "elements" and
// "/elements" end up the same, and an empty path names the library with no slash at the end.
TEST(QueuedRequests, PathsAndMethodTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/libraries/L1"},
        {"elements", "/libraries/L1/elements"},
        {"/elements", "/libraries/L1/elements"},
        {"?permanent=true", "/libraries/L1?permanent=true"},
    };
    for (const auto& [path, expected] : cases) {
        auto request = HTTPRequestData::makeGet(path, nullptr);
        resolveRequestPath(*request, "L1");
        EXPECT_EQ(request->path(), expected) << path;
    }
    // Resolving twice prefixes twice: a queue resolves each record once.
    auto twice = HTTPRequestData::makeGet("", nullptr);
    resolveRequestPath(*twice, "L1");
    resolveRequestPath(*twice, "L1");
    EXPECT_EQ(twice->path(), "/libraries/L1/libraries/L1");

    // An id cannot leave its segment.
    const std::pair<const char*, const char*> ids[] = {
        {"a/b c", "/libraries/a%2Fb%20c"},     {"x?permanent=true", "/libraries/x%3Fpermanent%3Dtrue"},
        {"..", "/libraries/%2E%2E"},           {".", "/libraries/%2E"},
        {"a.b-c_d~e", "/libraries/a.b-c_d~e"},
    };
    // Dots stay as they are inside "a.b-c_d~e" but are encoded when the whole id is "." or "..",
    // since a URL reads those as steps in the path. The resolved path and the encoder must agree
    // on each id.
    for (const auto& [id, expected] : ids) {
        auto request = HTTPRequestData::makeGet("", nullptr);
        resolveRequestPath(*request, id);
        EXPECT_EQ(request->path(), expected) << id;
        EXPECT_EQ("/libraries/" + encodedPathSegment(id), expected) << id;
    }
    // A batch's back-reference ids keep their "$"; no other id does.
    EXPECT_EQ(encodedPathSegment("$0.id", true), "$0.id");
    EXPECT_EQ(encodedPathSegment("$0.id"), "%240.id");
    // Keeping "$" does not switch off the encoding of a dot segment.
    EXPECT_EQ(encodedPathSegment("..", true), "%2E%2E");

    EXPECT_EQ(methodText(HTTPMethod::Get), "GET");
    EXPECT_EQ(methodText(HTTPMethod::Post), "POST");
    EXPECT_EQ(methodText(HTTPMethod::Put), "PUT");
    EXPECT_EQ(methodText(HTTPMethod::Delete), "DELETE");
    EXPECT_EQ(methodText(HTTPMethod::Patch), "PATCH");
    EXPECT_EQ(methodText(HTTPMethod::ErrorOnly), "GET");
    // A value outside the enumeration falls back to GET, just as ErrorOnly does.
    EXPECT_EQ(methodText(static_cast<HTTPMethod>(9)), "GET");

    EXPECT_EQ(pathWithoutLeadingSlash("/x"), "x");
    EXPECT_EQ(pathWithoutLeadingSlash("x"), "x");
    EXPECT_EQ(pathWithoutLeadingSlash(""), "");
    // Only one slash is taken off, so a doubled one leaves "/x".
    EXPECT_EQ(pathWithoutLeadingSlash("//x"), "/x");
    EXPECT_EQ(joinPathSegments("libraries", "L", "elements"), "/libraries/L/elements");
}

TEST(QueuedRequests, GetTaskErrorPrecedence) {
    OrvexTest::Replies replies;
    auto own = OrvexMox::makeMoxError(OrvexMox::kMoxErrorDataHandlerFailed, "own");
    auto given = OrvexMox::makeMoxError(OrvexMox::kMoxErrorNoFileOrFolder, "given");
    // getTask returns a callable, run here at once by the last pair of brackets. The error stored
    // in the request beats the one passed in, and with neither the handler gets the predefined
    // kErrorNone error, not null.
    getTask(HTTPRequestData::makeErrorOnly(replies.handler("own"), own), given)();
    getTask(HTTPRequestData::makeGet("", replies.handler("given")), given)();
    getTask(HTTPRequestData::makeGet("", replies.handler("none")), nullptr)();
    EXPECT_EQ(replies.get("own").error, own);
    EXPECT_EQ(replies.get("given").error, given);
    EXPECT_EQ(replies.get("none").error, predefinedError(kErrorNone));
}

TEST_F(QueueTest, OneAtATimeInOrderWithFrontInsertion) {
    // The 5 ms delay keeps the first request unanswered for a while as the others are queued
    // behind it.
    session->setResponder([](const OrvexTest::FakeSent&) { return FakeAnswer::reply(200, "{}").after(5ms); });
    queue->addRequest(HTTPRequestData::makePost("elements", R"({"n":1})", replies.handler("A")), true);
    queue->addRequest(HTTPRequestData::makeDelete("/elements/e1", replies.handler("B")), true);
    // False puts the request at the front of those waiting. A is already out, so C overtakes only
    // B and the order is A, C, B.
    queue->addRequest(HTTPRequestData::makeGet("groups", replies.handler("C")), false);
    // Does not depend on timing: even if A were answered by now, the next send needs a main-queue
    // task, and none has been run yet.
    EXPECT_EQ(session->sentCount(), 1u);
    ASSERT_TRUE(runUntilCalled({"A", "B", "C"}));
    EXPECT_EQ(sentPaths(),
              (std::vector<std::string>{"POST /libraries/L1/elements", "GET /libraries/L1/groups",
                                        "DELETE /libraries/L1/elements/e1"}));
    const auto sent = session->sent();
    EXPECT_EQ(sent[0].data, R"({"n":1})");
    EXPECT_EQ(sent[0].contentType.value(), "application/json");
    // A request without a body carries no content type at all, not an empty one.
    EXPECT_FALSE(sent[1].contentType.isValid());
    EXPECT_EQ(replies.calledInOrder(), (std::vector<std::string>{"A", "C", "B"}));
    // Handlers run on the session's thread, not on the main queue.
    EXPECT_FALSE(replies.get("A").onMainQueue);
    EXPECT_EQ(replies.get("A").json, "{}");
    EXPECT_EQ(replies.get("A").calls, 1);
}

TEST_F(QueueTest, TrailingRequestGoesLastAndAReplacedOneIsToldOnce) {
    session->setResponder([](const OrvexTest::FakeSent&) { return FakeAnswer::reply(200, "{}").after(5ms); });
    queue->addRequest(HTTPRequestData::makeGet("a", replies.handler("A")), true);
    queue->setTrailingRequest(HTTPRequestData::makeGet("", replies.handler("T1")));
    queue->addRequest(HTTPRequestData::makeGet("b", replies.handler("B")), true);
    // There is one place for a trailing request. T2 takes it, and T1 is told code 22 before this
    // call returns. B was added after T1 and still goes out ahead of T2.
    queue->setTrailingRequest(HTTPRequestData::makeGet("", replies.handler("T2")));
    EXPECT_EQ(codeOf(replies.get("T1").error), 22);
    ASSERT_TRUE(runUntilCalled({"A", "B", "T2"}));
    EXPECT_EQ(sentPaths(),
              (std::vector<std::string>{"GET /libraries/L1/a", "GET /libraries/L1/b", "GET /libraries/L1"}));
    EXPECT_EQ(replies.get("T1").calls, 1);

    // Opening a batch drops a waiting trailing request the same way.
    session->setResponder([](const OrvexTest::FakeSent&) { return FakeAnswer::never(); });
    queue->addRequest(HTTPRequestData::makeGet("c", replies.handler("C")), true);
    // C is never answered, so the queue stays busy and T3 is sure to be waiting when the batch
    // opens.
    queue->setTrailingRequest(HTTPRequestData::makeGet("", replies.handler("T3")));
    auto batch = queue->startBatching(queue);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(codeOf(replies.get("T3").error), 22);
    // On a queue that is not a batch, ending and discarding both return null and leave the handler
    // uncalled.
    EXPECT_EQ(queue->endBatching(replies.handler("never")), nullptr);
    EXPECT_EQ(queue->discardBatching(replies.handler("never")), nullptr);
    EXPECT_FALSE(replies.has("never"));
}

TEST_F(QueueTest, PreSendChecksInTheirOrder) {
    auto own = OrvexMox::makeMoxError(9, "own");
    // Not connected yet.
    library->session = nullptr;
    // With the library alive and not shut, the missing session is what stops the request, and it
    // is reported as 14.
    queue->addRequest(HTTPRequestData::makeGet("x", replies.handler("nosession")), true);
    // Inside addRequest, on this thread.
    EXPECT_EQ(codeOf(replies.get("nosession").error), 14);
    // Runs the follow-up task so the queue is idle again. Otherwise the next request would wait
    // behind this one and be checked later, under changed conditions.
    main->drain();

    library->session = session;
    library->shut = true;
    queue->addRequest(HTTPRequestData::makeGet("x", replies.handler("shut")), true);
    // The error a request brings along wins over the shut manager, and further down over the
    // missing library.
    queue->addRequest(HTTPRequestData::makeErrorOnly(replies.handler("own1"), own), true);
    main->drain();
    EXPECT_EQ(codeOf(replies.get("shut").error), 16);
    EXPECT_EQ(replies.get("own1").error, own);

    library->shut = false;
    auto orphan = SimpleHTTPRequestQueue::create(library);
    // Releases the test's hold on the library. Code 3 below shows that the queue does not keep it
    // alive.
    library.reset();
    orphan->addRequest(HTTPRequestData::makeGet("x", replies.handler("gone")), true);
    orphan->addRequest(HTTPRequestData::makeErrorOnly(replies.handler("own2"), own), true);
    main->drain();
    EXPECT_EQ(codeOf(replies.get("gone").error), 3);
    EXPECT_EQ(replies.get("own2").error, own);
    // All five requests ended in the checks, so none reached the session.
    EXPECT_EQ(session->sentCount(), 0u);
}

TEST_F(QueueTest, StatusesAndBodies) {
    struct Case {
        const char* name;
        FakeAnswer answer;
        int32_t code;
    };
    std::vector<Case> cases;
    cases.push_back({"ok", FakeAnswer::reply(200, R"({"id":"L1"})"), -1});
    // A 2xx status is not enough: 201 and 204 are both reported as 23, where 200 is accepted.
    cases.push_back({"created", FakeAnswer::reply(201, "{}"), 23});
    cases.push_back({"nocontent", FakeAnswer::reply(204), 23});
    // The body decides between two meanings of 403: with a "userId" it is 49, without one it is
    // 47.
    cases.push_back({"nouser", FakeAnswer::reply(403, R"({"userId":"u"})"), 49});
    cases.push_back({"forbidden", FakeAnswer::reply(403, "{}"), 47});
    cases.push_back({"unavailable", FakeAnswer::reply(503), 20});
    cases.push_back({"notjson", FakeAnswer::reply(200, "not json"), 30});
    // An empty body is an empty document, not a parse error.
    cases.push_back({"emptybody", FakeAnswer::reply(200), -1});
    cases.push_back({"timeout", FakeAnswer::failure(76, "Timeout"), 21});
    std::vector<FakeAnswer> script;
    for (const auto& c : cases) {
        script.push_back(c.answer);
    }
    // Answers are used in the order given. That pairs each with its own case only because requests
    // go out one at a time in the order added.
    session->script(script);
    for (const auto& c : cases) {
        queue->addRequest(HTTPRequestData::makeGet("x", replies.handler(c.name)), true);
    }
    std::vector<const char*> names;
    // Waiting for the last case is enough, as the handlers before it have been called by then.
    ASSERT_TRUE(main->runUntil([&] { return replies.has("timeout"); }));
    for (const auto& c : cases) {
        const auto reply = replies.get(c.name);
        EXPECT_EQ(codeOf(reply.error), c.code) << c.name;
        EXPECT_EQ(reply.calls, 1) << c.name;
    }
    EXPECT_EQ(replies.get("ok").json, R"({"id":"L1"})");
    EXPECT_TRUE(replies.get("emptybody").valid);
    // The caller sees code 21, and the session's own error 76 stays reachable beneath it.
    EXPECT_TRUE(OrvexMox::isMoxErrorWithCode(replies.get("timeout").error->underlyingError(), 76));
    EXPECT_EQ(replies.get("unavailable").error, predefinedError(kErrorBackEndUnreachable));
}

TEST_F(QueueTest, AHandlerThatThrowsRunsOnceAndTheQueueGoesOn) {
    // The handler records its reply and then throws. The queue must neither hand the thrown error
    // back to the same handler nor stop, so the next request still has to be answered.
    queue->addRequest(HTTPRequestData::makeGet("x",
                                               [&](RapidJsonOrError reply) {
                                                   replies.handler("thrower")(reply);
                                                   throw OrvexMox::makeMoxError(
                                                       OrvexMox::kMoxErrorInvalidPath, "handler failed");
                                               }),
                      true);
    queue->addRequest(HTTPRequestData::makeGet("y", replies.handler("next")), true);
    ASSERT_TRUE(runUntilCalled({"next"}));
    EXPECT_EQ(replies.get("thrower").calls, 1);
}

// A request the session cannot make fails on its own; the ones behind it still go out.
TEST_F(QueueTest, ARequestThatCannotBeMadeFailsAndTheNextGoesOut) {
    // Makes one createRequest throw. The first request is lost to it, while the two after it are
    // made as usual.
    session->throwOnCreate();
    queue->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("unmade")), true);
    queue->addRequest(HTTPRequestData::makeGet("y", replies.handler("next")), true);
    queue->setTrailingRequest(HTTPRequestData::makeGet("", replies.handler("trailing")));
    ASSERT_TRUE(runUntilCalled({"unmade", "next", "trailing"}));
    EXPECT_EQ(replies.get("unmade").calls, 1);
    // The failure reaches the handler as a connection error whose description contains the text of
    // what was thrown.
    EXPECT_EQ(codeOf(replies.get("unmade").error), kErrorHTTPConnectionError);
    EXPECT_NE(replies.get("unmade").error->description().find("bad conversion"), std::string::npos);
    EXPECT_TRUE(replies.get("next").valid);
    EXPECT_TRUE(replies.get("trailing").valid);
    EXPECT_EQ(sentPaths(), (std::vector<std::string>{"GET /libraries/L1/y", "GET /libraries/L1"}));
}

TEST_F(QueueTest, RequestsLeftInADestroyedQueueAreToldOnce) {
    queue->addRequest(HTTPRequestData::makeGet("a", replies.handler("A")), true);
    queue->addRequest(HTTPRequestData::makeGet("b", replies.handler("B")), true);
    queue->setTrailingRequest(HTTPRequestData::makeGet("", replies.handler("T")));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits for the follow-up task to be queued but does not run it, so B and the trailing request
    // stay unsent. The deadline keeps a missing task from hanging the test.
    while (main->waitingTasks() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(replies.has("A"));
    // The continuation that would send B is the queue's last holder.
    queue.reset();
    // Destroying the task destroys the queue with it, and that is what tells B and T. A was
    // already answered and must not be told again.
    main->discardAll();
    EXPECT_EQ(replies.get("A").calls, 1);
    EXPECT_EQ(codeOf(replies.get("B").error), 22);
    EXPECT_EQ(codeOf(replies.get("T").error), 22);
    EXPECT_EQ(session->sentCount(), 1u);
}

// ---------------------------------------------------------------------------------------------------

struct BatchTest : QueueTest {
    // Set after the base part is built, so the parent queue exists by then. The queue is passed to
    // its own method, and it is the one endBatching and discardBatching give back.
    std::shared_ptr<HTTPRequestQueue> batch = queue->startBatching(queue);
};

TEST_F(BatchTest, BodyTextAndReplySplit) {
    // Four items for three entries: the first goes to the POST, the second to the DELETE, the
    // third to the closing GET, and the fourth has no entry and is ignored.
    session->script({FakeAnswer::reply(200, R"([{"id":"e1"},{"deleted":true},{"id":"L1"},{"extra":1}])")});
    EXPECT_EQ(batch->pendingRequestCount(), 0u);
    batch->addRequest(HTTPRequestData::makePost("elements", R"({"name":"n"})", replies.handler("post")),
                      false);
    EXPECT_EQ(batch->pendingRequestCount(), 1u);
    batch->addRequest(HTTPRequestData::makeDelete("/elements/e\"1", replies.handler("delete")), true);
    EXPECT_EQ(batch->pendingRequestCount(), 2u);
    // Batches do not nest: asking a batch for another gives null.
    EXPECT_EQ(batch->startBatching(batch), nullptr);
    batch->setTrailingRequest(HTTPRequestData::makeGet("", replies.handler("trailing")));
    // A batch takes no trailing request and tells its handler at once, with the same code as for a
    // replaced one.
    EXPECT_EQ(codeOf(replies.get("trailing").error), 22);

    // Ending adds a GET with an empty path as the last entry, for the handler given here, so two
    // collected requests make an array of three.
    EXPECT_EQ(batch->endBatching(replies.handler("end")), queue);
    ASSERT_TRUE(runUntilCalled({"end"}));
    const auto sent = session->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].url, "/libraries/L1");
    EXPECT_EQ(sent[0].contentType.value(), "application/json");
    // Paths inside the batch have no leading slash and no library prefix, as the PATCH address
    // already names the library. A quote in a path is escaped, the body is put in as JSON and not
    // as a string, and entries without one have no "body" key.
    EXPECT_EQ(sent[0].data, R"([{"method":"POST","path":"elements","body":{"name":"n"}},)"
                            R"({"method":"DELETE","path":"elements/e\"1"},{"method":"GET","path":""}])");
    EXPECT_EQ(replies.get("post").json, R"({"id":"e1"})");
    EXPECT_EQ(replies.get("delete").json, R"({"deleted":true})");
    EXPECT_EQ(replies.get("end").json, R"({"id":"L1"})");
    // The handlers have had their replies, so the end of the batch must not tell them again.
    batch.reset();
    EXPECT_EQ(replies.get("post").calls, 1);
}

TEST_F(BatchTest, ShortOrNonArrayRepliesFailTheMissingEntries) {
    // One item for three entries: "first" gets it and succeeds, while "second" and the closing GET
    // have no item at their position and get 23.
    session->script({FakeAnswer::reply(200, R"([{"id":"e1"}])")});
    batch->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("first")), true);
    batch->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("second")), true);
    batch->endBatching(replies.handler("end"));
    ASSERT_TRUE(runUntilCalled({"end"}));
    EXPECT_EQ(replies.get("first").json, R"({"id":"e1"})");
    EXPECT_EQ(codeOf(replies.get("second").error), 23);
    EXPECT_EQ(codeOf(replies.get("end").error), 23);

    auto next = queue->startBatching(queue);
    // An object has no positions to hand out, so every entry fails with 23, although the status
    // was 200.
    session->script({FakeAnswer::reply(200, R"({"not":"an array"})")});
    next->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("lone")), true);
    next->endBatching(replies.handler("end2"));
    ASSERT_TRUE(runUntilCalled({"end2"}));
    EXPECT_EQ(codeOf(replies.get("lone").error), 23);
    EXPECT_EQ(codeOf(replies.get("end2").error), 23);
}

TEST_F(BatchTest, ATransferErrorReachesEveryHandler) {
    // There is a single transfer behind the batch, so its failure becomes code 21 for the
    // collected request and for the closing handler.
    session->script({FakeAnswer::failure(77, "Connection lost")});
    batch->addRequest(HTTPRequestData::makePut("groups/g", "{}", replies.handler("put")), true);
    batch->endBatching(replies.handler("end"));
    ASSERT_TRUE(runUntilCalled({"put", "end"}));
    EXPECT_EQ(codeOf(replies.get("put").error), 21);
    EXPECT_EQ(codeOf(replies.get("end").error), 21);
}

TEST_F(BatchTest, AThrowingHandlerPassesItsErrorToTheRestOnly) {
    // Each entry has an item of its own, so the errors expected below can only come from the
    // handler that throws.
    session->script({FakeAnswer::reply(200, R"([{"a":1},{"b":2},{"L":3}])")});
    auto failure = OrvexMox::makeMoxError(OrvexMox::kMoxErrorNotFound, "merge failed");
    batch->addRequest(HTTPRequestData::makePost("elements", "{}",
                                                [&](RapidJsonOrError reply) {
                                                    replies.handler("thrower")(reply);
                                                    throw failure;
                                                }),
                      true);
    batch->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("after")), true);
    batch->endBatching(replies.handler("end"));
    ASSERT_TRUE(runUntilCalled({"end"}));
    EXPECT_EQ(replies.get("thrower").calls, 1);
    EXPECT_EQ(replies.get("thrower").json, R"({"a":1})");
    // The thrown object itself is passed on: "after" gets it in place of {"b":2}, and "end" in
    // place of {"L":3}. The handler that threw keeps its one good reply.
    EXPECT_EQ(replies.get("after").error, failure);
    EXPECT_EQ(replies.get("end").error, failure);
}

// A batch that cannot be made fails every request in it, and the queue goes on after it.
TEST_F(BatchTest, ABatchThatCannotBeMadeFailsEachRequestAndTheNextGoesOut) {
    // The one creation that throws is the batch's PATCH, so both its handlers fail with a single
    // cause and the later GET is not affected.
    session->throwOnCreate();
    batch->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("post")), true);
    batch->endBatching(replies.handler("end"));
    queue->addRequest(HTTPRequestData::makeGet("y", replies.handler("next")), true);
    ASSERT_TRUE(runUntilCalled({"post", "end", "next"}));
    EXPECT_EQ(codeOf(replies.get("post").error), kErrorHTTPConnectionError);
    EXPECT_EQ(codeOf(replies.get("end").error), kErrorHTTPConnectionError);
    EXPECT_EQ(replies.get("post").calls, 1);
    EXPECT_TRUE(replies.get("next").valid);
    // The PATCH was never made, so the session records the GET alone.
    EXPECT_EQ(sentPaths(), (std::vector<std::string>{"GET /libraries/L1/y"}));
}

TEST_F(BatchTest, AnEmptyBatchSendsAPlainGet) {
    session->script({FakeAnswer::reply(200, R"({"id":"L1"})")});
    // With nothing collected there is no array: a plain GET of the library is sent, and its object
    // goes to the handler whole, without being split.
    EXPECT_EQ(batch->endBatching(replies.handler("end")), queue);
    ASSERT_TRUE(runUntilCalled({"end"}));
    EXPECT_EQ(sentPaths(), (std::vector<std::string>{"GET /libraries/L1"}));
    EXPECT_EQ(replies.get("end").json, R"({"id":"L1"})");
}

TEST_F(BatchTest, DiscardTellsTheHandlersLastFirstThenRefetches) {
    session->script({FakeAnswer::reply(200, R"({"id":"L1"})")});
    batch->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("R1")), true);
    batch->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("R2")), true);
    batch->addRequest(HTTPRequestData::makePost("elements", "{}", replies.handler("R3")), true);
    // None of the collected requests is sent. Their handlers get code 58 from the last added to
    // the first, and then the parent queue fetches the library for the handler given here.
    EXPECT_EQ(batch->discardBatching(replies.handler("discard")), queue);
    // Dropping the batch before the wait shows that its end adds no second call, and that the
    // fetch does not depend on it.
    batch.reset();
    ASSERT_TRUE(runUntilCalled({"discard"}));
    EXPECT_EQ(replies.calledInOrder(), (std::vector<std::string>{"R3", "R2", "R1", "discard"}));
    for (const char* name : {"R1", "R2", "R3"}) {
        EXPECT_EQ(codeOf(replies.get(name).error), 58) << name;
        EXPECT_EQ(replies.get(name).calls, 1) << name;
    }
    EXPECT_EQ(replies.get("discard").json, R"({"id":"L1"})");
    EXPECT_EQ(sentPaths(), (std::vector<std::string>{"GET /libraries/L1"}));
}

} // namespace
