// Adding, removing, copying and moving elements, and stock elements: the requests, when the tree
// takes the change, and what a refusal leaves.

#include "LibraryFixture.h"
#include "representation/RepresentationImpl.h"

#include <orvexLumoLib/Representation.h>
#include <orvexLumoLib/StockElementData.h>

namespace librarytest {
namespace {

// Changes go through the public interface, and the tests then look at the internals on the main
// queue, where the tree is changed. The library starts with e1 and e2, which is why the sizes
// below are counted from 2.
class LibraryElementChangesTest : public LibraryFixture {
protected:
    orvexLumoLib::Library& lib() { return *library; }

    // Makes a new representation on each call, which matters because one that an element already
    // holds is refused by the next addition. The check inside is an EXPECT, since a gtest ASSERT
    // cannot be used in a function that returns a value.
    static std::shared_ptr<orvexLumoLib::Representation>
    picture(const char* url = "https://example.test/a.png") {
        std::shared_ptr<OrvexMox::Error> error;
        auto made = RepresentationImpl::createFromUrl("image/png", url, false, 0, 0, &error);
        EXPECT_TRUE(made) << (error ? error->description() : "");
        return made;
    }
    // Waits for the result of the addition. Outside a batch that takes an answer from the service,
    // so one must be scripted first. Inside a batch the result comes at once, with nothing sent.
    ValueOrError<std::shared_ptr<orvexLumoLib::Element>> add(const char* name = "New") {
        return await(lib().addElement(name, kGraphic, picture(), {}, {}));
    }
    bool inTree(const std::string& id) {
        return onMain([&] { return library->children.contains(id); });
    }
    // Gives the key the tree files the element under. Inside a batch that is a back-reference such
    // as "$0.id…", while the public id() stays empty until the service has named the element.
    std::string storedId(const std::shared_ptr<orvexLumoLib::Element>& element) {
        return onMain([&] { return element->sharedFromThis()->_storedId(); });
    }
    std::shared_ptr<ElementInternal> held(const std::string& id) {
        return onMain([&] { return library->children.at(id); });
    }
    static std::string unapplied() { return LibraryJson{.created = 0}.text(); }

    // Must stay above library: members are initialized in the order of their declaration, and
    // makeLibrary reads this one.
    LibraryJson state{.elements = {{.id = "e1"}, {.id = "e2"}}};
    std::shared_ptr<LibraryImpl> library = makeLibrary(state);
};

// The answer is held back so that the tree can be looked at while the request is out. The element
// goes in under the id of the answer, as the same object the caller receives.
TEST_F(LibraryElementChangesTest, AnElementEntersTheTreeWithTheServicesIdOnceItAnswers) {
    session->script({FakeAnswer::reply(
                         200, ElementJson{.id = "e9", .name = "New", .representations = kAddedPrimary}.text())
                         .held()});
    auto adding = lib().addElement("  New ", kGraphic, picture(), {}, {});
    ASSERT_TRUE(session->waitForSent(1));
    EXPECT_EQ(onMain([&] { return library->children.size(); }), 2u) << "not in the tree before the answer";
    ASSERT_TRUE(releaseHeld());
    auto added = await(adding);
    ASSERT_TRUE(added.isValid()) << added.error()->description();
    EXPECT_EQ(added.value()->id(), "e9");
    EXPECT_EQ(held("e9"), added.value());
    EXPECT_EQ(requests(), std::vector<std::string>{"POST /libraries/L1/elements"});
    // The name was given with blanks around it and goes out trimmed. Position 0 means that the
    // body begins with this text.
    EXPECT_EQ(std::string(session->sent()[0].data).find(R"({"name":"New")"), 0u);
    settle();
    // The listener hears of changes that come from elsewhere. The caller of an addition learns of
    // it from the result, so no event is sent.
    EXPECT_TRUE(listener->events().empty());
}

// The service made the element but answered no record for the primary sent: the tree holds the element as
// the service has it, and the caller hears that its primary did not become the element's.
TEST_F(LibraryElementChangesTest, AnAnswerWithoutTheRepresentationsSentIsNoSuccess) {
    session->script({FakeAnswer::reply(200, ElementJson{.id = "e9", .name = "New"}.text())});
    auto primary = picture();
    auto added = await(lib().addElement("New", kGraphic, primary, {}, {}));
    EXPECT_EQ(codeOf(added), kErrorUnexpectedHTTPResponse);
    // The primary stays unbound: it gets no id from the service and points to no element, although
    // the element itself exists.
    EXPECT_EQ(primary->id(), "");
    EXPECT_EQ(primary->element(), nullptr);
    EXPECT_TRUE(inTree("e9")) << "the tree matches the service";
}

// The representations are attached on the main queue, after the caller has let go: one that an addition
// still on its way holds already refuses a second addition there, before anything more is sent.
TEST_F(LibraryElementChangesTest, AnAdditionDoesNotTakeARepresentationFromAnotherElement) {
    // One answer is scripted because one POST is expected. It stays held while the other additions
    // are tried, so the representation is claimed by an element that is not in the tree yet.
    session->script(
        {FakeAnswer::reply(200,
                           ElementJson{.id = "e9", .name = "First", .representations = kAddedPrimary}.text())
             .held()});
    auto taken = picture();
    auto first = lib().addElement("First", kGraphic, taken, {}, {});
    ASSERT_TRUE(session->waitForSent(1));
    // The claim is checked in both roles: here the taken representation is offered as the primary,
    // and in the next call as a secondary beside a fresh primary.
    EXPECT_EQ(codeOf(await(lib().addElement("Second", kGraphic, taken, {}, {}))), kErrorNotAChild);
    EXPECT_EQ(codeOf(await(lib().addElement("Third", kGraphic, picture(), {taken}, {}))), kErrorNotAChild);
    ASSERT_TRUE(releaseHeld());
    ASSERT_TRUE(await(first).isValid());
    EXPECT_EQ(requests(), std::vector<std::string>{"POST /libraries/L1/elements"});
    // These are e1, e2 and the first addition. The refused ones left nothing behind.
    EXPECT_EQ(onMain([&] { return library->children.size(); }), 3u);
}

// The caller is never kept waiting for the main queue, whichever of the SDK's queues it calls from.
TEST_F(LibraryElementChangesTest, AnAdditionWaitsForNoQueueWhereverItIsCalledFrom) {
    // Four additions follow, and an id the library already holds would be refused, so the counter
    // gives each answer its own: e9-1, e9-2 and so on. The responder shares ownership of the
    // counter, so it does not depend on this scope.
    auto made = std::make_shared<std::atomic<int>>(0);
    session->setResponder([made](const FakeSent&) {
        return FakeAnswer::reply(
            200, ElementJson{.id = "e9-" + std::to_string(++*made), .representations = kAddedPrimary}.text());
    });
    // With the main queue blocked, an addition that waited for it could not return. The call runs
    // on a separate thread so that the test can put a limit on the wait and does not hang with it.
    auto release = testsupport::holdQueue(sharedData->mainQueue);
    ASSERT_TRUE(release);
    auto calling =
        std::async(std::launch::async, [&] { return lib().addElement("Held", kGraphic, picture(), {}, {}); });
    const auto returned = calling.wait_for(std::chrono::seconds(2));
    // The queue is released before the check. A failed ASSERT leaves the function, and the
    // destructor of a future from std::async waits for its task, which would never end if it were
    // stuck behind the held queue.
    release->set();
    ASSERT_EQ(returned, std::future_status::ready) << "the caller waited for the busy main queue";
    EXPECT_TRUE(await(calling.get()).isValid());

    for (const EnhancedTaskQueue* queue :
         {&sharedData->mainQueue, &sharedData->callbackQueue, &sharedData->backgroundQueue}) {
        SCOPED_TRACE(queue->id);
        // The promise carries the future of the addition out of the queued task. It is awaited
        // here and not inside the task, where waiting would block the very queue that the addition
        // may need in order to finish.
        std::promise<std::future<ValueOrError<std::shared_ptr<orvexLumoLib::Element>>>> started;
        auto handed = started.get_future();
        ASSERT_TRUE(queue->enqueue(
            [&] { started.set_value(lib().addElement("Queued", kGraphic, picture(), {}, {})); }));
        // The limit turns a call that blocks its own queue into a failure of this check and not
        // into a test that never ends.
        ASSERT_EQ(handed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        auto added = await(handed.get());
        EXPECT_TRUE(added.isValid()) << codeOf(added);
    }
}

// The library holds no element list at first. The addition puts n1 into the tree, and if that
// alone made the list count as loaded, elements() would answer 1 without asking. It must still
// fetch the list, and merge n1 with the one it holds, giving 2.
TEST_F(LibraryElementChangesTest, AddingDoesNotMakeAListThatWasNeverLoadedLookLoaded) {
    auto fresh = makeLibrary({.id = "L2"});
    session->setResponder([](const FakeSent& sent) {
        if (sent.method == "POST") {
            return FakeAnswer::reply(200, ElementJson{.id = "n1", .representations = kAddedPrimary}.text());
        }
        return FakeAnswer::reply(200, elementList({{.id = "old"}, {.id = "n1"}}));
    });
    orvexLumoLib::Library& target = *fresh;
    ASSERT_TRUE(await(target.addElement("New", kGraphic, picture(), {}, {})).isValid());
    auto listed = await(target.elements({}));
    ASSERT_TRUE(listed.isValid());
    EXPECT_EQ(listed.value().size(), 2u) << "the list is loaded, with the element that was there before";
}

// In a batch an element is usable before the service knows it. It enters the tree under its
// back-reference and is filed anew under the real id when the batch is answered, while the caller
// keeps the same object throughout.
TEST_F(LibraryElementChangesTest, InsideABatchElementsTakeBackReferencesAndTheServicesIdsAtTheEnd) {
    LibraryJson after = state;
    after.elements.push_back({.id = "n1"});
    after.elements.push_back({.id = "n2"});
    session->setResponder([&](const FakeSent&) {
        // Two creation records come in the order of the additions, then the library record. That
        // last one lists e1, e2, n1 and n2, which is the state after the batch.
        return FakeAnswer::reply(200, "[" + ElementJson{.id = "n1", .representations = kAddedPrimary}.text() +
                                          "," +
                                          ElementJson{.id = "n2", .representations = kAddedPrimary}.text() +
                                          "," + after.text() + "]");
    });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto first = add();
    auto second = add();
    ASSERT_TRUE(first.isValid() && second.isValid());
    // Taken before the end, because the stored id changes there. The old key is needed afterwards
    // to show that the tree no longer uses it.
    const std::string firstId = storedId(first.value());
    EXPECT_TRUE(firstId.starts_with("$0.id")) << firstId;
    EXPECT_TRUE(storedId(second.value()).starts_with("$1.id"));
    EXPECT_TRUE(inTree(firstId));
    EXPECT_TRUE(inTree(storedId(second.value())));
    EXPECT_EQ(first.value()->id(), "") << "the service does not know it yet";
    settle();
    EXPECT_TRUE(requests().empty());
    ASSERT_TRUE(await(lib().endChanges()).isValid());
    // The entry moves and is not doubled: the back-reference is gone, and n1 leads to the object
    // the caller has had since the addition.
    EXPECT_FALSE(inTree(firstId));
    EXPECT_EQ(held("n1"), first.value());
    EXPECT_EQ(second.value()->id(), "n2");
}

// A service fault: two creations answered with one id. The first caller keeps its element; the
// second hears so, whether the creations went one by one or in one batch.
TEST_F(LibraryElementChangesTest, ACreationAnsweredWithAnIdAnotherElementHoldsFailsAndTheFirstStays) {
    // A single POST is answered with the name found in its body, so both creations get n1 under
    // their own names. The PATCH is answered with both records at once, again with n1 twice,
    // followed by the closing record.
    session->setResponder([](const FakeSent& sent) {
        const std::string name = sent.method == "PATCH"                         ? "Second"
                                 : sent.data.find("First") != std::string::npos ? "First"
                                                                                : "Second";
        const std::string record =
            ElementJson{.id = "n1", .name = name, .representations = kAddedPrimary}.text();
        if (sent.method != "PATCH") {
            return FakeAnswer::reply(200, record);
        }
        return FakeAnswer::reply(
            200, "[" + ElementJson{.id = "n1", .name = "First", .representations = kAddedPrimary}.text() +
                     "," + record + "," + LibraryJson{.id = "L3"}.text() + "]");
    });
    for (const bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch ? "in one batch" : "one by one");
        // Each round has a library of its own, so n1 is free when the first creation is answered
        // and the clash comes from the second.
        auto fresh = makeLibrary({.id = inBatch ? "L3" : "L2"});
        orvexLumoLib::Library& into = *fresh;
        if (inBatch) {
            ASSERT_EQ(into.beginChanges(), nullptr);
        }
        auto first = await(into.addElement("First", kGraphic, picture(), {}, {}));
        auto second =
            await(into.addElement("Second", kGraphic, picture("https://example.test/b.png"), {}, {}));
        // Starts as a success and is replaced in the batch round alone, where the outcome of the
        // service is known at the end.
        ValueOrError<bool> ended(true);
        if (inBatch) {
            ended = await(into.endChanges());
        }
        ASSERT_TRUE(first.isValid());
        // One by one, the second addition itself fails. In a batch both additions have already
        // succeeded locally, so the end is the first place where the fault can be told.
        const auto refusal = inBatch ? ended.error() : second.error();
        ASSERT_TRUE(refusal) << "the second caller hears of the fault";
        EXPECT_EQ(refusal->code(), kErrorUnexpectedHTTPResponse);
        EXPECT_EQ(refusal->description(), "The service answered a new element with the id of another");
        settle();
        const auto kept = onMain([&] { return fresh->children.at("n1"); });
        EXPECT_EQ(kept, first.value()->sharedFromThis()) << "the first caller keeps its element";
        // The record of the second creation must not be written over the element that holds the
        // id, or the first caller would find its element renamed.
        EXPECT_EQ(first.value()->name(), "First");
        EXPECT_EQ(onMain([&] { return fresh->children.size(); }), 1u);
    }
}

// A refusal and a discard both take the element out again, but differ in who is told. The listener
// hears of the refusal, as the caller had already been given a working element. A discard is the
// caller's own wish and stays silent.
TEST_F(LibraryElementChangesTest, AnElementOfARefusedOrDiscardedBatchLeavesTheTree) {
    // The first answer is for the PATCH: a refusal for the creation, then the library as it was.
    // The second is for the read that follows the discard.
    session->script({FakeAnswer::reply(200, R"([{"error":"too big","status":413},)" + state.text() + "]"),
                     FakeAnswer::reply(200, state.text())});
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto refused = add();
    ASSERT_TRUE(refused.isValid());
    const std::string refusedId = storedId(refused.value());
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorUnexpectedHTTPResponse) << "the batch says so";
    EXPECT_FALSE(inTree(refusedId));
    EXPECT_TRUE(refused.value()->isDeleted());
    settle();
    // The event names the back-reference, since the service never gave this element an id. That is
    // why the stored id was saved before the end.
    EXPECT_EQ(listener->events(), std::vector<std::string>{"elementRemoved " + refusedId});
    listener->clear();

    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto discarded = add();
    ASSERT_TRUE(discarded.isValid());
    ASSERT_TRUE(await(lib().discardChanges()).isValid());
    EXPECT_FALSE(inTree(storedId(discarded.value())));
    settle();
    EXPECT_TRUE(listener->events().empty()) << "a discard tells nobody";
}

// The answer has a name but no id, so the element cannot be filed and the tree stays at 2. A name
// of blanks is empty once trimmed, and a missing primary is refused with a message of its own.
TEST_F(LibraryElementChangesTest, AnAddIsCheckedAndAnUnreadableAnswerKeepsTheElementOut) {
    session->script({FakeAnswer::reply(200, R"({"name":"no id"})")});
    EXPECT_EQ(codeOf(add()), kErrorJsonParseFailed);
    EXPECT_EQ(onMain([&] { return library->children.size(); }), 2u);
    auto blank = add(" ");
    EXPECT_EQ(blank.error()->description(), "name can't be empty");
    EXPECT_EQ(await(lib().addElement("X", kGraphic, nullptr, {}, {})).error()->description(),
              "Invalid representation");
    library->readOnly = true;
    // The first addition has already sent a POST, so the read-only case is compared with the count
    // at this point and not with zero.
    const auto sentBefore = session->sentCount();
    EXPECT_EQ(codeOf(add()), kErrorReadOnly);
    settle();
    EXPECT_EQ(session->sentCount(), sentBefore);
}

// --- Removing
// ------------------------------------------------------------------------------------------------

TEST_F(LibraryElementChangesTest, ARemovedElementLeavesOnceTheServiceAgreed) {
    // The first answer is held to show the time between request and answer: the element is marked
    // as deleted at once, and the mark is what refuses a second removal. The request list at the
    // end confirms that no second DELETE for e1 went out.
    session->script({FakeAnswer::reply(200, "{}").held(), FakeAnswer::reply(200, "{}")});
    auto e1 = held("e1");
    auto removing = lib().removeElement(e1, false);
    ASSERT_TRUE(session->waitForSent(1));
    EXPECT_TRUE(e1->isDeleted());
    EXPECT_EQ(codeOf(await(lib().removeElement(e1, false))), kErrorComponentDeleted) << "already on its way";
    ASSERT_TRUE(releaseHeld());
    auto removed = await(removing);
    ASSERT_TRUE(removed.isValid());
    EXPECT_TRUE(removed.value()) << "success answers true";
    EXPECT_FALSE(inTree("e1"));
    // After the answer the element is cut off from its library. The caller's pointer stays valid,
    // but the element belongs nowhere.
    EXPECT_EQ(e1->library(), nullptr);
    // Asking for an id that is not there is a success with a null element, not an error.
    EXPECT_EQ(await(lib().element("e1")).value(), nullptr);
    ASSERT_TRUE(await(lib().removeElement(held("e2"), true)).isValid());
    EXPECT_EQ(requests(), (std::vector<std::string>{"DELETE /libraries/L1/elements/e1",
                                                    "DELETE /libraries/L1/elements/e2?permanent=true"}));
}

// The mark set when the removal began has to be taken back on a refusal. Otherwise the element
// would count as deleted while the service still has it, and the second attempt below would be
// turned away.
TEST_F(LibraryElementChangesTest, ARefusedRemovalLeavesTheElementAsItWas) {
    session->script({FakeAnswer::reply(404, "{}")});
    auto e1 = held("e1");
    EXPECT_EQ(codeOf(await(lib().removeElement(e1, false))), kErrorUnexpectedHTTPResponse);
    EXPECT_FALSE(e1->isDeleted());
    EXPECT_EQ(await(lib().count({})).value(), 2u);
    session->script({FakeAnswer::reply(200, "{}")});
    EXPECT_TRUE(await(lib().removeElement(e1, false)).isValid()) << "it can be removed again";
}

// In a batch a removal takes the element out of the tree at once and is put right by the answer.
// Entry 0 accepts e1, which stays out, and entry 1 refuses e2, which returns unmarked. Neither is
// announced.
TEST_F(LibraryElementChangesTest, InsideABatchARemovedElementComesBackOnlyWhenRefused) {
    session->script({FakeAnswer::reply(200, R"([{},{"error":"locked","status":409},)" +
                                                LibraryJson{.elements = {{.id = "e2"}}}.text() + "]")});
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto e1 = held("e1");
    auto e2 = held("e2");
    ASSERT_TRUE(await(lib().removeElement(e1, false)).isValid());
    ASSERT_TRUE(await(lib().removeElement(e2, false)).isValid());
    EXPECT_FALSE(inTree("e1"));
    EXPECT_FALSE(inTree("e2"));
    // Both removals had already reported success, so the refusal of e2 reaches the caller through
    // the end.
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorUnexpectedHTTPResponse);
    settle();
    EXPECT_FALSE(inTree("e1"));
    EXPECT_TRUE(inTree("e2"));
    EXPECT_FALSE(e2->isDeleted());
    EXPECT_TRUE(listener->events().empty());
}

// The refusals come from local checks: an element of another library is not a child, null is an
// invalid argument, and a read-only library refuses even its own element. None of them costs a
// request.
TEST_F(LibraryElementChangesTest, ARemovalIsCheckedFirst) {
    auto other = makeLibrary({.id = "L2", .elements = {{.id = "x"}}});
    auto foreign = onMain([&] { return other->children.at("x"); });
    EXPECT_EQ(codeOf(await(lib().removeElement(foreign, false))), kErrorNotAChild);
    EXPECT_EQ(codeOf(await(lib().removeElement(nullptr, false))), kErrorInvalidArgument);
    library->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().removeElement(held("e1"), false))), kErrorReadOnly);
    settle();
    EXPECT_TRUE(requests().empty());
}

// --- Copying and moving ------------------------------------------------------------------------------------

TEST_F(LibraryElementChangesTest, CopiesAndMovesNameTheSourceAndEnterTheTargetWithTheAnswer) {
    auto source = makeLibrary({.id = "S1", .elements = {{.id = "s1"}, {.id = "s2"}}});
    auto s1 = onMain([&] { return source->children.at("s1"); });
    auto s2 = onMain([&] { return source->children.at("s2"); });
    // The moved elements keep no id a copy took.
    session->setResponder([](const FakeSent& sent) {
        // The two kinds of request differ in the key that opens the body: "self" for a move,
        // "source" for a copy. Giving moved elements m1 and m2 keeps them clear of c1 and c2,
        // which the target holds by then.
        const std::string prefix = sent.data.starts_with(R"({"self")") ? "m" : "c";
        return FakeAnswer::reply(200, R"({"elements":[)" + ElementJson{.id = prefix + "1"}.text() + "," +
                                          ElementJson{.id = prefix + "2"}.text() + "]}");
    });
    // The elements are named in reverse to show that the body keeps the caller's order and not the
    // order of the source. A copy leaves the originals untouched.
    auto copied = await(lib().copyElements({s2, s1}));
    ASSERT_TRUE(copied.isValid()) << copied.error()->description();
    ASSERT_EQ(copied.value().size(), 2u);
    EXPECT_EQ(copied.value()[0]->id(), "c1");
    EXPECT_TRUE(inTree("c2"));
    EXPECT_FALSE(s1->isDeleted());
    EXPECT_EQ(session->sent()[0].url, "/libraries/L1/elements");
    EXPECT_EQ(session->sent()[0].data, R"({"source":{"id":"S1","elements":["s2","s1"]}})");

    auto moved = await(lib().moveElements({s1, s2}));
    ASSERT_TRUE(moved.isValid());
    EXPECT_EQ(session->sent()[1].data, R"({"self":{"id":"S1","elements":["s1","s2"]}})");
    // A move also ends the originals: they are marked as deleted and leave the source, while the
    // caller receives new elements in the target.
    EXPECT_TRUE(s1->isDeleted());
    EXPECT_TRUE(onMain([&] { return source->children.empty(); }));
    settle();
    EXPECT_TRUE(listener->events().empty());
}

TEST_F(LibraryElementChangesTest, CopiesAndMovesAreCheckedBeforeAnythingIsSent) {
    auto source = makeLibrary({.id = "S1", .elements = {{.id = "s1"}}});
    auto s1 = onMain([&] { return source->children.at("s1"); });
    // An element put into the source by hand and never created on the service. It passes as a
    // child, but the service could not find it by its id, so a copy is refused with an error of
    // its own.
    auto local = factoryCreateElement(sharedData, "local-1", "L", kGraphic, 1, 1, false, true);
    onMain([&] { source->_addOrUpdateChild(local, false); });
    EXPECT_EQ(codeOf(await(lib().copyElements({}))), kErrorInvalidArgument);
    EXPECT_EQ(codeOf(await(lib().copyElements({s1, nullptr}))), kErrorInvalidArgument);
    // One request names a single source library, so elements of two libraries cannot share a call.
    EXPECT_EQ(codeOf(await(lib().copyElements({s1, held("e1")}))), kErrorNotAChild);
    EXPECT_EQ(codeOf(await(lib().copyElements({local}))), kErrorNotOnCloud);
    EXPECT_EQ(codeOf(await(lib().moveElements({held("e1")}))), kErrorInvalidArgument)
        << "into its own library";
    source->readOnly = true;
    // A move takes elements away from the source, so the source must be writable, not just the
    // target.
    EXPECT_EQ(codeOf(await(lib().moveElements({s1}))), kErrorReadOnly);
    ASSERT_EQ(lib().beginChanges(), nullptr);
    EXPECT_EQ(codeOf(await(lib().copyElements({s1}))), kErrorLogicalError) << "never inside a batch";
    // This answers the read that the discard makes. The record cannot be applied and the result is
    // ignored: what counts is that this read is the one request of the whole test, so the refused
    // calls sent nothing.
    session->setResponder(
        [](const FakeSent&) { return FakeAnswer::reply(200, LibraryJson{.created = 0}.text()); });
    await(lib().discardChanges());
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /libraries/L1"});
}

// A copy or move answered with an id that an element of the target holds, or with one id for two
// copies (a service fault), hands no caller an element it already had: the call fails with a clear
// error and the target's elements stay as they were.
TEST_F(LibraryElementChangesTest, ACopyAnsweredWithAnIdTheTargetHoldsFails) {
    auto source =
        makeLibrary({.id = "S1", .elements = {{.id = "s1", .name = "One"}, {.id = "s2", .name = "Two"}}});
    auto s1 = onMain([&] { return source->children.at("s1"); });
    auto s2 = onMain([&] { return source->children.at("s2"); });
    // The pointer and the name are saved up front, to tell an untouched element from one that was
    // replaced or overwritten under the same id.
    const auto e1 = held("e1");
    const std::string e1Name = e1->name();
    const struct {
        const char* what;
        std::string answer;
    } cases[] = {
        {"an id the target holds",
         ElementJson{.id = "e1", .name = "One"}.text() + "," + ElementJson{.id = "c2", .name = "Two"}.text()},
        {"one id for both copies",
         ElementJson{.id = "c1", .name = "One"}.text() + "," + ElementJson{.id = "c1", .name = "Two"}.text()},
    };
    // All four rounds run on the same two libraries. Each must leave them as they were, or the
    // next would start from a different state.
    for (const bool move : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(move ? "move: " : "copy: ") + c.what);
            session->setResponder([&](const FakeSent&) {
                return FakeAnswer::reply(200, R"({"elements":[)" + c.answer + "]}");
            });
            auto result = move ? await(lib().moveElements({s1, s2})) : await(lib().copyElements({s1, s2}));
            EXPECT_EQ(codeOf(result), kErrorUnexpectedHTTPResponse);
            settle();
            EXPECT_EQ(held("e1"), e1);
            EXPECT_EQ(e1->name(), e1Name) << "the held element is not renamed";
            EXPECT_FALSE(inTree("c1"));
            EXPECT_EQ(onMain([&] { return library->children.size(); }), 2u) << "e1 and e2";
            // A failed move must not remove the originals, or the elements would be lost from both
            // libraries on this side.
            EXPECT_FALSE(s1->isDeleted());
        }
    }
    EXPECT_TRUE(listener->events().empty());
}

// Copying within one library is allowed, unlike moving. An answer without the elements field
// cannot be read and fails, whereas an empty list is a valid answer and gives an empty result.
TEST_F(LibraryElementChangesTest, ACopyAnswerWithoutElementsChangesNothing) {
    session->setResponder([](const FakeSent&) { return FakeAnswer::reply(200, R"({"other":[]})"); });
    auto result = await(lib().copyElements({held("e1")}));
    ASSERT_EQ(codeOf(result), kErrorJsonParseFailed);
    EXPECT_EQ(result.error()->description(), "expected top json field to be 'elements'");
    session->setResponder([](const FakeSent&) { return FakeAnswer::reply(200, R"({"elements":[]})"); });
    auto empty = await(lib().copyElements({held("e1")}));
    EXPECT_TRUE(empty.isValid() && empty.value().empty());
}

// --- Stock elements
// -----------------------------------------------------------------------------------------

TEST_F(LibraryElementChangesTest, AStockElementCarriesItsTrackingDataOnItsRemoteRepresentations) {
    std::string sentBody;
    // An addition fails when its representations are missing from the answer, so the records are
    // built from the ones just sent. The id takes the length of the body: the two additions below
    // send different bodies, and an id used twice would be refused.
    session->setResponder([&](const FakeSent& sent) {
        sentBody = sent.data;
        return FakeAnswer::reply(200, ElementJson{.id = "st" + std::to_string(sentBody.size()),
                                                  .type = kAudio,
                                                  .representations = recordsOfSentRepresentations(sent.data)}
                                          .text());
    });
    orvexLumoLib::AudioStockElementTrackingData tracking(42, "stock-7", "");
    tracking.artist = "Band";
    orvexLumoLib::AudioStockElementMetadata metadata;
    metadata.duration = 120;
    // Metadata of the plain base type, given for the second representation so that the test can
    // show what happens when no kind is known.
    orvexLumoLib::StockElementMetadata none;
    const orvexLumoLib::StockRepresentationData licensed("audio/wav", "https://example.test/licensed.wav", 0,
                                                         0, 0);
    const orvexLumoLib::StockRepresentationData asset("audio/mpeg", "https://example.test/asset.mp3", 0, 0,
                                                      0);
    const orvexLumoLib::StockRepresentationData local("audio/mpeg", "/tmp/track.mp3", 0, 0, 0);
    // The licence value 1 comes out as "Extended" with the state "purchased". The three sources
    // become the primary, a rendition and the local file, in that order.
    auto made = await(library->addStockAudioElementThreeReps("Track", kAudio, 1, licensed, asset, local,
                                                             tracking, metadata, none, {}));
    ASSERT_TRUE(made.isValid()) << made.error()->description();
    // Parsed before the next addition, whose request overwrites sentBody.
    const auto body = parsedBody(sentBody);
    const auto reps = body["representations"].GetArray();
    ASSERT_EQ(reps.Size(), 3u);
    EXPECT_EQ(std::string(reps[0]["relationship"].GetString()), "primary");
    EXPECT_EQ(std::string(reps[0]["source"]["url"].GetString()), "https://example.test/licensed.wav");
    // Tracking and media metadata are written for each representation separately. The licensed one
    // gets both, and the rendition gets the tracking data alone because its metadata was of no
    // kind.
    const auto& trackingJson = reps[0]["custom_data"]["orvexstock#trackingdata"];
    EXPECT_EQ(std::string(trackingJson["license"].GetString()), "Extended");
    EXPECT_EQ(std::string(trackingJson["state"].GetString()), "purchased");
    EXPECT_FALSE(trackingJson.HasMember("method")) << "no search query";
    EXPECT_TRUE(reps[0]["custom_data"].HasMember("audio#data"));
    EXPECT_FALSE(reps[1]["custom_data"].HasMember("audio#data")) << "metadata of no kind is not stored";
    EXPECT_EQ(std::string(reps[1]["relationship"].GetString()), "rendition");
    EXPECT_TRUE(reps[1]["custom_data"].HasMember("orvexstock#trackingdata"));
    // The local file may have no custom_data at all. The first test guards the second, as
    // RapidJSON does not allow indexing a member that is not there.
    EXPECT_FALSE(reps[2].HasMember("custom_data") &&
                 reps[2]["custom_data"].HasMember("orvexstock#trackingdata"))
        << "the local file is never labelled";

    // This form takes no licence, so its remote representation comes first and its tracking data
    // has neither a license nor a state.
    auto two =
        await(library->addStockAudioElementTwoReps("Track", kAudio, asset, local, tracking, metadata, {}));
    ASSERT_TRUE(two.isValid());
    const auto twoBody = parsedBody(sentBody);
    const auto& unlicensed = twoBody["representations"][0]["custom_data"]["orvexstock#trackingdata"];
    EXPECT_FALSE(unlicensed.HasMember("license"));
    EXPECT_FALSE(unlicensed.HasMember("state"));
}

// A remote source must be something the service itself can fetch. A file URL is refused both in
// the place of the licensed source and in that of the asset, while a path on this machine has its
// own place as the last source.
TEST_F(LibraryElementChangesTest, StockSourcesAreCheckedBeforeAnythingIsMade) {
    orvexLumoLib::StockElementTrackingData tracking(42, "stock-7", "query");
    orvexLumoLib::StockElementMetadata none;
    const orvexLumoLib::StockRepresentationData web("audio/mpeg", "https://example.test/a.mp3", 0, 0, 0);
    const orvexLumoLib::StockRepresentationData local("audio/mpeg", "/tmp/a.mp3", 0, 0, 0);
    const orvexLumoLib::StockRepresentationData file("audio/mpeg", "file:///etc/passwd", 0, 0, 0);
    auto noLicence =
        library->addStockAudioElementThreeReps("T", kAudio, 2, file, web, local, tracking, none, none, {});
    // A wait of zero seconds shows that the refusal is complete when the call returns, with no
    // detour through a queue.
    ASSERT_EQ(noLicence.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(codeOf(noLicence.get()), kErrorInvalidArgument);
    EXPECT_EQ(codeOf(await(library->addStockAudioElementThreeReps("T", kAudio, 0, file, web, local, tracking,
                                                                  none, none, {}))),
              kErrorInvalidArgument)
        << "the service would fetch a file of this machine";
    EXPECT_EQ(
        codeOf(await(library->addStockAudioElementTwoReps("T", kAudio, file, local, tracking, none, {}))),
        kErrorInvalidArgument);
    // The sources of the next call are acceptable, so it is the read-only state that refuses it.
    library->readOnly = true;
    EXPECT_EQ(
        codeOf(await(library->addStockAudioElementTwoReps("T", kAudio, web, local, tracking, none, {}))),
        kErrorReadOnly);
    settle();
    EXPECT_TRUE(requests().empty());
}

} // namespace
} // namespace librarytest
