// Batches that overlap or come back odd, and the library's life around them: overlapping batches keep
// their own nodes, an accepted entry whose body cannot be taken fails the batch, a throwing removal hook
// leaves nothing marked, records read elsewhere or before a batch's removals take nothing they could not
// know of, and a library that goes on another thread leaves its queue and its groups to the main queue.

#include "LibraryFixture.h"
#include "element/ElementInternal.h"
#include "element/NodeRequests.h"
#include "http/HTTPRequestData.h"
#include "http/HTTPRequestQueue.h"
#include "manager/LibraryList.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/MoxErrorUtilities.h>
#include <thread>

namespace librarytest {
namespace {

// A record of the library without an element list: applying it leaves the elements alone.
std::string withoutElements(const LibraryJson& json) {
    // The record is edited as text, so this works only for a record whose element list is empty.
    // Given one that lists elements, the search finds nothing, the EXPECT records a failure, and
    // erase then throws std::out_of_range because npos lies beyond the end.
    std::string text = json.text();
    const std::string list = R"(,"elements":[])";
    const auto at = text.find(list);
    EXPECT_NE(at, std::string::npos);
    return text.erase(at, list.size());
}

// Each test starts with the library that `state` describes. Table-driven tests put a new one in
// `library` for a case, and lib() dereferences the member on each call, so a reference kept from
// before such a swap would no longer belong to the library under test.
class LibraryBatchFaultsTest : public LibraryFixture {
protected:
    // Only the third fixture argument varies. The derived fixture passes true, so the same test
    // body can run with either kind of background queue.
    explicit LibraryBatchFaultsTest(bool serialBackground = false)
        : LibraryFixture({}, false, serialBackground) {}

    orvexLumoLib::Library& lib() { return *library; }

    // These two bodies are members rather than TEST_F blocks so that both fixtures can run them.
    void editingNodesOfABatchStillOutNamesThemByTheServicesIds();
    void aBatchThatFailsWholeHoldsNoRequestThatNamesItsNode();

    static std::shared_ptr<orvexLumoLib::Representation> picture() {
        std::shared_ptr<OrvexMox::Error> error;
        return RepresentationImpl::createFromUrl("image/png", "https://example.test/a.png", false, 0, 0,
                                                 &error);
    }
    // Inside an open batch this returns before anything is sent: the element is already in the
    // tree, under a private id that the batch's answer later replaces. Outside a batch, it waits
    // for the service's answer.
    ValueOrError<std::shared_ptr<orvexLumoLib::Element>> addElement(const char* name) {
        return await(lib().addElement(name, kGraphic, picture(), {}, {}));
    }
    ValueOrError<std::shared_ptr<orvexLumoLib::Group>> addGroup(const char* name) {
        return await(lib().addGroup(name, nullptr, nullptr));
    }
    // Looks in the library's own map instead of calling element(), which is asynchronous. The read
    // runs on the main queue, and the id may be a private one as well as one from the service.
    bool elementInTree(const std::string& id) {
        return onMain([&] { return library->children.contains(id); });
    }
    bool groupInTree(const std::string& id) {
        return onMain([&] { return library->groupMap.contains(id); });
    }

    // The answer of a batch as the service gives it: each POST creates "g-<name>" or "e-<name>", other
    // entries answer {}; `closing` is the library's record.
    static std::string answerOf(const FakeSent& sent, const std::string& closing) {
        // The last entry of a batch is the library's closing read, so the loop stops one short and
        // `closing` answers it: three entries give two answers plus the record. Writing the bound
        // as i + 1 < Size() also keeps the unsigned count from wrapping when there are no entries.
        auto entries = parsedBody(sent.data);
        std::string answer = "[";
        for (rapidjson::SizeType i = 0; i + 1 < entries.Size(); ++i) {
            const auto& entry = entries[i];
            const std::string path = entry["path"].GetString();
            // Entries without a body, or whose body has no name, get an empty string here instead
            // of an access to a missing member.
            const std::string name = entry.HasMember("body") && entry["body"].HasMember("name")
                                         ? entry["body"]["name"].GetString()
                                         : std::string();
            // Only the bare collection path counts as a creation. A path such as "groups/$0.id"
            // changes or removes an existing group and falls through to the {} answer.
            if (path == "groups") {
                answer += GroupJson{.id = "g-" + name, .name = name}.text();
            } else if (path == "elements") {
                answer +=
                    ElementJson{.id = "e-" + name, .name = name, .representations = kAddedPrimary}.text();
            } else {
                answer += "{}";
            }
            // The comma is added after the last answer too, because the closing record always
            // follows it. With no answers at all the result is just "[" + closing + "]".
            answer += ',';
        }
        return answer + closing + "]";
    }

    // The later dates in these tests are measured against this modified date. The keys put g1
    // ("c") before g2 ("k"), and the empty element list is what withoutElements() needs to find.
    LibraryJson state{.modified = 1700000500,
                      .groups = {{.id = "g1", .order = "c"}, {.id = "g2", .order = "k"}}};
    // Must stay below `state`: members are initialised in the order they are declared, and this
    // one is built from it.
    std::shared_ptr<LibraryImpl> library = makeLibrary(state);
};

class LibraryBatchFaultsOnASerialQueueTest : public LibraryBatchFaultsTest {
protected:
    LibraryBatchFaultsOnASerialQueueTest()
        : LibraryBatchFaultsTest(true) {}
};

// A host that ends a batch without waiting and edits its new nodes at once: outside any batch, and in
// the next one. Those requests were built while the nodes still had their private ids; they reach the
// service with the ids its answer gave.
void LibraryBatchFaultsTest::editingNodesOfABatchStillOutNamesThemByTheServicesIds() {
    const std::string renamed = R"({"name":"Renamed","modified_date":1700000600})";
    // The count picks the answer to hold back. It is atomic so that the responder can count from
    // whichever thread calls it.
    std::atomic<int> patches{0};
    session->setResponder([&](const FakeSent& sent) {
        if (sent.method == "PUT") {
            return FakeAnswer::reply(200, renamed);
        }
        if (sent.method != "PATCH") {
            return FakeAnswer::reply(200, withoutElements(state));
        }
        std::string answer = answerOf(sent, withoutElements(state));
        for (std::string::size_type at; (at = answer.find(",{},")) != std::string::npos;) {
            answer.replace(at, 4, "," + renamed + ",");
        }
        auto reply = FakeAnswer::reply(200, answer);
        // The first batch's answer is held until releaseHeld(), which creates the overlap. Later
        // batches are answered at once.
        return ++patches == 1 ? std::move(reply).held() : reply;
    });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto element = addElement("First");
    auto group = addGroup("One");
    ASSERT_TRUE(element.isValid() && group.isValid());
    auto firstEnd = lib().endChanges();
    // The edits below may start only once the batch has really left. Before that, they would not
    // be edits of nodes whose creation is still on its way.
    ASSERT_TRUE(session->waitForSent(1));

    // This call comes before beginChanges(), so it becomes a request of its own, a PUT, and not an
    // entry of the second batch.
    auto groupRenamed = group.value()->setName("Renamed");
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto elementRenamed = element.value()->setName("Renamed");
    auto secondEnd = lib().endChanges();
    // Both edits are queued by now and were built from private ids. Releasing the answer earlier
    // would let them pick up the service's ids directly, and the test would prove nothing.
    ASSERT_TRUE(releaseHeld());
    EXPECT_TRUE(await(firstEnd).isValid());
    EXPECT_TRUE(await(groupRenamed).isValid());
    EXPECT_TRUE(await(elementRenamed).isValid());
    EXPECT_TRUE(await(secondEnd).isValid());
    settle();

    const auto sent = session->sent();
    // The batch that made the nodes, the rename outside any batch, and the second batch, in the
    // order they were asked for.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].method + " " + sent[1].url, "PUT /libraries/L1/groups/g-One");
    EXPECT_EQ(sent[2].method + " " + sent[2].url, "PATCH /libraries/L1");
    const auto entries = parsedBody(sent[2].data);
    // A back-reference works only within the batch that made the node. This entry belongs to the
    // next batch, so it has to carry the real id "e-First".
    EXPECT_EQ(std::string(entries[0]["path"].GetString()), "elements/e-First");
    for (const auto& each : sent) {
        // A URL may hold neither a private id nor a back-reference, so any '$' is wrong there. A
        // body may properly hold a back-reference such as "$0.id", so only the form with the '~'
        // that marks a private id is ruled out.
        EXPECT_EQ(each.url.find('$'), std::string::npos) << each.url;
        EXPECT_EQ(each.data.find("$0.id~"), std::string::npos) << each.data;
    }
    EXPECT_EQ(group.value()->name(), "Renamed");
}

TEST_F(LibraryBatchFaultsTest, EditingNodesOfABatchStillOutNamesThemByTheServicesIds) {
    editingNodesOfABatchStillOutNamesThemByTheServicesIds();
}

TEST_F(LibraryBatchFaultsOnASerialQueueTest, EditingNodesOfABatchStillOutNamesThemByTheServicesIds) {
    editingNodesOfABatchStillOutNamesThemByTheServicesIds();
}

// A request that names a node its batch never made is not sent: the node is gone.
TEST_F(LibraryBatchFaultsTest, ARequestNamingANodeItsBatchNeverMadeIsNotSent) {
    std::atomic<int> patches{0};
    session->setResponder([&](const FakeSent& sent) {
        if (sent.method != "PATCH") {
            return FakeAnswer::reply(200, withoutElements(state));
        }
        // The batch itself is delivered and its closing record is good; only its single entry, the
        // new group, is refused. The group's private id therefore never gets a counterpart from
        // the service.
        auto reply =
            FakeAnswer::reply(200, R"([{"error":"full","status":409},)" + withoutElements(state) + "]");
        return ++patches == 1 ? std::move(reply).held() : reply;
    });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto group = addGroup("One");
    ASSERT_TRUE(group.isValid());
    auto ended = lib().endChanges();
    ASSERT_TRUE(session->waitForSent(1));
    // Built while the batch is still out, so it can name the group only by its private id and has
    // to wait for the answer.
    auto renamed = group.value()->setName("Renamed");
    ASSERT_TRUE(releaseHeld());
    EXPECT_FALSE(await(ended).isValid());
    EXPECT_EQ(codeOf(await(renamed)), kErrorComponentDeleted);
    settle();
    // The count stays at one because the rename is answered inside the library.
    EXPECT_EQ(session->sent().size(), 1u) << "nothing but the batch";
}

// A batch that fails whole while later requests name its new node: a rename outside any batch, and
// one in the next batch (which also makes a node of its own). Neither is held for good: each hears
// that the node is gone (the next batch as a whole), neither names the node to the service, and the
// library's queue goes on.
void LibraryBatchFaultsTest::aBatchThatFailsWholeHoldsNoRequestThatNamesItsNode() {
    // Three ways for a whole batch to fail: an error status, a connection that breaks, and a 200
    // whose body is not valid JSON. In none of them does an entry get an answer of its own.
    const struct {
        const char* what;
        FakeAnswer answer;
    } cases[] = {
        {"refused", FakeAnswer::reply(500, R"({"error":"down"})")},
        {"not delivered", FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost, "gone")},
        {"unreadable", FakeAnswer::reply(200, "[{")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library = makeLibrary(state);
        // The session's log runs on through all cases, so each case counts from where the one
        // before it stopped.
        const auto before = session->sent().size();
        std::atomic<int> patches{0};
        session->setResponder([&](const FakeSent& sent) {
            if (sent.method != "PATCH") {
                return FakeAnswer::reply(200, withoutElements(state));
            }
            if (++patches == 1) {
                // held() is applied to a copy, which leaves the answer in the const table as it
                // was.
                return FakeAnswer(c.answer).held();
            }
            return FakeAnswer::reply(200, answerOf(sent, withoutElements(state)));
        });
        ASSERT_EQ(lib().beginChanges(), nullptr);
        auto group = addGroup("One");
        ASSERT_TRUE(group.isValid());
        auto firstEnd = lib().endChanges();
        ASSERT_TRUE(session->waitForSent(before + 1));
        // One rename before beginChanges() and one after it: the first waits as a single request,
        // the second as part of a batch. Both name a group whose creation is about to fail.
        auto outside = group.value()->setName("Outside");
        ASSERT_EQ(lib().beginChanges(), nullptr);
        auto inside = group.value()->setName("Inside");
        auto other = addGroup("Two");
        ASSERT_TRUE(other.isValid());
        auto secondEnd = lib().endChanges();
        ASSERT_TRUE(releaseHeld());
        EXPECT_FALSE(await(firstEnd).isValid());
        EXPECT_EQ(codeOf(await(outside)), kErrorComponentDeleted);
        // Inside a batch, a call's own completion says only that the change was accepted into it.
        // The failure is heard from endChanges(), which is why this is valid and `secondEnd` is
        // not.
        EXPECT_TRUE(await(inside).isValid()) << "taken into the batch";
        // The next batch names the node the service never made: it is not sent, and what it made
        // leaves the tree.
        EXPECT_EQ(codeOf(await(secondEnd)), kErrorComponentDeleted);
        // Group "Two" did nothing wrong but went down with its batch. It may be marked as deleted
        // or merely be gone from the lookup; the one thing ruled out is that the tree still hands
        // it out.
        EXPECT_TRUE(other.value()->isDeleted() || lib().group(other.value()->id().c_str()) != other.value());
        // The queue goes on.
        EXPECT_TRUE(await(lib().setName("Later")).isValid());
        settle();
        const auto sent = session->sent();
        // Skips what earlier cases sent. A '~' in anything after that would be a private id that
        // got out.
        for (auto each = sent.begin() + before; each != sent.end(); ++each) {
            EXPECT_EQ(each->url.find('~'), std::string::npos) << each->url;
            EXPECT_EQ(each->data.find('~'), std::string::npos) << each->data;
        }
    }
}

TEST_F(LibraryBatchFaultsTest, ABatchThatFailsWholeHoldsNoRequestThatNamesItsNode) {
    aBatchThatFailsWholeHoldsNoRequestThatNamesItsNode();
}

TEST_F(LibraryBatchFaultsOnASerialQueueTest, ABatchThatFailsWholeHoldsNoRequestThatNamesItsNode) {
    aBatchThatFailsWholeHoldsNoRequestThatNamesItsNode();
}

// Inside a batch the service takes any string that reads "$<n>.id" for the id an earlier entry made. A
// caller's text of that form never reaches it there: the entry is refused with code 2, as the service
// refuses one, and what it changed in the tree is taken back.
TEST_F(LibraryBatchFaultsTest, CallerTextThatReadsAsABackReferenceIsRefusedInABatch) {
    // Each case runs `call` inside an open batch and `check` after the batch has ended. An ASSERT
    // inside one of these lambdas leaves just the lambda, so the rest of the case still runs.
    const struct {
        const char* what;
        std::function<void()> call;
        std::function<void()> check;
    } cases[] = {
        {"a new group's name", [&] { ASSERT_TRUE(addGroup("$0.id").isValid()); },
         [&] { EXPECT_EQ(lib().groups(nullptr, false).size(), 3u) << "g1, g2 and A"; }},
        {"a rename", [&] { ASSERT_TRUE(await(lib().group("g1")->setName("$1.id")).isValid()); },
         [&] { EXPECT_EQ(lib().group("g1")->name(), "Group"); }},
        {"custom data",
         [&] {
             ASSERT_TRUE(
                 await(lib().setCustomData("app", "k", OrvexMox::JSONValue("$0.id"), false)).isValid());
         },
         [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library = makeLibrary(state);
        // The closing record lists group A, the one entry that is meant to succeed. A group made
        // from the refused text would be a fourth one next to g1, g2 and A.
        LibraryJson closing = state;
        closing.groups.push_back({.id = "g-A", .name = "A", .order = "s"});
        session->setResponder(
            [&](const FakeSent& sent) { return FakeAnswer::reply(200, answerOf(sent, closing.text())); });
        const auto before = session->sent().size();
        ASSERT_EQ(lib().beginChanges(), nullptr);
        // A comes first and so is entry 0. If the service took the text "$0.id" as a reference, it
        // would put A's new id in its place.
        ASSERT_TRUE(addGroup("A").isValid());
        c.call();
        const auto ended = await(lib().endChanges());
        EXPECT_EQ(codeOf(ended), kErrorInvalidArgument);
        settle();
        const auto sent = session->sent();
        ASSERT_EQ(sent.size(), before + 1);
        // No string in the batch may end in .id. Nothing here names A after it was made, so there
        // is no proper back-reference that this check could hit by mistake.
        EXPECT_EQ(sent.back().data.find(".id\""), std::string::npos);
        EXPECT_EQ(sent.back().data.find("\"$0.id\""), std::string::npos) << sent.back().data;
        EXPECT_EQ(sent.back().data.find("\"$1.id\""), std::string::npos) << sent.back().data;
        // The refusal touches one entry. endChanges() reports the error, yet the batch is sent and
        // A is created.
        EXPECT_TRUE(lib().group("g-A")) << "the other entries stand";
        c.check();
    }
}

// An id given for a node whose request was never collected (the call failed in between) names nothing
// the service makes: a request that names it later is answered with code 3 at once, neither sent nor
// held, and the queue goes on.
TEST_F(LibraryBatchFaultsTest, AnIdGivenForARequestNeverCollectedHoldsNoLaterRequest) {
    session->setResponder(
        [&](const FakeSent& sent) { return FakeAnswer::reply(200, answerOf(sent, state.text())); });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    // Takes an id without adding the request that would create the node, as a call that fails
    // between the two steps would leave things. Group "One" then gets a different id, and the
    // batch ends without `lost` standing for anything.
    const std::string lost = onMain([&] { return library->_idForCreatedNode(); });
    ASSERT_TRUE(addGroup("One").isValid());
    ASSERT_TRUE(await(lib().endChanges()).isValid());
    std::promise<int32_t> heard;
    onMain([&] {
        // Puts the request straight into the queue, as no node object exists for this id. The
        // batch is over by now, so the queue can already tell that nothing will ever supply a real
        // id.
        library->_requestQueue()->addRequest(
            HTTPRequestData::makePut(nodeResourcePath("groups", lost), R"({"order":"t"})",
                                     [&heard](RapidJsonOrError answer) {
                                         heard.set_value(answer.isValid() ? 0 : answer.error()->code());
                                     }),
            true);
    });
    auto code = heard.get_future();
    // The time limit is what tells a held request from an answered one; a plain get() would hang
    // the test.
    ASSERT_EQ(code.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the request was held";
    EXPECT_EQ(code.get(), kErrorComponentDeleted);
    EXPECT_EQ(session->sent().size(), 1u) << "nothing but the batch";
}

TEST_F(LibraryBatchFaultsTest, ABatchOpenedBeforeTheLastOnesAnswerKeepsItsOwnNodes) {
    // Both batches close with this record, so the first answer already lists g-Two, a group that
    // only the second batch makes. The object handed out for "Two" must still end up as the one
    // with that id.
    LibraryJson closing = state;
    closing.groups.push_back({.id = "g-One", .name = "One", .order = "s"});
    closing.groups.push_back({.id = "g-Two", .name = "Two", .order = "w"});
    // The closing records list no elements, so only the batches' own answers put elements in place.
    const std::string closingText = withoutElements(closing);
    std::atomic<int> patches{0};
    session->setResponder([&](const FakeSent& sent) {
        auto answer = FakeAnswer::reply(200, answerOf(sent, closingText));
        return ++patches == 1 ? std::move(answer).held() : answer;
    });

    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto first = addElement("First");
    auto groupOne = addGroup("One");
    ASSERT_TRUE(first.isValid() && groupOne.isValid());
    auto firstEnd = lib().endChanges();
    ASSERT_TRUE(session->waitForSent(1));

    ASSERT_EQ(lib().beginChanges(), nullptr);
    // "Second" is entry 0 of its batch just as "First" was of the one before. Ids formed from the
    // position alone would be equal for both, and the new element would be mistaken for the one
    // still waiting for its answer.
    auto second = addElement("Second");
    auto groupTwo = addGroup("Two");
    ASSERT_TRUE(second.isValid() && groupTwo.isValid());
    EXPECT_NE(second.value(), first.value()) << "a new batch makes a new element";
    EXPECT_NE(groupTwo.value(), groupOne.value()) << "a new batch makes a new group";
    EXPECT_EQ(first.value()->name(), "First");
    EXPECT_EQ(groupOne.value()->name(), "One");
    auto secondEnd = lib().endChanges();

    ASSERT_TRUE(releaseHeld());
    EXPECT_TRUE(await(firstEnd).isValid());
    EXPECT_TRUE(await(secondEnd).isValid());
    settle();
    ASSERT_EQ(session->sent().size(), 2u);
    // The private id with its '~' must be turned into a back-reference before the batch leaves, in
    // the second batch as well as in the first.
    for (const auto& sent : session->sent()) {
        EXPECT_EQ(sent.data.find('~'), std::string::npos) << "the service sees back-references only";
    }
    // The objects handed out before the answers came are the ones that take the service's ids,
    // each from its own batch.
    EXPECT_EQ(first.value()->id(), "e-First");
    EXPECT_EQ(second.value()->id(), "e-Second");
    EXPECT_EQ(groupOne.value()->id(), "g-One");
    EXPECT_EQ(groupTwo.value()->id(), "g-Two");
    EXPECT_TRUE(elementInTree("e-First"));
    EXPECT_TRUE(elementInTree("e-Second"));
    EXPECT_TRUE(groupInTree("g-One") && groupInTree("g-Two"));
}

TEST_F(LibraryBatchFaultsTest, ABatchDiscardedWhileAnEarlierOneIsOutLeavesTheOthersTheirNodes) {
    LibraryJson closing = state;
    closing.groups.push_back({.id = "g-One", .name = "One", .order = "s"});
    closing.groups.push_back({.id = "g-Three", .name = "Three", .order = "w"});
    const std::string closingText = withoutElements(closing);
    std::atomic<int> patches{0};
    session->setResponder([&](const FakeSent& sent) {
        // A GET is a plain read and gets the bare record, while a batch gets a list with one
        // answer per entry.
        if (sent.method == "GET") {
            return FakeAnswer::reply(200, closingText);
        }
        auto answer = FakeAnswer::reply(200, answerOf(sent, closingText));
        return ++patches == 1 ? std::move(answer).held() : answer;
    });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto first = addElement("First");
    auto groupOne = addGroup("One");
    ASSERT_TRUE(first.isValid() && groupOne.isValid());
    auto firstEnd = lib().endChanges();
    ASSERT_TRUE(session->waitForSent(1));

    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto second = addElement("Second");
    auto groupTwo = addGroup("Two");
    ASSERT_TRUE(second.isValid() && groupTwo.isValid());
    // The private id is noted while the batch is still open, since it is the key under which the
    // tree would hold the element if discarding failed to take it out.
    const auto secondId = onMain([&] { return second.value()->sharedFromThis()->_storedId(); });
    // Not awaited on purpose: the third batch opens while the first is unanswered and the discard
    // has not been confirmed.
    auto discarding = lib().discardChanges();

    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto third = addElement("Third");
    auto groupThree = addGroup("Three");
    ASSERT_TRUE(third.isValid() && groupThree.isValid());
    // "Third" is again entry 0, the position that "First" and the discarded "Second" had, so it is
    // checked against both.
    EXPECT_NE(third.value(), first.value());
    EXPECT_NE(third.value(), second.value());
    EXPECT_NE(groupThree.value(), groupOne.value());
    EXPECT_NE(groupThree.value(), groupTwo.value());
    auto thirdEnd = lib().endChanges();

    ASSERT_TRUE(releaseHeld());
    EXPECT_TRUE(await(firstEnd).isValid());
    EXPECT_TRUE(await(discarding).isValid());
    EXPECT_TRUE(await(thirdEnd).isValid());
    settle();
    EXPECT_FALSE(elementInTree(secondId));
    EXPECT_EQ(first.value()->id(), "e-First");
    EXPECT_EQ(third.value()->id(), "e-Third");
    EXPECT_EQ(groupOne.value()->id(), "g-One");
    EXPECT_EQ(groupThree.value()->id(), "g-Three");
    EXPECT_TRUE(elementInTree("e-First") && elementInTree("e-Third"));
    EXPECT_TRUE(groupInTree("g-One") && groupInTree("g-Three"));
    // The closing record lists g-Three too. Comparing the objects shows that the record was
    // matched to the existing group and did not put a second object in its place.
    EXPECT_EQ(lib().group("g-Three"), groupThree.value());
}

TEST_F(LibraryBatchFaultsTest, ABatchAnsweredOddlyFailsAndHandsOutNoGroupOutsideTheTree) {
    const std::string one = GroupJson{.id = "g-One", .name = "One"}.text();
    LibraryJson withOne = state;
    withOne.groups.push_back({.id = "g-One", .name = "One", .order = "s"});
    // Two groups are added, so a proper answer has three parts: two groups and the record. The
    // cases break the outer shape, the count (one part instead of three), the content of the
    // entries, or the rule that two new groups have two different ids.
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"an object", "{}"},
        {"null", "null"},
        {"an empty list", "[]"},
        {"a truncated list", "[" + one + ",{\"id\":"},
        {"too few entries", "[" + one + "]"},
        {"null entries", "[null,null," + state.text() + "]"},
        {"one id for both groups", "[" + one + "," + one + "," + withOne.text() + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library = makeLibrary(state);
        session->setResponder([&](const FakeSent& sent) {
            return FakeAnswer::reply(200, sent.method == "GET" ? state.text() : c.answer);
        });
        ASSERT_EQ(lib().beginChanges(), nullptr);
        // Inside a batch the groups are handed out before the service has answered, so the caller
        // already holds both objects when the batch goes wrong.
        auto made = await(lib().addGroups({"One", "Two"}, nullptr, nullptr));
        ASSERT_TRUE(made.isValid());
        EXPECT_FALSE(await(lib().endChanges()).isValid());
        settle();
        // A failed batch must be closed as well, or later changes would go on being collected into
        // it.
        EXPECT_FALSE(library->_isBatchingChanges());
        for (const auto& group : made.value()) {
            // The lookup has to give back this very object. A different group under the same id,
            // as two groups sharing "g-One" could produce, does not count.
            EXPECT_TRUE(group->isDeleted() || lib().group(group->id().c_str()) == group)
                << group->name() << " is neither deleted nor in the tree";
        }
    }
}

TEST_F(LibraryBatchFaultsTest, LaterRequestsOfABatchNameItsNewNodesByTheirBackReference) {
    session->setResponder(
        [&](const FakeSent& sent) { return FakeAnswer::reply(200, answerOf(sent, state.text())); });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto made = addGroup("One");
    ASSERT_TRUE(made.isValid());
    // The group is known only by its private id here, and both calls name it. They are answered at
    // once, as the batch has not been sent.
    ASSERT_TRUE(await(lib().orderGroups({made.value()}, nullptr)).isValid());
    ASSERT_TRUE(await(lib().removeGroups({made.value()}, false, false)).isValid());
    ASSERT_TRUE(await(lib().endChanges()).isValid());
    ASSERT_EQ(session->sent().size(), 1u);
    const auto entries = parsedBody(session->sent()[0].data);
    // Create, order, remove and the closing read. The group was made by entry 0, so entries 1 and
    // 2 both name it "$0.id".
    ASSERT_EQ(entries.Size(), 4u);
    EXPECT_EQ(std::string(entries[1]["path"].GetString()), "groups/$0.id");
    EXPECT_EQ(std::string(entries[2]["path"].GetString()), "groups/$0.id");
}

TEST_F(LibraryBatchFaultsTest, ANodeMadeAfterRequestsWereTakenBackGetsAnIdNoOtherNodeHad) {
    session->setResponder([&](const FakeSent&) { return FakeAnswer::reply(200, state.text()); });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    // Everything happens in one step on the main queue, so no other request can come in between
    // and shift the position.
    const auto [taken, given] = onMain([&] {
        auto queue = library->_requestQueue();
        // Remembering the position before the request is added lets exactly that request be
        // withdrawn. Afterwards the queue is as long as it was, so an id derived only from its
        // length would be given out twice.
        const auto position = queue->pendingRequestCount();
        std::string first = library->_idForCreatedNode();
        queue->addRequest(HTTPRequestData::makePost("groups", "{}", nullptr), true);
        // As a failed job takes back what it put into the caller's batch.
        queue->withdrawRequests(queue->requestsFrom(position));
        return std::pair(first, library->_idForCreatedNode());
    });
    EXPECT_NE(taken, given) << "the node of the withdrawn request may still be on its way out of the tree";
    // Closes the batch that was opened above; with its only request withdrawn there is nothing to
    // send.
    EXPECT_TRUE(await(lib().discardChanges()).isValid());
}

TEST_F(LibraryBatchFaultsTest, AnAcceptedEntryWhoseBodyCannotBeTakenFailsTheBatch) {
    // None of these entries carries an error, so the service counts as having accepted them. The
    // closing record is good each time, which leaves the entry's body as the sole reason for
    // failure.
    const struct {
        const char* name;
        const char* entry;
        bool element;
    } cases[] = {
        {"a group answered {}", "{}", false},
        {"a group answered without its id", R"({"name":"One","order":"s"})", false},
        {"an element answered {}", "{}", true},
        {"an element answered with an array", "[]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As a std::string it can be joined to the "[" in the responder, which two character
        // pointers could not.
        const std::string entry = c.entry;
        session->setResponder(
            [&](const FakeSent&) { return FakeAnswer::reply(200, "[" + entry + "," + state.text() + "]"); });
        ASSERT_EQ(lib().beginChanges(), nullptr);
        std::string madeId;
        if (c.element) {
            auto made = addElement("One");
            ASSERT_TRUE(made.isValid());
            madeId = onMain([&] { return made.value()->sharedFromThis()->_storedId(); });
        } else {
            auto made = addGroup("One");
            ASSERT_TRUE(made.isValid());
            madeId = onMain([&] { return made.value()->sharedSelf()->_storedId(); });
        }
        auto ended = await(lib().endChanges());
        EXPECT_FALSE(ended.isValid()) << "the node left the tree: the batch did not succeed";
        // None of these bodies gives the node a usable id, so the private one is the only key it
        // can be looked up by.
        EXPECT_FALSE(c.element ? elementInTree(madeId) : groupInTree(madeId));
        // The next case opens its batch on this same library, so one left open here would spoil it
        // as well.
        EXPECT_FALSE(library->_isBatchingChanges());
    }
}

TEST_F(LibraryBatchFaultsTest, AddGroupsHandsOutNoGroupWhoseAnswerCouldNotBeTaken) {
    LibraryJson closing = state;
    closing.groups.push_back({.id = "g-Two", .name = "Two"});
    session->setResponder([&](const FakeSent&) {
        // Answers addGroups as a batch although the caller opened none: {} for "One", a proper
        // group for "Two", then the record.
        return FakeAnswer::reply(200, "[{}," + closing.groups.back().text() + "," + closing.text() + "]");
    });
    auto result = await(lib().addGroups({"One", "Two"}, nullptr, nullptr));
    // The result is all or nothing: one group that could not be taken fails the whole call. What
    // the service did create is kept in the tree, so the library still agrees with the service.
    EXPECT_FALSE(result.isValid());
    EXPECT_TRUE(groupInTree("g-Two")) << "the group the service made stays";
}

// A library whose removal hooks throw, as one that cannot build its requests would.
class RemovalHookThrows final : public LibraryImpl {
public:
    using LibraryImpl::LibraryImpl;
    // Throws without calling the completion, so the caller gets an answer only if the library
    // catches the error and passes it on itself.
    void removeGroupsFromBackEnd(const InternalGroups&, bool, bool, Completion<bool>) override {
        throw createError(kErrorLogicalError, {});
    }
    void removeChildFromBackEnd(const std::shared_ptr<ElementInternal>&, bool,
                                Completion<std::shared_ptr<ElementInternal>>) override {
        throw createError(kErrorLogicalError, {});
    }
};

TEST_F(LibraryBatchFaultsTest, ARemovalHookThatThrowsLeavesNothingMarkedAsBeingRemoved) {
    LibraryJson withElement = state;
    withElement.elements = {{.id = "e1"}};
    auto throwing = std::make_shared<RemovalHookThrows>(
        sharedData, "L1", "Library", 1, 1, orvexLumoLib::Library::kNotShared, false, false, false);
    // Fills the library with g1, g2 and e1 from a record, on the main queue, as there is no
    // service answer to load them from.
    onMain([&] { throwing->_updateWithBackEndInfo(withElement.record(), true, true); });
    orvexLumoLib::Library& shelf = *throwing;
    auto group = shelf.group("g1");
    ASSERT_TRUE(group);
    // Both rounds use the same group, so a mark left behind by the first attempt would get in the
    // way of the second.
    for (bool includeContents : {false, true}) {
        EXPECT_EQ(codeOf(await(shelf.removeGroups({group}, includeContents, false))), kErrorLogicalError);
        EXPECT_FALSE(group->isDeleted());
    }
    auto element = await(shelf.element("e1"));
    ASSERT_TRUE(element.isValid() && element.value());
    for (bool permanent : {false, true}) {
        EXPECT_EQ(codeOf(await(shelf.removeElement(element.value(), permanent))), kErrorLogicalError);
        EXPECT_FALSE(element.value()->isDeleted());
    }
    session->setResponder(
        [&](const FakeSent& sent) { return FakeAnswer::reply(200, answerOf(sent, state.text())); });
    // A change that does not go through the throwing hooks must still work on the group whose
    // removal failed twice.
    EXPECT_TRUE(await(shelf.orderGroups({group}, nullptr)).isValid()) << "later changes are not refused";
}

TEST_F(LibraryBatchFaultsTest, AListReadBeforeAnAnswerTheLibraryTookRemovesNothingItCouldNotKnow) {
    session->setResponder([](const FakeSent&) {
        // The group's date, 1700000600, lies after the 1700000500 of `state`. A list carrying
        // `state` is therefore older than the group, and its silence about g9 says nothing.
        return FakeAnswer::reply(200, GroupJson{.id = "g9", .name = "New", .created = 1700000600}.text());
    });
    ASSERT_TRUE(addGroup("New").isValid());
    ASSERT_TRUE(groupInTree("g9"));
    ManagerOmtq::LibraryMap map{{"L1", library}};
    auto merge = [&](const LibraryJson& json) {
        onMain([&] { mergeLibraryInfos(map, {json.record()}, sharedData, true); });
        settle();
    };
    merge(state);
    EXPECT_TRUE(groupInTree("g9")) << "the list was read before the group was made";
    EXPECT_TRUE(groupInTree("g1"));
    EXPECT_TRUE(listener->events().empty());

    LibraryJson later = state;
    // Now the list is dated 1700000700, after the group's 1700000600, so a missing g9 means it was
    // removed. Erasing the first entry drops g1 from the list as well.
    later.modified = 1700000700;
    later.groups.erase(later.groups.begin());
    merge(later);
    EXPECT_FALSE(groupInTree("g9")) << "a list read after it takes it out";
    EXPECT_FALSE(groupInTree("g1"));
    const auto heard = listener->events();
    // Searches for the one event instead of comparing the whole list, since g1 leaves in the same
    // merge.
    EXPECT_NE(std::find(heard.begin(), heard.end(), "groupRemoved g9"), heard.end());
}

TEST_F(LibraryBatchFaultsTest, AListReadBeforeARenameTheLibraryTookDoesNotUndoIt) {
    auto group = lib().group("g1");
    ASSERT_TRUE(group);
    session->setResponder([](const FakeSent&) {
        return FakeAnswer::reply(
            200, GroupJson{.id = "g1", .name = "Renamed", .order = "c", .created = 1700000600}.text());
    });
    ASSERT_TRUE(await(group->setName("Renamed")).isValid());
    ASSERT_EQ(group->name(), "Renamed");
    ManagerOmtq::LibraryMap map{{"L1", library}};
    // `state` still has the old name for g1 and is dated 1700000500, before the 1700000600 of the
    // rename, so the older name must not win.
    onMain([&] { mergeLibraryInfos(map, {state.record()}, sharedData, true); });
    settle();
    EXPECT_EQ(group->name(), "Renamed") << "the list was read before the rename";
    EXPECT_TRUE(listener->events().empty());

    LibraryJson renamed = state;
    renamed.name = "Shelf";
    // The same rule for the library's own name: this answer is dated 1700000700, and the record
    // merged after it is again the one from 1700000500.
    renamed.modified = 1700000700;
    session->setResponder([&](const FakeSent&) { return FakeAnswer::reply(200, renamed.text()); });
    ASSERT_TRUE(await(lib().setName("Shelf")).isValid());
    ASSERT_EQ(lib().name(), "Shelf");
    onMain([&] { mergeLibraryInfos(map, {state.record()}, sharedData, true); });
    settle();
    EXPECT_EQ(lib().name(), "Shelf") << "the library's own rename stays too";
}

TEST_F(LibraryBatchFaultsTest, RemovingGroupsWithTheirContentsEndsOnAParentCycleFromTheService) {
    // Following parents until a group without one is found would never end in the first two cases,
    // and neither would following children downwards without noting which groups were already
    // visited.
    const struct {
        const char* name;
        std::vector<GroupJson> groups;
        std::vector<std::string> removed;
    } cases[] = {
        {"a group its own parent", {{.id = "c", .parent = "c"}}, {"c"}},
        {"two groups each under the other",
         {{.id = "c", .parent = "d"}, {.id = "d", .parent = "c"}},
         {"c", "d"}},
        {"a loop below the group",
         {{.id = "c"}, {.id = "d", .parent = "c"}, {.id = "f", .parent = "h"}, {.id = "h", .parent = "d"}},
         {"c", "d", "f", "h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        library = makeLibrary({.groups = c.groups});
        session->setResponder(
            [&](const FakeSent& sent) { return FakeAnswer::reply(200, answerOf(sent, state.text())); });
        auto group = lib().group("c");
        ASSERT_TRUE(group);
        EXPECT_TRUE(await(lib().removeGroups({group}, true, false)).isValid());
        for (const auto& id : c.removed) {
            EXPECT_FALSE(groupInTree(id)) << id;
        }
    }
}

TEST_F(LibraryBatchFaultsTest, AListFetchedWhileABatchIsOpenDoesNotBringBackWhatTheBatchRemoved) {
    LibraryJson withElements = state;
    withElements.elements = {{.id = "e1"}, {.id = "e2"}};
    library = makeLibrary(withElements);
    // Clearing the flag makes the library treat its elements as not loaded, so the next call has
    // to ask the service for the list.
    onMain([&] { library->childrenLoaded = false; });
    LibraryJson after = withElements;
    after.elements = {{.id = "e2"}};
    session->setResponder([&](const FakeSent& sent) {
        if (sent.method == "GET" && sent.url.ends_with("/elements")) {
            // The batch has not been sent yet, so the service still lists both e1 and e2. That is
            // correct from its side and out of date from the library's.
            return FakeAnswer::reply(200, R"({"elements":[)" + withElements.elements[0].text() + "," +
                                              withElements.elements[1].text() + "]}");
        }
        return FakeAnswer::reply(200, "[{}," + after.text() + "]");
    });
    auto e1 = await(lib().element("e1"));
    ASSERT_TRUE(e1.isValid() && e1.value());

    ASSERT_EQ(lib().beginChanges(), nullptr);
    ASSERT_TRUE(await(lib().removeElement(e1.value(), false)).isValid());
    // Cleared once more, now with the removal waiting in the open batch, so that the list which
    // still contains e1 arrives at the worst moment.
    onMain([&] { library->childrenLoaded = false; });
    auto listed = await(lib().elements({}));
    ASSERT_TRUE(listed.isValid());
    EXPECT_EQ(listed.value().size(), 1u) << "the element the batch removed stays out";
    EXPECT_FALSE(elementInTree("e1"));
    ASSERT_TRUE(await(lib().endChanges()).isValid());
    settle();
    EXPECT_TRUE(listener->events().empty()) << "the batch's own removal is no news";
}

TEST_F(LibraryBatchFaultsTest, OrderingGroupsInsideABatchTakesTheKeysAtOnceAndGivesThemBackWhenRefused) {
    // The closing record cannot be applied: only the refusal can set the keys right.
    session->setResponder([&](const FakeSent& sent) {
        if (sent.method == "GET") {
            return FakeAnswer::reply(200, R"({"elements":[]})");
        }
        return FakeAnswer::reply(200,
                                 R"([{"error":"no","status":409},)" + LibraryJson{.created = 0}.text() + "]");
    });
    auto g1 = lib().group("g1");
    auto g2 = lib().group("g2");
    ASSERT_TRUE(g1 && g2);
    ASSERT_EQ(lib().beginChanges(), nullptr);
    // Moves g1 behind g2, so its key changes from "c" to something greater than g2's "k". The
    // service has not been asked yet.
    ASSERT_TRUE(await(lib().orderGroups({g1}, nullptr)).isValid());
    EXPECT_GT(g1->order(), g2->order()) << "taken at once";
    auto listed = await(lib().orderedNodes(""));
    ASSERT_TRUE(listed.isValid()) << listed.error()->description();
    ASSERT_EQ(listed.value().size(), 2u);
    // The ordered list must follow the new keys at once, which puts g2 first.
    EXPECT_EQ(listed.value()[0]->asGroup(), g2);
    EXPECT_FALSE(await(lib().endChanges()).isValid());
    settle();
    // The exact old key returns, not just the old order, so the value from before the change had
    // to be remembered.
    EXPECT_EQ(g1->order(), "c") << "given back";
    listed = await(lib().orderedNodes(""));
    ASSERT_TRUE(listed.isValid() && listed.value().size() == 2u);
    EXPECT_EQ(listed.value()[0]->asGroup(), g1) << "the lists follow";
}

TEST_F(LibraryBatchFaultsTest, TheRequestQueueSourceDoesNotReadALibraryThatIsGone) {
    // The queue is asked for before its source is read. The copied pointer then keeps the source
    // alive after the library is gone.
    auto source = onMain([&] {
        library->_requestQueue();
        return library->requestQueueSource;
    });
    // Lets work that is still pending finish and drop its hold on the library; otherwise the reset
    // below might not release the last reference.
    settle();
    std::weak_ptr<LibraryImpl> watched = library;
    library.reset();
    ASSERT_TRUE(watched.expired());
    // Without a library the id is empty, while the session and the manager's state can still be
    // asked for, so the source gets those without going through the library.
    EXPECT_EQ(source->requestQueueLibraryId(), "");
    EXPECT_FALSE(source->isManagerShut());
    EXPECT_TRUE(source->serviceSession());
}

TEST_F(LibraryBatchFaultsTest, ALibraryReleasedOffTheMainQueueLeavesItsGroupsListsToTheMainQueue) {
    LibraryJson withElements = state;
    withElements.elements = {{.id = "e1", .groups = {{.group = "g1", .order = "m"}}}};
    library = makeLibrary(withElements);
    auto group = lib().group("g1");
    ASSERT_TRUE(group);
    // Has the group build its ordered list, which then refers to e1. That list is what must be
    // cleared on the right thread.
    auto listed = await(group->orderedNodes());
    ASSERT_TRUE(listed.isValid());
    ASSERT_EQ(listed.value().size(), 1u);
    std::weak_ptr<orvexLumoLib::Element> element = listed.value()[0]->asElement();
    // The result holds a strong reference to e1. Kept any longer, it would keep the element from
    // expiring and make the last check fail.
    listed = {};
    // A strong reference keeps the group alive after the library, so its list can still be read,
    // and must still be emptied by someone.
    auto internal = std::const_pointer_cast<GroupInternal>(group->sharedSelf());
    settle();
    std::atomic<bool> reading{true};
    // Keeps the main queue reading the list while this thread releases the library. If the release
    // cleared the list right here, it would do so during those reads; the clearing has to wait its
    // turn on the main queue.
    sharedData->mainQueue.enqueue([internal, &reading] {
        // The volatile variable keeps the compiler from dropping a read whose result is not used.
        while (reading) {
            volatile std::size_t size = internal->orderedChildren.size();
            (void)size;
            std::this_thread::yield();
        }
    });
    library.reset();
    // The loop may end only after the reset, so that the two can overlap. The settle() that
    // follows also matters for lifetime: the loop refers to the local `reading`, so it must have
    // finished before the test returns.
    reading = false;
    settle();
    // The group is still held by this test, so the element can expire only if the group's list was
    // emptied, not because the group itself went away.
    EXPECT_TRUE(element.expired()) << "the tree still lets go of itself";
}

} // namespace
} // namespace librarytest
