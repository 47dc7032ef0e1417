// An element's requests to the service: its JSON text to the byte, rename, tags, custom data and the
// representation set, inside and outside a change batch, and the rendition path.

#include "../support/FakeHTTPSession.h"
#include "Fixture.h"

namespace getest {
namespace {

using OrvexTest::FakeAnswer;
using OrvexTest::FakeHTTPSession;

// Checks an element's requests by reading the raw bodies that wait on the fixture's queue and
// answering them by index. A test calls a setter, lets the queues settle, compares the body, then
// answers and looks at the element. That sequence shows when a change becomes visible: with the
// service's answer outside a batch, at once inside one. The rendition tests below use a scripted
// HTTP session instead of the queue.
class ElementBackEndTest : public GroupsElementsTest {
protected:
    // The last constructor argument is the opposite of known. It decides how the representation is
    // written in the element's JSON: a known one as its id alone, a new one with type, custom
    // data, source and relationship.
    std::shared_ptr<RepresentationImpl> urlRepresentation(const std::string& id, bool known = false) {
        return std::make_shared<RepresentationImpl>(sharedData, id, "image/png", "", "http://x/a.png", true,
                                                    false, false, 0, 0, orvexLumoLib::kInvalid, !known);
    }
};

TEST_F(ElementBackEndTest, TheJsonTextHasItsSixMembersInOrderWithEveryTextEscaped) {
    auto empty = std::make_shared<ElementImpl>(sharedData, "local-1", "N", "T", 1, 1, false, true);
    EXPECT_EQ(empty->toJson(),
              R"({"name":"N","type":"T","force":false,"tags":[],"representations":[],"custom_data":{}})");

    auto colour = std::make_shared<ElementImpl>(sharedData, "local-2", "Say \"hi\"\t",
                                                orvexLumoLib::kElementType_Color, 1, 1, false, true);
    auto known = urlRepresentation("r1", true);
    auto fresh = urlRepresentation("local-3");
    // Everything goes in out of order on purpose: tags as b before a, the custom data key starting
    // ns before the one starting n", the rendition before the primary. The text expected below
    // therefore can't come from insertion order.
    onMain([&] {
        colour->elementTags = std::make_shared<std::set<std::string>>(std::set<std::string>{"b", "a\n"});
        colour->nodeCustomData = {{"ns#k", 1}, {"n\"s#s", "v"}};
        colour->_attachRepresentation(fresh, orvexLumoLib::kRendition);
        colour->_attachRepresentation(known, orvexLumoLib::kPrimary);
    });
    // Tags and custom data come out sorted by their bytes, so n"s#s precedes ns#k because a quote
    // sorts before s. The primary is listed before the rendition although it was attached second.
    // The type also turns force to true, which the plain type T above did not.
    EXPECT_EQ(onMain([&] { return colour->toJson(); }),
              R"({"name":"Say \"hi\"\t","type":"application/vnd.orvex.element.color+mox","force":true,)"
              R"("tags":["a\n","b"],"representations":[{"id":"r1"},{"type":"image/png","custom_data":{},)"
              R"("source":{"url":"http://x/a.png"},"relationship":"rendition"}],)"
              R"("custom_data":{"n\"s#s":"v","ns#k":1}})");

    // The type is compared with case: the same text with COLOR in capitals is not the colour type,
    // so force stays false.
    auto almostColour = std::make_shared<ElementImpl>(
        sharedData, "local-4", "N", "application/vnd.orvex.element.COLOR+mox", 1, 1, false, true);
    EXPECT_NE(almostColour->toJson().find(R"("force":false)"), std::string::npos);
    // The joined key is escaped as one string, while the value goes in as JSON and not as quoted
    // text.
    EXPECT_EQ(ElementImpl::customDataBody("n\"s#k",
                                          OrvexMox::JSONValue::fromJSONString(R"({"a":1})", nullptr).value()),
              R"({"custom_data":{"n\"s#k":{"a":1}}})");
}

TEST_F(ElementBackEndTest, RenameSendsTheEscapedNameAndKeepsItWhenTheAnswerNamesNone) {
    auto element = addElement("e1");
    // The blanks around the name are trimmed before it is sent; the quotes inside stay and are
    // escaped in the body.
    auto future = element->setName(" Tree \"x\" ");
    settle();
    ASSERT_EQ(queue->count(), 1u);
    EXPECT_EQ(queue->at(0)->path(), "/elements/e1");
    EXPECT_EQ(queue->at(0)->body(), R"({"name":"Tree \"x\""})");
    // The answer carries a date but no name, so the element takes the name that was sent.
    queue->answer(0, answerOf(R"({"modified_date":-3})"));
    ASSERT_TRUE(await(std::move(future)).isValid());
    EXPECT_EQ(element->name(), "Tree \"x\"");
    EXPECT_EQ(element->modifiedDate(), -3) << "an element's date is signed";

    // One member of the wrong type fails the whole answer: the name in it is well formed, yet the
    // element keeps the earlier one.
    auto wrongType = element->setName("Other");
    settle();
    queue->answer(1, answerOf(R"({"name":"Other","modified_date":"soon"})"));
    auto result = await(std::move(wrongType));
    EXPECT_EQ(codeOf(result), kErrorLogicalError);
    EXPECT_EQ(messageOf(result), "expected Int64 value for key 'modified_date'");
    EXPECT_EQ(element->name(), "Tree \"x\"");
}

TEST_F(ElementBackEndTest, TagsReachTheServiceAndChangeOnlyWhenItAgrees) {
    auto element = addElement("e1");
    Heard<bool> heard;
    // Four entries become two: blanks are trimmed, the empty text is dropped, and " b" and "b"
    // fall together in the set.
    auto future = element->tags({" b", "a ", "", "b"}, heard.callback());
    settle();
    ASSERT_EQ(queue->count(), 1u);
    EXPECT_EQ(queue->at(0)->body(), R"({"tags":["a","b"]})");
    EXPECT_TRUE(element->tags().empty()) << "not before the service agreed";
    queue->answer(0, answerOf(R"({"id":"e1"})"));
    EXPECT_TRUE(await(std::move(future)).isValid());
    EXPECT_EQ(element->tags(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(heard.awaited().isValid(), true);

    auto refused = element->tags({"c"});
    settle();
    queue->answer(1, failedAnswer(kErrorReadOnly));
    EXPECT_EQ(codeOf(await(std::move(refused))), kErrorReadOnly);
    EXPECT_EQ(element->tags(), (std::set<std::string>{"a", "b"}));

    // An element the service doesn't know has nobody to ask, so the future succeeds without a
    // request and the count stays at the two sent for e1.
    auto local = makeElement("local-1", false);
    EXPECT_TRUE(await(local->tags({"x"})).isValid());
    EXPECT_EQ(local->tags(), std::set<std::string>{"x"}) << "an element only here takes its tags at once";
    EXPECT_EQ(queue->count(), 2u);
}

TEST_F(ElementBackEndTest, CustomDataOfAKnownElementWaitsForTheServiceAndABatchUndoesAFailedEntry) {
    auto element = addElement("e1");
    Heard<bool> heard;
    // Namespace and key are trimmed one by one and then joined with #, giving ns#k. The getter
    // trims as well, so differently padded keys find the same entry.
    auto future = element->setCustomData(" ns ", " k ", 5, heard.callback());
    settle();
    ASSERT_EQ(queue->count(), 1u);
    EXPECT_EQ(queue->at(0)->body(), R"({"custom_data":{"ns#k":5}})");
    EXPECT_FALSE(element->customData("ns", "k").isValid());
    queue->answer(0, answerOf("{}"));
    EXPECT_TRUE(await(std::move(future)).isValid());
    EXPECT_EQ(element->customData(" ns", "k ").value().integerValue(), 5)
        << "read with the keys it was written";
    EXPECT_EQ(heard.awaited().isValid(), true);
    EXPECT_EQ(heard.queue(), kCallbackTaskQueueId);

    // In a batch each setter applies its change at once and its future succeeds before the service
    // has answered. The four requests still wait at indexes 1 to 4, after the one answered above.
    library->batching = true;
    EXPECT_TRUE(await(element->setCustomData("ns", "k", 6)).isValid());
    EXPECT_TRUE(await(element->setCustomData("ns", "new", 7)).isValid());
    EXPECT_TRUE(await(element->tags({"t"})).isValid());
    EXPECT_TRUE(await(element->setName("Batched")).isValid());
    EXPECT_EQ(element->customData("ns", "k").value().integerValue(), 6);
    EXPECT_EQ(element->tags(), std::set<std::string>{"t"});
    EXPECT_EQ(element->name(), "Batched");
    ASSERT_EQ(queue->count(), 5u);
    // Each refusal undoes its own change. The overwritten entry goes back to 5, the entry that did
    // not exist before disappears instead of being left with an empty value, and tags and name
    // return to what they were.
    for (std::size_t i = 1; i < 5; ++i) {
        queue->answer(i, failedAnswer(kErrorChangesDiscarded));
    }
    settle();
    EXPECT_EQ(element->customData("ns", "k").value().integerValue(), 5);
    EXPECT_FALSE(element->customData("ns", "new").isValid());
    EXPECT_TRUE(element->tags().empty());
    EXPECT_EQ(element->name(), "Tree");
}

TEST_F(ElementBackEndTest, AReplacedSetGoesToTheServiceAndComesBackWithItsIds) {
    auto element = addElement("e1");
    auto old = urlRepresentation("r-old", true);
    onMain([&] { element->_attachRepresentation(old, orvexLumoLib::kPrimary); });
    auto primary = urlRepresentation("local-5");

    // Replacing the representation set is refused inside a batch, before anything is queued.
    library->batching = true;
    EXPECT_EQ(codeOf(await(element->representations(primary, {}, {}))), kErrorNotImplemented);
    EXPECT_EQ(queue->count(), 0u);

    library->batching = false;
    auto future = element->representations(primary, {}, {});
    settle();
    ASSERT_EQ(queue->count(), 1u);
    EXPECT_EQ(queue->at(0)->body(), R"({"representations":[{"type":"image/png","custom_data":{},)"
                                    R"("source":{"url":"http://x/a.png"},"relationship":"primary"}]})");
    EXPECT_EQ(element->primaryRepresentation(), old) << "the set changes with the service's answer";
    // The service gives the representation its own id, s9. The object the caller passed in takes
    // that id and becomes the primary, so pointers held to it stay good, and the one it replaced
    // is marked deleted.
    queue->answer(
        0, answerOf(R"({"id":"e1","name":"Tree","type":"image/x","created_date":100,)"
                    R"("modified_date":200,"is_auto_named":false,"representations":[)"
                    R"({"id":"s9","type":"image/png","relationship":"primary","url":"http://x/a.png"}]})"));
    ASSERT_TRUE(await(std::move(future)).isValid());
    EXPECT_EQ(element->primaryRepresentation(), primary);
    EXPECT_EQ(primary->id(), "s9");
    EXPECT_TRUE(old->isMarkedDeleted());
    EXPECT_EQ(element->modifiedDate(), 200);
}

TEST_F(ElementBackEndTest, ABatchedRenameTheServiceRefusedStaysUndoneHoweverBusyTheQueuesAre) {
    auto element = addElement("e1");
    auto group = addGroup("g1", "m");
    library->batching = true;
    struct Case {
        const char* what;
        std::function<orvexLumoLib::ResultFuture<bool>()> rename;
        std::function<std::string()> name;
        const char* previous;
    };
    const Case cases[] = {
        {"element", [&] { return element->setName("New"); }, [&] { return element->name(); }, "Tree"},
        {"group", [&] { return group->setName("New"); }, [&] { return group->name(); }, "Group g1"},
    };
    for (const auto& test : cases) {
        // The background queue is slow to run anything while the batch's answer comes back refused.
        auto release = std::make_shared<testsupport::Signal>();
        // The task holds the background queue until release is set. It shares ownership of the
        // signal, so the signal lives as long as the task needs it.
        sharedData->backgroundQueue.enqueue([release] { release->wait(); });
        // The queue keeps the requests of earlier cases, so this count is also the index of the
        // next one: 0 for the element, 1 for the group.
        const auto sent = queue->count();
        auto future = test.rename();
        onMain([] {});
        ASSERT_EQ(queue->count(), sent + 1) << test.what;
        queue->answer(sent, failedAnswer(kErrorChangesDiscarded));
        // The refusal is dealt with on the main queue while the background queue is still held;
        // only then is it released. Work of the rename that runs late must not put the new name
        // back over the undone one.
        onMain([] {});
        release->set();
        // The future reports that the batched change was accepted here, so it is valid although
        // the service refused the request later.
        EXPECT_TRUE(await(std::move(future)).isValid()) << test.what;
        settle();
        EXPECT_EQ(test.name(), test.previous) << test.what;
    }
}

class RenditionPathTest : public ElementBackEndTest {
protected:
    // The session member is declared below but already made when this body runs. The shared data
    // and the test hold the same session, so tests can script answers and read what was sent.
    // Version 6 is enough for the rendition query; the last test shows that 5 is not.
    RenditionPathTest() {
        sharedData->setHttpSession(
            SharedData::ServiceSession(std::shared_ptr<OrvexMox::HTTPSession>(session)));
        sharedData->apiMinVersion = 6;
    }
    std::shared_ptr<FakeHTTPSession> session = FakeHTTPSession::make();
};

TEST_F(RenditionPathTest, TheQueryNamesTheSizeAndAsksPastTheCacheWhenTold) {
    auto element = addElement("e1");
#ifdef _WIN32
    // The path in the answer has to be absolute for the platform, since a relative one is refused
    // as an unexpected response.
    const std::string file = "C:/renditions/a.png";
#else
    const std::string file = "/tmp/renditions/a.png";
#endif
    // One answer for each of the two queries below, used in order.
    session->script({FakeAnswer::reply(200, R"({"path":")" + file + R"("})"),
                     FakeAnswer::reply(200, R"({"path":")" + file + R"("})")});
    Heard<std::string> heard;
    // Size 0 asks for the full rendition and puts "full" in the URL where another size puts its
    // number. The second argument allows a cached answer; when it is false the request carries the
    // cache-control header.
    auto full = await(element->renditionPath(0, true, heard.callback()));
    ASSERT_TRUE(full.isValid()) << messageOf(full);
    EXPECT_EQ(full.value(), file);
    EXPECT_EQ(heard.awaited().value(), file);
    EXPECT_EQ(heard.queue(), kCallbackTaskQueueId);
    EXPECT_TRUE(await(element->renditionPath(1024, false)).isValid());

    auto sent = session->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].url, "/libraries/lib-1/elements/e1/renditions/full/path");
    EXPECT_FALSE(sent[0].headers.count("cache-control"));
    EXPECT_EQ(sent[1].url, "/libraries/lib-1/elements/e1/renditions/1024/path");
    EXPECT_EQ(sent[1].headers.at("cache-control"), "none");
}

TEST_F(RenditionPathTest, StatusesAndBadAnswersBecomeTheirCodes) {
    auto element = addElement("e1");
    struct Case {
        FakeAnswer answer;
        int32_t code;
    };
    // A 200 is not yet a success: text that isn't JSON is a logical error, while JSON without a
    // path, or with a relative one, counts as an unexpected response. The last case has no HTTP
    // status at all, because the connection itself fails.
    const Case cases[] = {
        {FakeAnswer::reply(404, "{}"), kErrorNoRenditionSource},
        {FakeAnswer::reply(504, "{}"), kErrorNoCachedRendition},
        {FakeAnswer::reply(503, "{}"), kErrorBackEndUnreachable},
        {FakeAnswer::reply(403, R"({"userId":"u1"})"), kErrorNoLibraryAccess},
        {FakeAnswer::reply(500, "{}"), kErrorUnexpectedHTTPResponse},
        {FakeAnswer::reply(200, "not json"), kErrorLogicalError},
        {FakeAnswer::reply(200, "{}"), kErrorUnexpectedHTTPResponse},
        {FakeAnswer::reply(200, R"({"path":"relative/a.png"})"), kErrorUnexpectedHTTPResponse},
        {FakeAnswer::failure(76), kErrorHTTPConnectionError},
    };
    for (const auto& test : cases) {
        session->script({test.answer});
        EXPECT_EQ(codeOf(await(element->renditionPath(64, true))), test.code) << test.answer.status;
    }
}

TEST_F(RenditionPathTest, TheQueryNeedsARecentServiceAndAnElementItKnows) {
    auto element = addElement("e1");
    auto local = makeElement("local-1", false);
    onMain([&] { local->_setParent(library); });
    Heard<std::string> heard;
    // The callback hears the same refusal as the future, so a caller using either one learns of
    // it.
    EXPECT_EQ(codeOf(await(local->renditionPath(0, true, heard.callback()))), kErrorNotOnCloud);
    EXPECT_EQ(codeOf(heard.awaited()), kErrorNotOnCloud);
    sharedData->apiMinVersion = 5;
    EXPECT_EQ(codeOf(await(element->renditionPath(0, true))), kErrorLibraryProcessUpdateRequired);
    // The version is put back so that the deleted mark is the only reason left for the next
    // refusal.
    sharedData->apiMinVersion = 6;
    element->deleted = true;
    EXPECT_EQ(codeOf(await(element->renditionPath(0, true))), kErrorComponentDeleted);
    // All three refusals were decided before a request was made.
    EXPECT_EQ(session->sentCount(), 0u);
}

} // namespace
} // namespace getest
