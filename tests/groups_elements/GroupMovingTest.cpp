// Moving and removing nodes: the keys the moved nodes get, what the library's hooks receive, what the
// tree holds once the service agreed (and after it refused), and the refusals.

#include "Fixture.h"
#include "foundation/OrderKeys.h"

namespace getest {
namespace {

using orvexLumoLib::Group;

class GroupMovingTest : public GroupsElementsTest {
protected:
    // Turns implementation pointers into the interface pointers that the move functions take.
    std::vector<std::shared_ptr<orvexLumoLib::Element>>
    list(std::vector<std::shared_ptr<ElementImpl>> elements) {
        return {elements.begin(), elements.end()};
    }
    // The keys the operation must have made: `count` keys between the two bounds.
    std::vector<std::string> keysBetween(const std::string& lower, const std::string& upper,
                                         std::size_t count) {
        // Uses the project's own key generator, so the tests fix the bounds and the number of
        // keys, not how the keys are spelled. An empty upper bound means the range is open at the
        // top.
        auto keys = generateOrderKeys(lower, upper, count);
        EXPECT_TRUE(keys.isValid());
        return keys.isValid() ? keys.value() : std::vector<std::string>{};
    }
    // Supplies the upper bound for a move behind the last key, where no neighbour follows.
    std::string after(const std::string& key) { return orderKeyAfter(key, 0).value(); }
};

TEST_F(GroupMovingTest, MovedElementsFollowTheGroupsLastElementAndLeaveOnlyItsClassifiersOtherGroups) {
    auto shelf = addGroup("shelf", "m");
    auto box = addGroup("box", "n");
    auto tagGroup = addGroup("red", "b", "", "tags");
    addElement("e1", {{shelf, "c"}});
    addElement("e2", {{shelf, "f"}});
    // Has keys under two classifiers, "$default" through box and "tags" through red, so one move
    // can show which key goes and which stays.
    auto moved = addElement("e3", {{box, "d"}, {tagGroup, "q"}});
    auto other = addElement("e4");

    auto result = await(Group::moveElementsToGroup(shelf, list({moved, other}), nullptr));
    ASSERT_TRUE(result.isValid()) << messageOf(result);
    // The last key in the shelf is the "f" of e2, so both new keys lie between "f" and the key
    // after it. They are handed out in the order of the list: e3 gets the first, e4 the second.
    const auto keys = keysBetween("f", after("f"), 2);
    ASSERT_EQ(library->orderCalls().size(), 1u);
    EXPECT_EQ(library->orderCalls()[0].ids, (std::vector<std::string>{"e3", "e4"}));
    EXPECT_EQ(library->orderCalls()[0].orders, keys);
    EXPECT_EQ(library->orderCalls()[0].group, "shelf");
    EXPECT_EQ(keyOf(moved, shelf), keys[0]);
    EXPECT_EQ(keyOf(other, shelf), keys[1]);
    EXPECT_EQ(keyOf(moved, box), "") << "the service replaces the element's groups of the classifier";
    EXPECT_EQ(keyOf(moved, tagGroup), "q") << "groups of other classifiers stay";
}

TEST_F(GroupMovingTest, BoundsOfAMoveComeFromTheNeighboursOfTheReference) {
    auto shelf = addGroup("shelf", "m");
    auto empty = addGroup("empty", "n");
    auto first = addElement("e1", {{shelf, "c"}});
    auto second = addElement("e2", {{shelf, "f"}});
    auto moved = addElement("e3");

    struct Case {
        std::shared_ptr<GroupImpl> group;
        std::shared_ptr<ElementImpl> reference;
        std::vector<std::string> keys;
    };
    // The moved element goes in front of the reference. Before e2 the bounds are its neighbour's
    // "c" and its own "f"; before e1 nothing precedes, so "aaa" is the lower bound. An empty group
    // without a reference starts from "k".
    const Case cases[] = {
        {shelf, second, keysBetween("c", "f", 1)},
        {shelf, first, keysBetween("aaa", "c", 1)},
        {empty, nullptr, keysBetween("k", after("k"), 1)},
    };
    for (const auto& test : cases) {
        // Every hook call is refused, so the shelf keeps "c" and "f" and each case starts from the
        // same keys.
        library->failHooksWith(kErrorBackEndUnreachable);
        auto result = await(Group::moveElementsToGroup(test.group, list({moved}), test.reference));
        EXPECT_EQ(codeOf(result), kErrorBackEndUnreachable) << "the hook's own error, not 30";
        EXPECT_EQ(library->orderCalls().back().orders, test.keys);
        EXPECT_EQ(keyOf(moved, test.group), "") << "a refused move changes nothing";
    }
}

TEST_F(GroupMovingTest, RefusedMovesSendNothing) {
    auto shelf = addGroup("shelf", "m");
    auto box = addGroup("box", "n");
    auto inShelf = addElement("e1", {{shelf, "c"}});
    auto loose = addElement("e2");
    // A second library on the same shared data and queues, so the refusal of its element rests on
    // the library it belongs to.
    auto elsewhere = std::make_shared<FakeLibrary>(sharedData, "lib-2");
    auto foreign = addElement("f1", {}, 100, elsewhere);
    auto deleted = addElement("e3");
    // Set by hand while the element remains among the library's children, so the refusal must come
    // from the flag and not from a failed lookup.
    deleted->deleted = true;

    struct Case {
        const char* what;
        std::shared_ptr<Group> group;
        std::vector<std::shared_ptr<orvexLumoLib::Element>> elements;
        std::shared_ptr<const orvexLumoLib::Element> reference;
        int32_t code;
    };
    // Each row breaks one rule and is otherwise acceptable. In the last one the reference is a
    // live element of the same library, but its key is in shelf and not in box.
    const Case cases[] = {
        {"no group", nullptr, list({loose}), nullptr, kErrorInvalidArgument},
        {"no elements", shelf, {}, nullptr, kErrorInvalidArgument},
        {"a null element", shelf, {nullptr}, nullptr, kErrorInvalidArgument},
        {"another library's element", shelf, list({foreign}), nullptr, kErrorNotAChild},
        {"a deleted element", shelf, list({deleted}), nullptr, kErrorComponentDeleted},
        {"a reference outside the group", box, list({loose}), inShelf, kErrorNotAChild},
    };
    for (const auto& test : cases) {
        Heard<bool> heard;
        auto result =
            await(Group::moveElementsToGroup(test.group, test.elements, test.reference, heard.callback()));
        EXPECT_EQ(codeOf(result), test.code) << test.what;
        EXPECT_EQ(codeOf(heard.awaited()), test.code) << test.what;
    }
    // Only the reference itself is already where it should go.
    EXPECT_TRUE(await(Group::moveElementsToGroup(shelf, list({inShelf}), inShelf)).isValid());
    EXPECT_TRUE(library->orderCalls().empty());
}

TEST_F(GroupMovingTest, AGroupMovesUnderAnotherButNeverUnderItselfOrItsDescendants) {
    auto top = addGroup("top", "m");
    auto child = addGroup("child", "c", "top");
    auto grandchild = addGroup("grand", "c", "child");
    auto target = addGroup("target", "p");
    auto inTarget = addGroup("inTarget", "f", "target");

    // Each target is top itself or lies below it, so accepting the move would close a loop in the
    // tree.
    for (const auto& [into, moved] :
         {std::pair{top, top}, std::pair{child, top}, std::pair{grandchild, top}}) {
        auto result = await(Group::moveOrderedNodesToGroup(into, {moved}, nullptr));
        EXPECT_EQ(codeOf(result), kErrorInvalidArgument) << into->_storedId();
    }
    EXPECT_TRUE(library->orderCalls().empty());

    auto result = await(Group::moveOrderedNodesToGroup(target, {child}, inTarget));
    ASSERT_TRUE(result.isValid()) << messageOf(result);
    // inTarget is the first child of the target, so nothing precedes it and the range runs from
    // "aaa" up to its key "f".
    const auto keys = keysBetween("aaa", "f", 1);
    ASSERT_EQ(library->orderCalls().size(), 1u);
    EXPECT_EQ(library->orderCalls()[0].orders, keys);
    EXPECT_FALSE(library->orderCalls()[0].leaving);
    // A group has one order and one parent, so the move replaces both, whereas an element holds a
    // separate key for each of its groups.
    EXPECT_EQ(child->order(), keys[0]);
    EXPECT_EQ(child->parent(), target);

    auto elsewhere = std::make_shared<FakeLibrary>(sharedData, "lib-2");
    auto foreign = addGroup("foreign", "m", "", "$default", elsewhere);
    EXPECT_EQ(codeOf(await(Group::moveOrderedNodesToGroup(target, {top}, foreign))), kErrorNotAChild);
    // By now child sits under target and grandchild under child, so grandchild is two levels below
    // the target, and a reference must be a direct child.
    EXPECT_EQ(codeOf(await(Group::moveOrderedNodesToGroup(target, {top}, grandchild))), kErrorNotAChild)
        << "a group that is not a child of the target holds no key in it";
}

TEST_F(GroupMovingTest, OrderedNodesGoAfterTheLastChildOrIntoAnEmptyGroup) {
    auto target = addGroup("target", "p");
    auto empty = addGroup("empty", "q");
    auto moved = addElement("e1");
    addElement("e2", {{target, "h"}});
    addGroup("inTarget", "f", "target");

    ASSERT_TRUE(await(Group::moveOrderedNodesToGroup(target, {moved}, nullptr)).isValid());
    // Groups and elements share one order within their parent: the element's "h" lies behind the
    // group's "f", so it is the lower bound.
    EXPECT_EQ(library->orderCalls().back().orders, keysBetween("h", after("h"), 1));
    ASSERT_TRUE(await(Group::moveOrderedNodesToGroup(empty, {moved}, nullptr)).isValid());
    // For an empty group this operation starts at "aaa" with an open top, while
    // moveElementsToGroup starts at "k" in the same situation. The two must not be given the same
    // expected keys.
    EXPECT_EQ(library->orderCalls().back().orders, keysBetween("aaa", "", 1));
    EXPECT_EQ(keyOf(moved, target), "") << "moved on into a group of the same classifier";
    EXPECT_NE(keyOf(moved, empty), "");
}

TEST_F(GroupMovingTest, RemovedElementsLeaveThisGroupOnly) {
    auto shelf = addGroup("shelf", "m");
    auto box = addGroup("box", "n");
    auto both = addElement("e1", {{shelf, "c"}, {box, "d"}});
    auto neither = addElement("e2");

    // The refusal comes first, while the element still has both keys, to show that a failed
    // removal leaves them in place.
    library->failHooksWith(kErrorUnexpectedHTTPResponse);
    EXPECT_EQ(codeOf(await(Group::removeElementsFromGroup(shelf, list({both})))),
              kErrorUnexpectedHTTPResponse);
    EXPECT_EQ(keyOf(both, shelf), "c");

    library->failHooksWith(0);
    ASSERT_TRUE(await(Group::removeElementsFromGroup(shelf, list({both, neither}))).isValid());
    // An empty key tells the hook that the element leaves the group. The element that wasn't in
    // the shelf is passed along too and causes no error.
    EXPECT_EQ(library->orderCalls().back().orders, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(keyOf(both, shelf), "");
    // Unlike a move, a removal leaves the element's other groups of the same classifier alone.
    EXPECT_EQ(keyOf(both, box), "d");
    EXPECT_EQ(codeOf(await(Group::removeElementsFromGroup(shelf, {}))), kErrorInvalidArgument);
}

TEST_F(GroupMovingTest, RemovedChildGroupsGoToTheTopLevelOfTheirOwnClassifier) {
    addGroup("a", "m");
    addGroup("b", "t");
    auto tags = addGroup("tags", "c", "", "tags");
    auto child = addGroup("child", "d", "tags", "tags");
    auto member = addElement("e1", {{tags, "e"}});
    auto stranger = addElement("e2");
    // With "x" this is the last top-level group of "tags". The "$default" group b ends at "t", so
    // the wrong classifier would give other keys.
    auto notAChild = addGroup("other", "x", "", "tags");

    ASSERT_TRUE(await(Group::removeOrderedNodesFromGroup(tags, {child, member})).isValid());
    // Keys are generated for both nodes, but only the group takes one, the first of the two. The
    // element gets an empty key, since it just leaves and has no place at the top level.
    const auto call = library->orderCalls().back();
    EXPECT_TRUE(call.leaving);
    // After the last group of the "tags" classifier, not of "$default".
    EXPECT_EQ(call.orders, (std::vector<std::string>{keysBetween("x", "", 2)[0], ""}));
    EXPECT_EQ(child->order(), call.orders[0]);
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_EQ(keyOf(member, tags), "");

    // Here a node outside the group is an error, whereas removeElementsFromGroup accepts one. The
    // second refusal concerns a top-level group, which has no parent to leave.
    EXPECT_EQ(codeOf(await(Group::removeOrderedNodesFromGroup(tags, {stranger}))), kErrorInvalidArgument);
    EXPECT_EQ(codeOf(await(Group::removeOrderedNodesFromGroup(tags, {notAChild}))), kErrorInvalidArgument);
}

TEST_F(GroupMovingTest, InsideABatchTheMoveIsOnTheMainQueueBeforeTheCallReturns) {
    auto shelf = addGroup("shelf", "m");
    auto moved = addElement("e1");
    library->batching = true;
    Heard<bool> heard;
    // The future is deliberately left waiting. The next task on the main queue must find the key
    // already set, which works because the fake library completes its hook at once while a batch
    // is open.
    auto future = Group::moveElementsToGroup(shelf, list({moved}), nullptr, heard.callback());
    // What the caller posts next, as the end of its batch would be, finds the move made.
    EXPECT_NE(onMain([&] { return moved->groupOrders.order(shelf); }), "");
    EXPECT_TRUE(await(std::move(future)).isValid());
    EXPECT_TRUE(heard.awaited().isValid());
    EXPECT_EQ(heard.queue(), kCallbackTaskQueueId);
}

} // namespace
} // namespace getest
