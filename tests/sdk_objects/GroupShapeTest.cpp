// A group's state as made, the order of its children, its merging with service records and its rename.

#include "../support/Signal.h"
#include "ObjectShapes.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace shapes;
using testsupport::Signal;

namespace {

// A group whose service accepts every rename, answering off the main queue as the HTTP stack does.
class RenamingGroup : public GroupImpl {
public:
    using GroupImpl::GroupImpl;
    // Needs no library, unlike the plain group, so a rename can succeed on a group that stands
    // alone. The name comes back as it was sent, with 777 as a modified date that no test group
    // starts with.
    void updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) override {
        sentNames.push_back(name);
        // Name and completion are copied into the task, because the caller's string and this
        // call's parameter may be gone when the background queue runs it.
        sharedData->backgroundQueue.enqueue([name, completion] { completion(NameAndModified(name, 777)); });
    }
    std::vector<std::string> sentNames;
};

class GroupShapeTest : public ::testing::Test {
protected:
    std::shared_ptr<SharedData> sharedData = makeSharedData();

    // Name and dates are fixed, so a test varies the id and the keys. An empty order or classifier
    // is allowed here, to build records that lack them.
    BackEndGroupInfo record(const std::string& id, const std::string& order,
                            const std::string& classifier = "$default") {
        BackEndGroupInfo info(id);
        info.setName("Shelf").setOrder(order).setClassifier(classifier).setCreatedDate(5).setModifiedDate(6);
        return info;
    }
};

TEST_F(GroupShapeTest, LocalGroupShowsItsStateButNoId) {
    // The id is stored but id() does not show it while the service does not know the group; the
    // last check of this test passes true for known and sees its id.
    auto local = makeGroup(sharedData, "local-4", "m", false);
    EXPECT_EQ(local->id(), "");
    EXPECT_EQ(local->name(), "Shelf");
    EXPECT_EQ(local->order(), "m");
    EXPECT_EQ(local->classifier(), "$default");
    EXPECT_EQ(local->library(), nullptr);
    EXPECT_EQ(local->parent(), nullptr);
    EXPECT_FALSE(local->childrenLoaded);
    EXPECT_FALSE(local->_isBatchingChanges());

    std::shared_ptr<orvexLumoLib::OrderedNode> node = local;
    EXPECT_TRUE(node->isGroup());
    EXPECT_FALSE(node->isElement());
    EXPECT_EQ(node->asElement(), nullptr);
    EXPECT_EQ(node->asGroup(), local);

    EXPECT_EQ(makeGroup(sharedData, "g-1", "m", true)->id(), "g-1");
}

TEST_F(GroupShapeTest, ChildrenSortByKeyThenCreatedDateThenId) {
    auto group = makeGroup(sharedData, "g-0", "m", true);
    auto laterElement = makeElement(sharedData, "e-a", true, 200);
    auto earlierElement = makeElement(sharedData, "e-z", true, 100);
    auto childGroup = makeGroup(sharedData, "g-b", "c", true, 200);
    auto tiedGroup = makeGroup(sharedData, "g-a", "c", true, 200);
    auto prefixGroup = makeGroup(sharedData, "g-p", "cc", true, 50);
    // An element's key belongs to its place in one group, so it is set per group, while a child
    // group carries a single order of its own.
    onMain(sharedData, [&] {
        laterElement->groupOrders.setOrder(group, "c");
        earlierElement->groupOrders.setOrder(group, "c");
    });

    OrderedNodeList nodes{prefixGroup, laterElement, childGroup, earlierElement, tiedGroup};
    onMain(sharedData, [&] { group->_setOrderedNodesCache(nodes, false); });
    EXPECT_TRUE(nodes.empty());

    // Four nodes tie on "c". Of these e-z is first with date 100, then e-a, g-a and g-b, dated
    // 200, follow by id. g-p is last: "cc" sorts after "c", and its early date of 50 does not
    // help, as dates just break ties.
    const OrderedNodeList expected{earlierElement, laterElement, tiedGroup, childGroup, prefixGroup};
    EXPECT_EQ(onMain(sharedData, [&] { return group->_ensureOrderedNodesCache(); }), expected);

    onMain(sharedData, [&] { group->_invalidateOrderedNodesCache(); });
    EXPECT_FALSE(group->orderedChildrenValid);
    EXPECT_TRUE(group->orderedChildren.empty());
}

TEST_F(GroupShapeTest, OrderedNodesWithoutALibraryAnswersDeletedAtOnce) {
    auto group = makeGroup(sharedData, "g-1", "m", true);
    EXPECT_EQ(codeOf(group->orderedNodes().get()), kErrorComponentDeleted);

    bool called = false;
    group->orderedNodes([&](const orvexLumoLib::ValueOrError<OrderedNodeList>& result) {
        called = true;
        EXPECT_EQ(codeOf(result), kErrorComponentDeleted);
    });
    // No wait is needed: the callback has run before orderedNodes returns. An answer sent through
    // a queue could arrive later and write to a local that is gone.
    EXPECT_TRUE(called);
}

TEST_F(GroupShapeTest, ElementsOfAGroupWhoseLibraryCannotListThemAreNone) {
    auto group = makeGroup(sharedData, "g-1", "m", true);
    EXPECT_TRUE(group->elements().empty());
    auto library = makeLibrary(sharedData);
    onMain(sharedData, [&] { group->_setParent(library); });
    EXPECT_EQ(group->library(), library);
    EXPECT_TRUE(group->elements().empty());
    // On the main queue the library's answer could never arrive; the group does not wait for it.
    EXPECT_TRUE(onMain(sharedData, [&] { return group->elements(); }).empty());
}

TEST_F(GroupShapeTest, RecordsAreTakenOnceAndRecordsWithoutKeysAreRefused) {
    auto group = makeGroup(sharedData, "local-1", "m", false);
    // The result is true here, where the provisional id gives way to g-9, and false when the same
    // record comes again. The record's empty order key is not stored as it is: the group ends with
    // "aab", neither "" nor its earlier "m".
    EXPECT_TRUE(onMain(sharedData, [&] { return group->updateFromBackEndInfo(record("g-9", ""), true); }));
    EXPECT_EQ(group->id(), "g-9");
    EXPECT_EQ(group->order(), "aab");
    EXPECT_EQ(group->createdDate(), 5);
    EXPECT_TRUE(group->readOnly);
    // False does not mean that nothing changed: the read-only flag is still taken from this call.
    EXPECT_FALSE(onMain(sharedData, [&] { return group->updateFromBackEndInfo(record("g-9", ""), false); }));
    EXPECT_FALSE(group->readOnly);

    group->deleted = true;
    // The empty classifier makes this record unusable, and refusing it leaves the id at g-9 and
    // the deleted mark set.
    auto unusable = record("g-10", "q", "");
    EXPECT_FALSE(onMain(sharedData, [&] { return group->updateFromBackEndInfo(unusable, false); }));
    EXPECT_EQ(group->id(), "g-9");
    EXPECT_TRUE(group->isDeleted());

    // A record applied again brings a removed group back.
    EXPECT_FALSE(onMain(sharedData, [&] { return group->updateFromBackEndInfo(record("g-9", ""), false); }));
    EXPECT_FALSE(group->isDeleted());
}

TEST_F(GroupShapeTest, ParentAndNewIdsAreResolvedThroughTheLibrary) {
    auto library = makeLibrary(sharedData);
    auto parent = makeGroup(sharedData, "local-1", "m", false);
    auto child = makeGroup(sharedData, "g-c", "n", true);
    // Parents are kept by id and looked up in the library's groupMap, so both groups need the
    // library and an entry there before parent() can find anything.
    onMain(sharedData, [&] {
        for (const auto& group : {parent, child}) {
            group->_setParent(std::shared_ptr<LibraryInternal>(library));
            library->groupMap[group->storedId] = group;
        }
    });
    EXPECT_TRUE(child->setParent(parent));
    EXPECT_FALSE(child->setParent(parent));
    EXPECT_EQ(child->parent(), parent);

    // The service's id replaces the provisional one in the library's map and in the child's parent id.
    EXPECT_TRUE(onMain(sharedData, [&] { return parent->updateFromBackEndInfo(record("g-p", "m"), false); }));
    EXPECT_EQ(onMain(sharedData, [&] { return library->_group("g-p"); }), parent);
    EXPECT_EQ(onMain(sharedData, [&] { return library->_group("local-1"); }), nullptr);
    EXPECT_EQ(child->parent(), parent);

    EXPECT_TRUE(child->setParent(nullptr));
    EXPECT_EQ(child->parent(), nullptr);
    // An id the map does not hold reads as no parent rather than as an error.
    onMain(sharedData, [&] { child->_setParentId("g-unknown"); });
    EXPECT_EQ(child->parent(), nullptr);
}

TEST_F(GroupShapeTest, FromARecordComesAGroupTheServiceKnows) {
    auto group = GroupInternal::createFromBackEndInfo(sharedData, record("g-3", "k", "colors"), true);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->id(), "g-3");
    EXPECT_EQ(group->classifier(), "colors");
    EXPECT_TRUE(group->readOnly);
    EXPECT_EQ(GroupInternal::createFromBackEndInfo(sharedData, record("", "k"), false), nullptr);
}

TEST_F(GroupShapeTest, AnOlderGroupChangesNothingButTellsWhetherItDiffers) {
    auto group = makeGroup(sharedData, "g-1", "m", true, 500);
    auto older = makeGroup(sharedData, "g-1", "q", true, 100);
    // makeGroup uses its last argument for both dates, so 100 against 500 makes this one older.
    // The true result tells of the different order key, although the group keeps "m"; the one
    // dated 900 below is newer and is taken over.
    EXPECT_TRUE(onMain(sharedData, [&] { return group->_updateFrom(older, false); }));
    EXPECT_EQ(group->order(), "m");

    auto newer = makeGroup(sharedData, "g-1", "q", true, 900);
    newer->nodeName = "Renamed";
    EXPECT_TRUE(onMain(sharedData, [&] { return group->_updateFrom(newer, false); }));
    EXPECT_EQ(group->order(), "q");
    EXPECT_EQ(group->name(), "Renamed");
    EXPECT_EQ(group->modifiedDate(), 900);
    EXPECT_FALSE(onMain(sharedData, [&] { return group->_differsFrom(newer); }));
}

TEST_F(GroupShapeTest, RenameRefusesBadNamesAndGroupsThatMayNotChange) {
    auto group = makeGroup(sharedData, "g-1", "m", true);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int32_t code;
        const char* message;
    };
    // One group serves every row and the flags are not cleared, so the rows must keep their order.
    // The last row runs with readOnly, deleted and managerShut set, the one before it with the
    // first two: shut outranks deleted, and deleted outranks read-only. A name made of white space
    // counts as empty.
    const Case cases[] = {
        {nullptr, [] {}, kErrorInvalidArgument, "name can't be null"},
        {"\f\v \t", [] {}, kErrorInvalidArgument, "name can't be empty"},
        {"New", [&] { group->readOnly = true; }, kErrorReadOnly, nullptr},
        {"New", [&] { group->deleted = true; }, kErrorComponentDeleted, nullptr},
        {"New", [&] { group->managerShut = true; }, kErrorManagerShut, nullptr},
    };
    for (const auto& test : cases) {
        test.prepare();
        Signal called;
        // The outcome is delivered twice, to the callback and through the future, and both must
        // carry the same code.
        auto result = group
                          ->setName(test.name,
                                    [&](const orvexLumoLib::ValueOrError<bool>& answer) {
                                        EXPECT_EQ(codeOf(answer), test.code);
                                        called.set();
                                    })
                          .get();
        EXPECT_EQ(codeOf(result), test.code);
        if (test.message) {
            EXPECT_EQ(result.error()->description(), test.message);
        }
        // The callback may still be running when the future is ready, and it uses called by
        // reference, so the round must not end before it.
        EXPECT_TRUE(called.wait());
    }
    EXPECT_EQ(group->name(), "Shelf");
}

TEST_F(GroupShapeTest, RenameStoresTheServicesNameAndDate) {
    auto group =
        std::make_shared<RenamingGroup>(sharedData, "g-1", "Shelf", "m", "$default", 1, 1, false, false, "");
    // White space at both ends, form feed and vertical tab included, is cut before the name is
    // sent: "\f Tree \v" arrives as "Tree". The callback may be empty.
    auto result = group->setName("\f Tree \v", {}).get();
    EXPECT_TRUE(result.isValid());
    EXPECT_EQ(group->sentNames, std::vector<std::string>{"Tree"});
    EXPECT_EQ(group->name(), "Tree");
    EXPECT_EQ(group->modifiedDate(), 777);

    // A group in no library has no service to rename it.
    EXPECT_EQ(codeOf(makeGroup(sharedData, "g-2", "m", true)->setName("Tree", {}).get()),
              kErrorComponentDeleted);
}

} // namespace
