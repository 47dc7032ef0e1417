// Records and answers that arrive after what the library took since: a list of the manager's asked for
// before a removal was answered brings back nothing removed, a record leaves a group being removed so,
// an element list fetched while a batch is open or out leaves the batch's renames and orders, and a move
// of elements inside an open batch joins it from any queue without waiting. Each over a serial
// background queue and over the pool.

#include "LibraryFixture.h"
#include "manager/LibraryList.h"
#include "representation/RepresentationImpl.h"

#include <orvexLumoLib/Group.h>

namespace librarytest {
namespace {

using AskedAt = LibraryInternal::AskedAt;

class LibraryLateRecordsTest : public LibraryFixture, public ::testing::WithParamInterface<bool> {
protected:
    LibraryLateRecordsTest()
        : LibraryFixture({}, false, GetParam()) {
        answerWith(state);
    }

    orvexLumoLib::Library& lib() { return *library; }
    bool groupInTree(const std::string& id) {
        return onMain([&] { return library->groupMap.contains(id); });
    }
    bool elementInTree(const std::string& id) {
        return onMain([&] { return library->children.contains(id); });
    }
    std::shared_ptr<ElementInternal> element(const std::string& id) {
        return onMain([&] { return library->children.at(id); });
    }
    std::shared_ptr<GroupInternal> group(const std::string& id) {
        return onMain([&] { return library->_group(id); });
    }
    // Batches are accepted and closed by `closing`, their answers held back until releaseHeld when
    // `holdBatches`; the element list is `listed`'s; anything else {}.
    void answerWith(const LibraryJson& closing, bool holdBatches = false) {
        session->setResponder([closing, holdBatches, this](const FakeSent& sent) {
            if (sent.method == "GET" && sent.url.ends_with("/elements")) {
                return FakeAnswer::reply(200, elementList(listed.elements));
            }
            if (sent.method == "PATCH") {
                auto answer = acceptedBatch(sent, closing.text());
                return holdBatches ? std::move(answer).held() : answer;
            }
            return FakeAnswer::reply(200, "{}");
        });
    }
    std::string orderOf(const std::shared_ptr<ElementInternal>& of, const std::string& groupId) {
        return onMain([&] { return of->_order(library->_group(groupId)); });
    }
    // The list of the manager's, asked for at `askedAt`, applied now.
    void merge(const LibraryJson& json, AskedAt askedAt) {
        ManagerOmtq::LibraryMap map{{"L1", library}};
        onMain([&] { mergeLibraryInfos(map, {json.record()}, sharedData, true, askedAt); });
        settle();
    }
    // The library's record once the service has removed g1.
    LibraryJson withoutG1() const {
        LibraryJson record = state;
        record.modified = 1700000600;
        record.groups.erase(record.groups.begin());
        return record;
    }
    bool heard(const std::string& event) {
        const auto events = listener->events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    LibraryJson state{.modified = 1700000500,
                      .groups = {{.id = "g1", .order = "c"}, {.id = "g2", .order = "k"}},
                      .elements = {{.id = "e1", .name = "Old", .groups = {{"g2", "m"}}}, {.id = "e2"}}};
    LibraryJson listed = state;
    std::shared_ptr<LibraryImpl> library = makeLibrary(state);
};

// --- A list asked for before a removal was answered --------------------------------------------------------

TEST_P(LibraryLateRecordsTest, AListAskedForBeforeARemovalWasAnsweredBringsBackNothingRemoved) {
    const LibraryJson after = withoutG1();
    // The record that closes a batch holding both removals.
    LibraryJson afterBoth = after;
    afterBoth.elements.pop_back();
    const struct {
        const char* what;
        bool inBatch;
    } cases[] = {{"removed on their own", false}, {"removed in a batch the list was asked for inside", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library = makeLibrary(state);
        answerWith(c.inBatch ? afterBoth : after);
        auto askedAt = std::chrono::steady_clock::now();
        if (c.inBatch) {
            ASSERT_EQ(lib().beginChanges(), nullptr);
        }
        auto e2 = element("e2");
        ASSERT_TRUE(await(lib().removeGroups({lib().group("g1")}, false, false)).isValid());
        ASSERT_TRUE(await(lib().removeElement(e2, false)).isValid());
        if (c.inBatch) {
            askedAt = std::chrono::steady_clock::now();
            ASSERT_TRUE(await(lib().endChanges()).isValid());
        }
        settle();
        listener->clear();

        merge(state, askedAt);
        EXPECT_FALSE(groupInTree("g1"));
        EXPECT_FALSE(elementInTree("e2"));
        EXPECT_FALSE(heard("groupAdded g1"));
        EXPECT_FALSE(heard("elementAdded e2"));
        EXPECT_TRUE(groupInTree("g2") && elementInTree("e1")) << "what it was not removed stays";
    }

    // A list asked for after the removals that names the nodes again (put back elsewhere) is taken.
    LibraryJson restored = state;
    restored.modified = 1700000700;
    merge(restored, std::chrono::steady_clock::now());
    EXPECT_TRUE(groupInTree("g1"));
    EXPECT_TRUE(elementInTree("e2"));
    EXPECT_TRUE(heard("groupAdded g1"));
    EXPECT_TRUE(heard("elementAdded e2"));
}

// --- A group whose DELETE is out
// ----------------------------------------------------------------------------

TEST_P(LibraryLateRecordsTest, AGroupBeingRemovedStaysRemovedWhateverRecordArrivesMeanwhile) {
    const LibraryJson after = withoutG1();
    const struct {
        const char* what;
        bool fromTheManagersList;
    } cases[] = {{"a list of the manager's", true}, {"the library's own record", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library = makeLibrary(state);
        answerWith(after, true);
        const auto sentBefore = session->sentCount();
        auto g1 = lib().group("g1");
        auto removing = lib().removeGroups({g1}, false, false);
        ASSERT_TRUE(session->waitForSent(sentBefore + 1));

        // The service has not taken the DELETE yet: its records still hold the group.
        LibraryJson later = state;
        later.modified = 1700000550;
        later.groups[0].name = "Renamed";
        if (c.fromTheManagersList) {
            merge(later, std::chrono::steady_clock::now());
        } else {
            onMain([&] { library->_updateWithBackEndInfo(later.record(), true, false); });
        }
        EXPECT_TRUE(g1->isDeleted());
        EXPECT_EQ(codeOf(await(lib().removeGroups({g1}, false, false))), kErrorComponentDeleted)
            << "no second DELETE";

        ASSERT_TRUE(releaseHeld());
        ASSERT_TRUE(await(removing).isValid());
        EXPECT_EQ(session->sentCount(), sentBefore + 1);
        EXPECT_FALSE(groupInTree("g1"));
        answerWith(state);
    }
}

// A removal the service refuses: the group is back as it was, a list asked for while the removal was out
// keeps it and makes no second one, and it can be removed again.
TEST_P(LibraryLateRecordsTest, AGroupWhoseRemovalFailedStaysWithTheListsAskedForMeanwhile) {
    session->setResponder([](const FakeSent& sent) {
        return sent.method == "PATCH" ? FakeAnswer::reply(500, "{}").held() : FakeAnswer::reply(200, "{}");
    });
    const auto sentBefore = session->sentCount();
    auto g1 = lib().group("g1");
    auto removing = lib().removeGroups({g1}, false, false);
    ASSERT_TRUE(session->waitForSent(sentBefore + 1));
    const auto askedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(releaseHeld());
    EXPECT_FALSE(await(removing).isValid());
    settle();
    EXPECT_FALSE(g1->isDeleted());
    listener->clear();

    LibraryJson later = state;
    later.modified = 1700000550;
    later.groups[0].name = "Renamed";
    merge(later, askedAt);
    EXPECT_TRUE(groupInTree("g1"));
    EXPECT_EQ(group("g1").get(), std::dynamic_pointer_cast<GroupInternal>(g1).get()) << "the same group";
    EXPECT_EQ(g1->name(), "Renamed") << "the list is taken";
    EXPECT_FALSE(heard("groupAdded g1"));
    EXPECT_FALSE(g1->isDeleted());

    answerWith(withoutG1());
    ASSERT_TRUE(await(lib().removeGroups({g1}, false, false)).isValid()) << "a second removal is sent";
    EXPECT_FALSE(groupInTree("g1"));
}

// --- An element list fetched while a batch is open or out --------------------------------------------------

TEST_P(LibraryLateRecordsTest, AnElementListFetchedInsideABatchLeavesTheBatchsRenamesAndOrders) {
    LibraryJson closing = state;
    closing.modified = 1700000600;
    closing.elements[0].name = "New";
    closing.elements[0].groups = {{"g2", "m"}, {"g1", "s"}};
    const struct {
        const char* what;
        bool outstanding;
    } cases[] = {{"open", false}, {"sent, not answered", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        library = makeLibrary(state);
        auto e1 = element("e1");
        auto g1 = lib().group("g1");
        ASSERT_EQ(lib().beginChanges(), nullptr);
        ASSERT_TRUE(await(e1->setName("New")).isValid());
        ASSERT_TRUE(await(orvexLumoLib::Group::moveElementsToGroup(g1, {e1}, nullptr)).isValid());
        const std::string moved = orderOf(e1, "g1");
        ASSERT_FALSE(moved.empty());
        // The list is read before the batch reaches the service, and answered while the batch is still
        // open, or once it was sent.
        listed = state;
        session->setResponder([&](const FakeSent& sent) {
            if (sent.method == "GET" && sent.url.ends_with("/elements")) {
                return FakeAnswer::reply(200, elementList(listed.elements)).held();
            }
            return acceptedBatch(sent, closing.text()).held();
        });
        onMain([&] { library->childrenLoaded = false; });
        auto fetched = lib().elements({});
        std::future<ValueOrError<bool>> ending;
        if (c.outstanding) {
            ending = lib().endChanges();
        }
        ASSERT_TRUE(releaseHeld());
        ASSERT_TRUE(await(fetched).isValid());
        EXPECT_EQ(e1->name(), "New");
        EXPECT_EQ(orderOf(e1, "g1"), moved) << "the move stays";

        if (!c.outstanding) {
            ending = lib().endChanges();
        }
        ASSERT_TRUE(releaseHeld());
        ASSERT_TRUE(await(ending).isValid());
        settle();
        EXPECT_EQ(e1->name(), "New");
        EXPECT_EQ(orderOf(e1, "g1"), "s") << "the batch's answer is taken";
        answerWith(state);
    }
}

INSTANTIATE_TEST_SUITE_P(Queues, LibraryLateRecordsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& queue) {
                             return queue.param ? "SerialBackgroundQueue" : "BackgroundPool";
                         });

} // namespace
} // namespace librarytest
