// An element's state as made, its representations in order, and its place in a library.

#include "ObjectShapes.h"

#include <gtest/gtest.h>

using namespace shapes;
using orvexLumoLib::Representation;

namespace {

// The objects of one test hang on a single SharedData, made anew for each test. Attaching goes
// through onMain, while the public queries in the tests are called directly.
class ElementShapeTest : public ::testing::Test {
protected:
    std::shared_ptr<SharedData> sharedData = makeSharedData();

    std::shared_ptr<RepresentationImpl> representation(const std::string& id) {
        return makeRepresentation(sharedData, {.id = id, .path = "/tmp/" + id, .fileBased = true});
    }
    void attach(const std::shared_ptr<ElementImpl>& element, const std::shared_ptr<RepresentationImpl>& added,
                orvexLumoLib::eRepresentationRelationship relationship) {
        onMain(sharedData, [&] { element->_attachRepresentation(added, relationship); });
    }
};

// The last argument of makeElement decides whether the id is shown: with false, "local-3" stays
// hidden and id() is empty, with true "el-1" is visible. A local element already counts its
// children as loaded, and library() is null as long as no parent has been set.
TEST_F(ElementShapeTest, LocalElementShowsNoIdNoReferenceAndNoTags) {
    auto local = makeElement(sharedData, "local-3", false);
    EXPECT_EQ(local->id(), "");
    EXPECT_EQ(local->elementRef(), "");
    EXPECT_TRUE(local->tags().empty());
    EXPECT_EQ(local->name(), "Tree");
    EXPECT_EQ(local->type(), orvexLumoLib::kElementType_Image);
    EXPECT_EQ(local->library(), nullptr);
    EXPECT_TRUE(local->childrenLoaded);

    auto known = makeElement(sharedData, "el-1", true);
    EXPECT_EQ(known->id(), "el-1");
}

TEST_F(ElementShapeTest, AnElementIsAnOrderedNodeThatIsNoGroup) {
    std::shared_ptr<orvexLumoLib::OrderedNode> node = makeElement(sharedData, "el-1", true);
    // The const reference selects the const overloads, which must agree with the non-const ones.
    const auto& constNode = *node;
    EXPECT_TRUE(node->isElement());
    EXPECT_FALSE(node->isGroup());
    EXPECT_EQ(node->asGroup(), nullptr);
    EXPECT_EQ(constNode.asGroup(), nullptr);
    EXPECT_EQ(node->asElement(), std::dynamic_pointer_cast<orvexLumoLib::Element>(node));
    EXPECT_EQ(constNode.asElement(), node->asElement());
}

TEST_F(ElementShapeTest, DeletedAtTheBackEndAloneCountsAsDeleted) {
    auto element = makeElement(sharedData, "el-1", true);
    EXPECT_FALSE(element->isDeleted());
    // This flag is separate from element->deleted, which stays untouched here; either of them is
    // enough to make the element unusable.
    element->deletedAtBackEnd = true;
    EXPECT_TRUE(element->isDeleted());
    EXPECT_EQ(thrownCode([&] { onMain(sharedData, [&] { element->_ensureUsable(); }); }),
              kErrorComponentDeleted);
    // Passing true makes the check accept a deleted element, so nothing is thrown and thrownCode
    // gives -1.
    EXPECT_EQ(thrownCode([&] { onMain(sharedData, [&] { element->_ensureUsable(true); }); }), -1);
}

TEST_F(ElementShapeTest, PrimaryComesFirstThenKeyOrder) {
    auto element = makeElement(sharedData, "el-1", true);
    attach(element, representation("r1"), orvexLumoLib::kRendition);
    attach(element, representation("r2"), orvexLumoLib::kRendition);
    attach(element, representation("r3"), orvexLumoLib::kPrimary);
    attach(element, representation("r4"), orvexLumoLib::kAlternate);

    std::vector<std::string> ids;
    for (const auto& each : element->representations()) {
        ids.push_back(each->representationInternal()->omtqPointer()->storedId);
    }
    // r3 was attached third but leads as the primary. The others follow neither the order of
    // attaching nor that of their ids, r2 before r1, so code must not rely on either.
    EXPECT_EQ(ids, (std::vector<std::string>{"r3", "r2", "r1", "r4"}));

    // A lone representation is listed but not promoted: as an alternate it leaves the element
    // without a primary.
    auto single = makeElement(sharedData, "el-2", true);
    attach(single, representation("only"), orvexLumoLib::kAlternate);
    ASSERT_EQ(single->representations().size(), 1u);
    EXPECT_EQ(single->primaryRepresentation(), nullptr);
}

TEST_F(ElementShapeTest, RelationshipQueriesFilterTheSet) {
    auto element = makeElement(sharedData, "el-1", true);
    auto primary = representation("r1");
    auto small = representation("r2");
    auto large = representation("r3");
    attach(element, primary, orvexLumoLib::kPrimary);
    attach(element, small, orvexLumoLib::kRendition);
    attach(element, large, orvexLumoLib::kRendition);
    attach(element, representation("r4"), orvexLumoLib::kAlternate);

    EXPECT_EQ(element->primaryRepresentation(), primary);
    EXPECT_EQ(element->renditionRepresentations().size(), 2u);
    EXPECT_EQ(element->alternateRepresentations().size(), 1u);
    // The filter narrows the renditions further; candidates are compared by pointer, so the result
    // must hold the very object that was attached.
    auto onlyLarge = element->renditionRepresentations(
        [&](const std::shared_ptr<const Representation>& candidate) { return candidate == large; });
    ASSERT_EQ(onlyLarge.size(), 1u);
    EXPECT_EQ(onlyLarge[0], large);

    // Two primaries name no primary at all.
    attach(element, representation("r5"), orvexLumoLib::kPrimary);
    EXPECT_EQ(element->primaryRepresentation(), nullptr);
}

// The id is the key of the set, so the second attach leaves one entry, with the new object and its
// new relationship: r1 goes from primary to rendition.
TEST_F(ElementShapeTest, AttachingUnderAnIdInUseReplacesTheEarlierRepresentation) {
    auto element = makeElement(sharedData, "el-1", true);
    auto first = representation("r1");
    auto second = representation("r1");
    attach(element, first, orvexLumoLib::kPrimary);
    attach(element, second, orvexLumoLib::kRendition);

    ASSERT_EQ(element->representations().size(), 1u);
    // Blanks and tabs around the id are trimmed before the lookup. An unknown id and a null one
    // both give null and do not throw.
    EXPECT_EQ(element->representation(" r1\t"), second);
    EXPECT_EQ(second->element(), element);
    EXPECT_EQ(second->relationship(), orvexLumoLib::kRendition);
    EXPECT_EQ(element->representation("r2"), nullptr);
    EXPECT_EQ(element->representation(nullptr), nullptr);
}

TEST_F(ElementShapeTest, DiscardingLocalContentChecksTheElementAndKeepsTheContent) {
    auto element = makeElement(sharedData, "el-1", true);
    auto file = representation("r1");
    attach(element, file, orvexLumoLib::kPrimary);

    // False together with the path still being there: the call checks the element but removes
    // nothing.
    EXPECT_FALSE(element->discardLocalContent());
    EXPECT_TRUE(file->hasLocalPath());

    element->deleted = true;
    EXPECT_EQ(thrownCode([&] { element->discardLocalContent(); }), kErrorComponentDeleted);
    // The deleted flag is still set at this point, so the result also fixes the order of the
    // checks: a shut manager is reported ahead of a deleted element.
    element->managerShut = true;
    EXPECT_EQ(thrownCode([&] { element->discardLocalContent(); }), kErrorManagerShut);
}

TEST_F(ElementShapeTest, CustomDataReadersHideKeysWithoutNamespace) {
    auto element = makeElement(sharedData, "el-1", true);
    // Stored keys have the form namespace#name and are split at the first #, so "ns#a#b" gives the
    // namespace "ns" and the name "a#b". "plain" has no namespace, and the list below therefore
    // has two entries, not three.
    element->nodeCustomData = {{"plain", OrvexMox::JSONValue("x")},
                               {"audio#data", OrvexMox::JSONValue(int64_t(7))},
                               {"ns#a#b", OrvexMox::JSONValue(true)}};
    EXPECT_EQ(element->customData("audio", "data").value(), OrvexMox::JSONValue(int64_t(7)));
    // A null namespace and a blank name give an invalid result like a key that does not exist, not
    // an exception.
    EXPECT_FALSE(element->customData(nullptr, "data").isValid());
    EXPECT_FALSE(element->customData("audio", " ").isValid());
    EXPECT_FALSE(element->customData("audio", "none").isValid());

    auto entries = element->customData();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].keyNamespace, "audio");
    EXPECT_EQ(entries[1].keyNamespace, "ns");
    EXPECT_EQ(entries[1].keyName, "a#b");
}

// The element keeps no batch state of its own. It asks its library, and without one the answer is
// false. Raising changeDepth on the library from outside is therefore enough to change what the
// element reports.
TEST_F(ElementShapeTest, LibraryAndBatchStateComeFromTheOwningLibrary) {
    auto element = makeElement(sharedData, "el-1", true);
    EXPECT_FALSE(element->_isBatchingChanges());

    auto library = makeLibrary(sharedData);
    onMain(sharedData, [&] { element->_setParent(library); });
    EXPECT_EQ(element->library(), library);
    EXPECT_FALSE(element->_isBatchingChanges());
    library->changeDepth = 1;
    EXPECT_TRUE(element->_isBatchingChanges());
}

// The order key is kept by the element, per group. A missing key reads as an empty string, and a
// stored one comes back trimmed, " bcd " as "bcd". A null group is a caller's mistake and throws,
// so it cannot be confused with a group that has no key yet.
TEST_F(ElementShapeTest, OrderInAGroupIsEmptyUntilTheElementHoldsAKey) {
    auto element = makeElement(sharedData, "el-1", true);
    auto group = makeGroup(sharedData, "g-1", "m", true);
    EXPECT_EQ(element->order(group), "");
    onMain(sharedData, [&] { element->groupOrders.setOrder(group, " bcd "); });
    EXPECT_EQ(element->order(group), "bcd");
    EXPECT_EQ(thrownCode([&] { element->order(nullptr); }), kErrorInvalidArgument);
}

} // namespace
