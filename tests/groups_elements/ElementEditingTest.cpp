// The checks and local effects of an element's changes: names, tags, custom-data keys, order keys,
// usage reports and the replacement of its representation set.

#include "Fixture.h"

namespace getest {
namespace {

// Puts an element's writers through good and bad input and checks both the answer and the state
// left behind. Writers that answer through a future are awaited and compared by code; blocking
// members that throw go through thrownCode. The underscored members are called inside onMain,
// since they belong to the main queue. The state flags are set directly on the element, which lets
// a test reach a refusal without a service that causes it.
class ElementEditingTest : public GroupsElementsTest {
protected:
    std::shared_ptr<RepresentationImpl> file(const std::string& id) {
        // The relationship starts as kInvalid, so any other value seen later was stored by the
        // call under test.
        return std::make_shared<RepresentationImpl>(sharedData, id, "image/png", "/tmp/" + id, "", true,
                                                    false, false, 0, 0, orvexLumoLib::kInvalid, true);
    }
    orvexLumoLib::eRepresentationRelationship relationshipOf(const std::shared_ptr<RepresentationImpl>& r) {
        return r->relationship();
    }
};

TEST_F(ElementEditingTest, ChangesCheckTheirArgumentsAndTheElementFirst) {
    auto element = addElement("e1");
    struct Case {
        const char* what;
        std::function<orvexLumoLib::ResultFuture<bool>(const orvexLumoLib::ResultCallback<bool>&)> call;
        int32_t code;
        const char* message;
    };
    // Messages are compared to the letter, so rewording one in the library needs the same edit
    // here. The blank name holds a form feed and a vertical tab, so trimming spaces alone would
    // let it through.
    const Case cases[] = {
        {"null name", [&](auto cb) { return element->setName(nullptr, cb); }, kErrorInvalidArgument,
         "name can't be null"},
        {"blank name", [&](auto cb) { return element->setName(" \f\v ", cb); }, kErrorInvalidArgument,
         "name can't be empty"},
        {"null key name", [&](auto cb) { return element->setCustomData(nullptr, nullptr, 1, cb); },
         kErrorInvalidArgument, "keyName can't be null"},
        {"blank namespace", [&](auto cb) { return element->setCustomData(" ", "k", 1, cb); },
         kErrorInvalidArgument, "keyNamespace cant' be empty"},
        {"null primary", [&](auto cb) { return element->representations(nullptr, {}, {}, cb); },
         kErrorInvalidArgument, "Invalid representation"},
    };
    for (const auto& test : cases) {
        // One failure is heard twice, through the future and through the callback, and both must
        // carry the same code.
        Heard<bool> heard;
        auto result = await(test.call(heard.callback()));
        EXPECT_EQ(codeOf(result), test.code) << test.what;
        EXPECT_EQ(messageOf(result), test.message) << test.what;
        EXPECT_EQ(codeOf(heard.awaited()), test.code) << test.what;
    }
    EXPECT_FALSE(element->customData(nullptr, "k").isValid());
    settle();
    EXPECT_EQ(queue->count(), 0u) << "nothing reached the main queue's workers";

    // The arguments are valid from here on, so a refusal can only come from the element's state.
    // readOnly is cleared before managerShut is set, which keeps the two codes apart.
    element->readOnly = true;
    EXPECT_EQ(codeOf(await(element->setName("New"))), kErrorReadOnly);
    EXPECT_EQ(codeOf(await(element->tags({"a"}))), kErrorReadOnly);
    EXPECT_EQ(codeOf(await(element->setCustomData("ns", "k", 1))), kErrorReadOnly);
    element->readOnly = false;
    element->managerShut = true;
    EXPECT_EQ(codeOf(await(element->setName("New"))), kErrorManagerShut);
    EXPECT_EQ(codeOf(await(element->tags({"a"}))), kErrorManagerShut);
    EXPECT_EQ(element->name(), "Tree");
}

TEST_F(ElementEditingTest, AnElementOnlyHereTakesItsChangesAtOnce) {
    auto element = makeElement("local-1", false);
    // Tags are trimmed before they are compared: " a" and "a " become one "a", the empty one is
    // dropped and "b" stays, so four given leave two.
    EXPECT_TRUE(await(element->tags({" a", "a ", "", "b"})).isValid());
    EXPECT_EQ(element->tags(), (std::set<std::string>{"a", "b"}));
    // The key name contains '#', the character that joins namespace and name in a record's custom
    // data, as in "ns#k". It must come back as "ns" and "a#b", not as "ns#a" and "b".
    EXPECT_TRUE(await(element->setCustomData("ns", "a#b", "v")).isValid());
    auto entries = element->customData();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].keyNamespace, "ns");
    EXPECT_EQ(entries[0].keyName, "a#b");
    EXPECT_EQ(codeOf(await(element->setName("New"))), kErrorComponentDeleted) << "a rename needs the service";
}

TEST_F(ElementEditingTest, OrderKeysAreCheckedTrimmedAndKeptPerGroup) {
    auto shelf = addGroup("g1", "m");
    auto tags = addGroup("t1", "m", "", "tags");
    auto element = addElement("e1");
    EXPECT_TRUE(element->setOrder(shelf, " bcd "));
    // Trimming comes before the comparison: " bcd " was stored as "bcd", so giving "bcd" now
    // changes nothing and returns false.
    EXPECT_FALSE(element->setOrder(shelf, "bcd"));
    EXPECT_EQ(element->order(shelf), "bcd");
    EXPECT_EQ(thrownCode([&] { element->setOrder(shelf, " "); }), kErrorInvalidArgument);
    EXPECT_EQ(thrownCode([&] { element->setOrder(shelf, "aa"); }), kErrorInvalidArgument);

    auto elsewhere = std::make_shared<FakeLibrary>(sharedData, "lib-2");
    auto foreign = addGroup("f1", "m", "", "$default", elsewhere);
    // The key "b" is fine in itself; the refusal comes from the group, which sits in lib-2 while
    // the element is in the fixture's own library.
    EXPECT_EQ(thrownCode([&] { element->setOrder(foreign, "b"); }), kErrorNotAChild);

    EXPECT_TRUE(onMain([&] { return element->_hasOrderInClassifier(""); }));
    EXPECT_FALSE(onMain([&] { return element->_hasOrderInClassifier("tags"); }));
    EXPECT_EQ(element->order(tags), "");
    EXPECT_TRUE(element->removeFromGroup(shelf));
    // Leaving a group the element is no longer in is no error, only a false for "nothing changed".
    EXPECT_FALSE(element->removeFromGroup(shelf));

    element->readOnly = true;
    EXPECT_EQ(thrownCode([&] { element->setOrder(shelf, "b"); }), kErrorReadOnly);
    // Deletion goes further than read-only: even reading an order key throws.
    element->deleted = true;
    EXPECT_EQ(thrownCode([&] { element->order(shelf); }), kErrorComponentDeleted);
}

TEST_F(ElementEditingTest, TheGroupsBodyKeepsTheClassifiersOtherGroupsWhenTheElementLeavesOne) {
    auto shelf = addGroup("shelf", "m");
    // The quote in the id makes the expected body prove that ids are escaped when the JSON is put
    // together.
    auto box = addGroup("b\"x", "n");
    auto tags = addGroup("t1", "m", "", "tags");
    auto element = addElement("e1", {{shelf, "c"}, {box, "d"}, {tags, "e"}});
    // When shelf leaves, the body lists what remains in its classifier, here box with "d". The
    // group under "tags" is not mentioned, as it belongs to another classifier.
    EXPECT_EQ(onMain([&] { return element->_groupsBody(shelf, ""); }),
              R"({"groups":{"$default":[{"id":"b\"x","order":"d"}]}})");
    // With a new key the body names shelf alone and does not repeat box.
    EXPECT_EQ(onMain([&] { return element->_groupsBody(shelf, "f"); }),
              R"({"groups":{"$default":[{"id":"shelf","order":"f"}]}})");
    // The last group of a classifier leaves an empty array behind; the classifier's member itself
    // stays in the body.
    EXPECT_EQ(onMain([&] { return element->_groupsBody(tags, ""); }), R"({"groups":{"tags":[]}})");
}

TEST_F(ElementEditingTest, UsageOfAnotherElementsRepresentationIsRefused) {
    auto element = addElement("e1");
    auto other = addElement("e2");
    auto theirs = file("r1");
    onMain([&] { other->_attachRepresentation(theirs, orvexLumoLib::kPrimary); });
    EXPECT_EQ(thrownCode([&] { element->reportUsage(theirs, "open"); }), kErrorNotAChild);
    EXPECT_EQ(thrownCode([&] { makeElement("e3", true)->reportUsage(nullptr, "open"); }),
              kErrorInvalidArgument)
        << "an element in no library";
}

TEST_F(ElementEditingTest, AReplacementChecksEveryEntryBeforeItStoresAnyRelationship) {
    auto element = makeElement("local-1", false);
    auto other = makeElement("local-2", false);
    auto primary = file("r1");
    auto theirs = file("r2");
    EXPECT_TRUE(await(other->representations(theirs, {}, {})).isValid());

    auto fresh = file("r3");
    // The foreign representation stands in the last list, so fresh and primary have been looked at
    // before the refusal. Storing while checking would leave them with a relationship.
    EXPECT_EQ(codeOf(await(element->representations(fresh, {primary}, {theirs}))), kErrorNotAChild);
    EXPECT_EQ(relationshipOf(fresh), orvexLumoLib::kInvalid) << "a refused call stores nothing";
    EXPECT_EQ(relationshipOf(primary), orvexLumoLib::kInvalid);

    // fresh is given in the second and the third list but is one child: with primary that makes
    // two representations, not three.
    EXPECT_TRUE(await(element->representations(primary, {fresh}, {fresh})).isValid());
    EXPECT_EQ(relationshipOf(fresh), orvexLumoLib::kAlternate) << "the last occurrence decides";
    EXPECT_EQ(element->representations().size(), 2u);
    // A stored relationship is final: fresh is already an alternate and can't be made the primary.
    EXPECT_EQ(codeOf(await(element->representations(fresh, {primary}, {}))), kErrorRepresentationImmutable);

    // A representation under an id already in the set leaves the one there; those not given leave.
    auto twin = file("r1");
    EXPECT_TRUE(await(element->representations(twin, {}, {})).isValid());
    EXPECT_EQ(element->primaryRepresentation(), primary);
    EXPECT_EQ(element->representations().size(), 1u);
    EXPECT_TRUE(fresh->isMarkedDeleted());
    EXPECT_EQ(fresh->element(), nullptr);
}

TEST_F(ElementEditingTest, ARepresentationADroppedSetLeftBehindCanBeGivenAgain) {
    auto element = makeElement("local-1", false);
    auto first = file("r1");
    auto second = file("r2");
    ASSERT_TRUE(await(element->representations(first, {}, {})).isValid());
    ASSERT_TRUE(await(element->representations(second, {}, {})).isValid());
    ASSERT_TRUE(first->isMarkedDeleted());

    // Given again, it is the element's own once more, not a deleted one dropped at once.
    ASSERT_TRUE(await(element->representations(first, {}, {})).isValid());
    EXPECT_EQ(element->primaryRepresentation(), first);
    EXPECT_FALSE(first->isMarkedDeleted());
    EXPECT_EQ(first->element(), element);

    // So is one a new element is made from.
    ASSERT_TRUE(second->isMarkedDeleted());
    // second lost its place when first was given again, so it arrives here marked deleted and the
    // mark has to be cleared.
    auto made = ElementImpl::collectRepresentations(sharedData, "N", "T", second, {}, {});
    ASSERT_TRUE(made.isValid()) << messageOf(made);
    EXPECT_FALSE(second->isMarkedDeleted());
    EXPECT_EQ(made.value()->primaryRepresentation(), second);
}

} // namespace
} // namespace getest
