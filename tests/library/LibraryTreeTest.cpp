// The tree's maintenance, the listeners' jobs, the paths and bodies of the library's requests, and the
// library's re-reading of itself.

#include "LibraryFixture.h"
#include "element/NodeRequests.h"
#include "http/HTTPRequestData.h"
#include "http/HTTPRequestQueue.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/MoxErrorUtilities.h>
#include <stdexcept>

namespace librarytest {
namespace {

// Changes to the tree run inside onMain, and the recorded events are read after settle or
// followedThrough, because announcements reach the listeners in jobs of their own.
class LibraryTreeTest : public LibraryFixture {
protected:
    // Video and audio are the host's element types here, so an image element is outside them and
    // its announcement is dropped.
    LibraryTreeTest()
        : LibraryFixture({orvexLumoLib::kElementType_Video, kAudio}) {}

    // Makes an element with exactly one representation, keyed by its own id: "e1" holds "e1-r".
    // Two calls with the same id give two separate objects, which is what an update of a held
    // element needs.
    std::shared_ptr<ElementInternal> element(const std::string& id, const std::string& type = kAudio,
                                             int64_t modified = 10) {
        auto made = factoryCreateElement(sharedData, id, "E", type, 1, modified, false, false);
        auto representation =
            std::make_shared<RepresentationImpl>(sharedData, id + "-r", "image/png", "", "", false, false,
                                                 false, 0, 0, orvexLumoLib::kPrimary, false);
        made->children.emplace(id + "-r", representation);
        return made;
    }
    std::shared_ptr<GroupInternal> group(const std::string& id, const std::string& parent = "") {
        return factoryCreateGroup(sharedData, id, id, "m", "$default", 1, 1, false, false, parent);
    }
    // Sends one more request on the library's queue and waits for its answer: the queue starts it
    // only once the jobs that the answers before it posted have run.
    void followedThrough() {
        // The handler captures this local by reference, so the wait below has to come before the
        // function returns.
        testsupport::Signal answered;
        onMain([&] {
            library->_requestQueue()->addRequest(
                HTTPRequestData::makeGet("elements", [&](RapidJsonOrError) { answered.set(); }), true);
        });
        // A failed ASSERT leaves this helper alone; the calling test still goes on to its own
        // expectations.
        ASSERT_TRUE(answered.wait());
        settle();
    }
    // Looks at the first representation, so the element needs at least one, and it must be a
    // RepresentationImpl as the cast is unchecked. Elements made by element() meet both
    // conditions.
    static bool representationDeleted(const ElementInternal& element) {
        return static_cast<RepresentationImpl&>(*element.children.begin()->second).isMarkedDeleted_();
    }

    // Initialised after the base fixture's constructor, so makeLibrary can use what that has set
    // up.
    std::shared_ptr<LibraryImpl> library = makeLibrary();
};

TEST_F(LibraryTreeTest, AnElementOfAKnownIdUpdatesTheHeldOneWhichComesBackAlive) {
    onMain([&] {
        // The library takes over this date because it is newer than its own; the later update with
        // date 5 must then leave 1800000000 in place.
        auto held = element("e1", kAudio, 1800000000);
        library->_addOrUpdateChild(held, false);
        EXPECT_EQ(library->modifiedDate(), 1800000000);
        // Set by hand, so that the update has a deleted state to clear.
        held->deletedAtBackEnd = true;
        auto again = element("e1", kAudio, 5);
        // The returned pointer is the object already held, not the one passed in, so pointers that
        // others keep to the element stay current.
        EXPECT_EQ(library->_addOrUpdateChild(again, false), held);
        EXPECT_EQ(library->children.at("e1"), held);
        EXPECT_FALSE(held->_isDeleted()) << "the element the tree keeps is the live one";
        EXPECT_EQ(library->modifiedDate(), 1800000000) << "an older element does not take the date back";
        EXPECT_EQ(held->_parent(), library);
    });
    EXPECT_FALSE(library->childrenLoaded) << "an added element does not make the list loaded";
}

TEST_F(LibraryTreeTest, RemovedElementsAreMarkedDetachedAndAnnouncedUnlessRemovedForGood) {
    onMain([&] {
        library->_addOrUpdateChildren({element("e1"), element("e2"), element("e3")}, false);
        // Own references are taken before the removal, since the tree lets go of the elements and
        // their flags are checked afterwards.
        auto e1 = library->children.at("e1");
        auto e2 = library->children.at("e2");
        // An id the library does not hold is passed over, and "e1" is still removed. Removal for
        // good sets deletedAtBackEnd, reaches down to the representation and remembers the id in
        // deletedChildIds.
        library->_removeChildrenWithIds({"e1", "missing"}, true, true);
        EXPECT_TRUE(e1->deletedAtBackEnd);
        EXPECT_TRUE(representationDeleted(*e1));
        EXPECT_EQ(e1->_parent(), nullptr);
        EXPECT_TRUE(library->deletedChildIds.contains("e1"));
        // With the first flag false the removal is an ordinary one: the element gets deleted
        // instead, its id is not remembered, and the listeners are told.
        library->_removeChildrenWithIds({"e2"}, false, true);
        EXPECT_TRUE(e2->deleted);
        EXPECT_FALSE(library->deletedChildIds.contains("e2"));
        library->_removeElementsWithIds({"e3"}, false, true);
        EXPECT_TRUE(library->children.empty());
    });
    settle();
    // "e1" was removed for good and is therefore absent here, although it left the tree first.
    EXPECT_EQ(listener->events(), (std::vector<std::string>{"elementRemoved e2", "elementRemoved e3"}));
}

TEST_F(LibraryTreeTest, RemovingAGroupWithoutItsContentsLeavesItsElementsAndChildGroups) {
    onMain([&] {
        auto parent = group("g1");
        library->_addOrUpdateGroup(parent, false);
        library->_addOrUpdateGroup(group("g2", "g1"), false);
        library->_addOrUpdateChildren({element("e1"), element("e2")}, false);
        // Puts e1 into g1, so that the removal of the group has a membership to clear.
        library->children.at("e1")->groupOrders.setOrder(parent, "n");
        library->_removeGroupsFromTree({parent}, false, false, true);
        EXPECT_TRUE(parent->deleted);
        EXPECT_EQ(parent->_library(), nullptr);
        // g2 names g1 as its parent, yet stays in the map when g1 goes.
        EXPECT_TRUE(library->groupMap.contains("g2"));
        EXPECT_TRUE(library->children.contains("e1"));
        // The element itself stays, but its entry for the removed group must go, or it would still
        // point to a group outside the tree.
        EXPECT_TRUE(library->children.at("e1")->groupOrders.empty());

        auto other = group("g3");
        library->_addOrUpdateGroup(other, false);
        library->children.at("e2")->groupOrders.setOrder(other, "n");
        // The same call with the first two flags set takes the contents along: e2 leaves with g3,
        // and neither is announced.
        library->_removeGroupsFromTree({other}, true, true, true);
        EXPECT_FALSE(library->children.contains("e2"));
        EXPECT_TRUE(other->deletedAtBackEnd);
    });
    settle();
    EXPECT_EQ(listener->events(), std::vector<std::string>{"groupRemoved g1"})
        << "what is removed for good is not announced";
}

TEST_F(LibraryTreeTest, AddingAGroupLeavesTheDeletedStateOfTheLibraryAlone) {
    onMain([&] {
        library->_addOrUpdateChild(element("e1"), false);
        // Marks the library and e1 before the group comes in, so a group addition that revived the
        // tree would show in both checks below.
        library->_markTreeDeletedAtBackEnd(true);
        library->_addOrUpdateGroup(group("g1"), false);
    });
    EXPECT_TRUE(library->isDeleted());
    EXPECT_TRUE(onMain([&] { return library->children.at("e1")->_isDeleted(); }));
}

TEST_F(LibraryTreeTest, MarkingTheTreeSetsOneDeletedFlagOfARepresentationAndClearsTheOther) {
    onMain([&] {
        library->_addOrUpdateChild(element("e1"), false);
        // The reference stays valid through the markings because the element in the tree keeps
        // owning the representation.
        const auto& representation =
            static_cast<RepresentationImpl&>(*library->children.at("e1")->children.begin()->second);
        // Each marking after the other: the representation keeps only the flag of the last one.
        library->_markTreeDeleted(true);
        // The marking before this one set deleted, so finding it false now shows that it was
        // cleared, not that it was never set.
        library->_markTreeDeletedAtBackEnd(true);
        EXPECT_FALSE(representation.deleted);
        EXPECT_TRUE(representation.deletedAtBackEnd);
        library->_markTreeDeleted(true);
        EXPECT_TRUE(representation.deleted);
        EXPECT_FALSE(representation.deletedAtBackEnd);
    });
}

// Neither object was in the tree before, so putting back also has to set the link to the library,
// not just the map entry.
TEST_F(LibraryTreeTest, AGroupOrElementPutBackIsInTheTreeAgain) {
    onMain([&] {
        auto g = group("g1");
        auto e = element("e1");
        EXPECT_TRUE(library->_reinsertGroup(g));
        EXPECT_TRUE(library->_reinsertElement(e));
        EXPECT_EQ(library->_group("g1"), g);
        EXPECT_EQ(g->_library(), library);
        EXPECT_EQ(e->_parent(), library);
    });
}

// --- Listeners --------------------------------------------------------------------------------------------

class ThrowingListener : public RecordingListener {
public:
    // Throws in place of recording, so this listener's list lacks the group event while the later
    // ones still arrive.
    void groupAdded(const std::shared_ptr<const orvexLumoLib::Group>&) override {
        throw std::runtime_error("no");
    }
};

TEST_F(LibraryTreeTest, EveryListenerHearsInItsOwnJobAndTypesOutsideTheHostsAreNotAnnounced) {
    auto second = std::make_shared<RecordingListener>();
    auto throwing = std::make_shared<ThrowingListener>();
    onMain([&] {
        // These two join the listener that the fixture already has, so three of them hear the same
        // announcements.
        insertChangeListener(sharedData->listeners, second);
        insertChangeListener(sharedData->listeners, throwing);
        auto g = group("g1");
        // Adding with false does not announce the group; the single "groupAdded g1" expected below
        // comes from the explicit notification that follows.
        library->_addOrUpdateGroup(g, false);
        library->_notifyGroupAdded(g);
        library->_notifyChildAdded(element("image", orvexLumoLib::kElementType_Image));
        library->_notifyChildAdded(element("audio"));
        library->_notifyElementsInGroupUpdated(g);
        library->_notifySelfUpdated();
    });
    settle();
    // The events come in the order of the notifications, without the image element.
    const std::vector<std::string> expected{"groupAdded g1", "elementAdded audio",
                                            "elementsInGroupUpdated g1", "libraryUpdated L1"};
    EXPECT_EQ(listener->events(), expected);
    EXPECT_EQ(second->events(), expected);
    // The exception in the first job costs this listener that one event and leaves the other
    // listeners' lists whole.
    EXPECT_EQ(throwing->events(), (std::vector<std::string>{"elementAdded audio", "elementsInGroupUpdated g1",
                                                            "libraryUpdated L1"}));
}

// --- Requests ---------------------------------------------------------------------------------------------

TEST_F(LibraryTreeTest, ObjectIdsBecomeOnePathSegmentEach) {
    struct Case {
        const char* id;
        const char* path;
    };
    // Characters that would end or split a path segment are percent-encoded: "?" becomes %3F, "/"
    // becomes %2F. Dots and "$" stay as they are, except that an id of just ".." is encoded whole,
    // since it would otherwise mean the parent path.
    const Case cases[] = {
        {"e1", "/elements/e1"},
        {"$0.id", "/elements/$0.id"},
        {"e1?permanent=true", "/elements/e1%3Fpermanent%3Dtrue"},
        {"../groups/g1", "/elements/..%2Fgroups%2Fg1"},
        {"..", "/elements/%2E%2E"},
        {"a b#c", "/elements/a%20b%23c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nodeResourcePath("elements", c.id), c.path);
    }
    // The number is written in decimal between the two texts, giving ids of the same form as
    // "$0.id" above.
    EXPECT_EQ(makeBackReferenceId("$", 10, ".id"), "$10.id");
}

TEST_F(LibraryTreeTest, TheLibrarysJsonEscapesItsNameAndKeys) {
    EXPECT_EQ(library->toJson(), R"({"name":"Library","custom_data":{}})");
    onMain([&] {
        library->nodeName = "A \"quoted\" \\ name";
        // Inserted before "a#a" but written after it: the keys come out sorted, not in insertion
        // order.
        library->nodeCustomData["a#b\"c"] = OrvexMox::JSONValue(7);
        library->nodeCustomData["a#a"] = OrvexMox::JSONValue("x");
    });
    EXPECT_EQ(library->toJson(), R"({"name":"A \"quoted\" \\ name","custom_data":{"a#a":"x","a#b\"c":7}})");
}

TEST_F(LibraryTreeTest, AFailedRequestDoesNotStopTheNextOne) {
    // The answers are used in the order the requests are sent: the first request loses its
    // connection, the second succeeds.
    session->script({FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost), FakeAnswer::reply(200, "{}")});
    // Shared with the handlers, which may still be leaving when the test has seen their answers.
    struct Answers {
        std::mutex mutex;
        std::vector<int32_t> codes;
        testsupport::Signal both;
    };
    auto answers = std::make_shared<Answers>();
    // The lambda holds the shared answers by value, so each copy given to a request keeps them
    // alive by itself.
    auto handler = [answers](RapidJsonOrError answer) {
        bool complete = false;
        {
            std::lock_guard<std::mutex> lock(answers->mutex);
            // A valid answer is recorded as 0, so the list shows both the outcomes and their
            // order.
            answers->codes.push_back(answer.isValid() ? 0 : answer.error()->code());
            complete = answers->codes.size() == 2;
        }
        // Signalled after the lock is released, so the woken test does not run straight into a
        // mutex still held here.
        if (complete) {
            answers->both.set();
        }
    };
    onMain([&] {
        library->_requestQueue()->addRequest(HTTPRequestData::makeGet("elements", handler), true);
        // An empty path addresses the library itself, without a trailing slash.
        library->_requestQueue()->addRequest(HTTPRequestData::makeGet("", handler), true);
    });
    ASSERT_TRUE(answers->both.wait());
    std::lock_guard<std::mutex> lock(answers->mutex);
    EXPECT_EQ(answers->codes, (std::vector<int32_t>{kErrorHTTPConnectionError, 0}));
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /libraries/L1/elements", "GET /libraries/L1"}));
}

// --- Re-reading the library -------------------------------------------------------------------------------

TEST_F(LibraryTreeTest, ChangeNotificationsWhileARequestRunsLeadToOneReadAfterIt) {
    // The held answer keeps the DELETE running until releaseHeld, which leaves time for
    // notifications to arrive meanwhile.
    session->script(
        {FakeAnswer::reply(200, "{}").held(), FakeAnswer::reply(200, LibraryJson{.name = "New"}.text())});
    onMain(
        [&] { library->_requestQueue()->addRequest(HTTPRequestData::makeDelete("elements/e1", {}), true); });
    // Without this wait the notifications could come before the DELETE is under way, and the test
    // would cover another case.
    ASSERT_TRUE(session->waitForSent(1));
    onMain([&] {
        // Three notifications are accepted, but the list of requests below has a single GET of the
        // library.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(library->_willHandleSelfModification());
        }
    });
    ASSERT_TRUE(releaseHeld());
    ASSERT_TRUE(session->waitForSent(2));
    // The last GET in the expected list comes from this helper. It makes sure that the job
    // applying the new name has run before the name is read.
    followedThrough();
    EXPECT_EQ(requests(), (std::vector<std::string>{"DELETE /libraries/L1/elements/e1", "GET /libraries/L1",
                                                    "GET /libraries/L1/elements"}));
    EXPECT_EQ(library->name(), "New");
    EXPECT_EQ(listener->events(), std::vector<std::string>{"libraryUpdated L1"})
        << "others' changes are told";
}

TEST_F(LibraryTreeTest, AReadThatCannotBeAppliedChangesNothing) {
    // The name alone would be applied, as in the test before; the creation date of 0 makes the
    // whole answer unusable, so not even the name may change.
    session->script({FakeAnswer::reply(200, LibraryJson{.name = "New", .created = 0}.text())});
    // No request is running, so the read goes out without waiting for another to end.
    onMain([&] { library->_willHandleSelfModification(); });
    ASSERT_TRUE(session->waitForSent(1));
    followedThrough();
    EXPECT_EQ(library->name(), "Library");
    EXPECT_TRUE(listener->events().empty());
}

} // namespace
} // namespace librarytest
