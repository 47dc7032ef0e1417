// Replacing a representation's children: in place for one the service does not know, through a local
// copy in the element's set for one it stores.

#include "LibraryProcessHarness.h"
#include "RepresentationFixture.h"
#include "element/ElementImpl.h"

#include <OrvexMox/FileSystemUtilities.h>
#include <filesystem>
#include <mutex>
#include <regex>

using namespace reptest;

namespace {

using PublicList = std::vector<std::shared_ptr<Representation>>;

// Drives setChildren on representations built in memory and checks the resulting lists, deletion
// marks and error codes. The helpers build objects on one shared SharedData, and the setChildren
// wrapper waits for the answer, so the parent's list can be read right after a call. A local
// parent has its own list changed. A stored parent is left as it was, and the outcome is read from
// the element, which then holds a new object. Attaching to an element is posted through onMain,
// while addChild and setChildren are called straight from the test's thread.
class ChildrenTest : public ::testing::Test {
protected:
    // The objects of a test share this instance, so setting its shut flag affects each of them
    // from then on.
    std::shared_ptr<SharedData> sharedData = makeSharedData();
    lumo::test::TempFolder temp;

    // No path, no address and a false file flag make a representation that can hold children. The
    // last constructor argument is the negation of known, so the default gives one the service
    // does not know.
    std::shared_ptr<RepresentationImpl> composite(const std::string& id, bool known = false) {
        return std::make_shared<RepresentationImpl>(sharedData, id, "application/vnd.pack", "", "", false,
                                                    false, false, 0, 0, orvexLumoLib::kInvalid, !known);
    }
    std::shared_ptr<RepresentationImpl> file(const std::string& id, const std::string& name,
                                             bool known = false) {
        const auto path = temp.path() / name;
        // The file has to exist with recognisable bytes because a stored child is copied on disk:
        // kept.jpg holds "content of kept.jpg", which the copy is later compared with.
        lumo::test::writeFile(path, "content of " + name);
        // In C++20 generic_u8string yields char8_t elements, which do not convert to std::string,
        // so the bytes are carried over through iterators. The generic form uses forward slashes
        // on each platform.
        const auto text = path.generic_u8string();
        return std::make_shared<RepresentationImpl>(sharedData, id, "image/png",
                                                    std::string(text.begin(), text.end()), "", true, false,
                                                    false, 3, 4, orvexLumoLib::kInvalid, !known);
    }
    // Turns the asynchronous call into a plain result: value() for success, codeOf() for a
    // refusal.
    ValueOrError<bool> setChildren(const std::shared_ptr<RepresentationImpl>& parent,
                                   const PublicList& children) {
        auto future = parent->setChildren(children);
        return waitFor(future);
    }
    // A stored child: filed as a service record files it, since a stored parent takes no addChild.
    static void fileChild(const std::shared_ptr<RepresentationImpl>& parent,
                          const std::shared_ptr<RepresentationImpl>& child) {
        // The map, the ordered list and the relationship are set together by hand, since no
        // addChild runs here to keep them in step. A child filed in one container alone would
        // leave the parent inconsistent.
        parent->childrenById[child->storedId] = child;
        parent->childList.push_back(child);
        child->storedRelationship = orvexLumoLib::kChild;
    }
    // Returns the public pointer type so that lists compare with PublicList. Equality of shared
    // pointers is identity, so a copy with the same content counts as different.
    static PublicList childrenOf(const std::shared_ptr<RepresentationImpl>& parent) {
        return parent->children();
    }
};

// Several refused lists contain kept next to a bad entry, so a change applied halfway would show
// up in the parent's list or in kept's deletion mark.
TEST_F(ChildrenTest, RefusalsChangeNothing) {
    auto parent = composite("local-p");
    auto kept = composite("local-k");
    parent->addChild(kept);
    auto fileBased = file("local-f", "f.png");
    auto deletedParent = composite("local-dp");
    // Two different flags are exercised: the parent is refused through deleted, the child further
    // down through deletedAtBackEnd alone.
    deletedParent->deleted = true;
    auto deletedChild = composite("local-dc");
    deletedChild->deletedAtBackEnd = true;
    auto element = std::make_shared<ElementImpl>(sharedData, "e-1", "E", "t", 1, 1, false, false);
    auto elsewhere = composite("local-e");
    onMain(sharedData, [&] { element->_attachRepresentation(elsewhere, orvexLumoLib::kPrimary); });
    auto ancestor = composite("local-a");
    // Builds the chain local-a, local-p, local-k. Giving local-a to local-p as a child would close
    // a cycle.
    ancestor->addChild(parent);
    auto otherParent = composite("local-o");
    auto heldElsewhere = composite("local-h");
    otherParent->addChild(heldElsewhere);

    struct Case {
        const char* what;
        std::shared_ptr<RepresentationImpl> target;
        PublicList children;
        int32_t code;
    };
    // In the null case a valid composite stands before the null pointer, so the whole list has to
    // be checked before its first entry is taken. The file-based parent is refused even for an
    // empty list, which shows that the kind of parent matters and not the number of children.
    const Case cases[] = {
        {"a null entry", parent, {composite("local-n1"), nullptr}, kErrorInvalidArgument},
        {"a deleted parent", deletedParent, {}, kErrorComponentDeleted},
        {"a file-based parent, even with no children", fileBased, {}, kErrorFileRepresentationChild},
        {"a deleted child", parent, {kept, deletedChild}, kErrorComponentDeleted},
        {"a child attached to an element", parent, {elsewhere}, kErrorAlreadyAttached},
        {"the same child twice", parent, {kept, kept}, kErrorInvalidArgument},
        {"the parent itself", parent, {parent}, kErrorInvalidArgument},
        {"an ancestor", parent, {ancestor}, kErrorInvalidArgument},
        {"a child another representation holds", parent, {kept, heldElsewhere}, kErrorAlreadyAttached},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeOf(setChildren(c.target, c.children)), c.code) << c.what;
        // Checked after each case, also where another object is the target, so the cases cannot
        // build on a list altered by an earlier one.
        EXPECT_EQ(childrenOf(parent), PublicList{kept}) << c.what;
        EXPECT_FALSE(kept->isMarkedDeleted()) << c.what;
    }
    // Comes last because the flag stays set for the rest of the test. The empty list would be
    // accepted by this parent otherwise.
    sharedData->shut = true;
    EXPECT_EQ(codeOf(setChildren(parent, {})), kErrorManagerShut);
}

// One object under two parents would be deleted for good by the one that lets it go while the other still
// lists it: a child goes to a second parent only once the first has let it go.
TEST_F(ChildrenTest, AChildHasOneParentAtATime) {
    auto first = composite("local-1");
    auto second = composite("local-2");
    auto child = composite("local-c");
    first->addChild(child);
    // addChild reports a refusal by throwing and setChildren through its result, but both give the
    // same code for a child held elsewhere.
    EXPECT_EQ(thrownCode([&] { second->addChild(child); }), kErrorAlreadyAttached);
    EXPECT_EQ(codeOf(setChildren(second, {child})), kErrorAlreadyAttached);
    EXPECT_TRUE(childrenOf(second).empty());
    // Its own parent may take it again, alone or among others.
    EXPECT_NO_THROW(first->addChild(child));
    // A list may mix a new object with a child this parent already holds; only being held by
    // another parent is refused.
    EXPECT_TRUE(setChildren(first, {composite("local-n"), child}).value());

    // Let go by a replacement of the whole list, it is deleted for good, and no one else lists it.
    EXPECT_TRUE(setChildren(first, {}).value());
    EXPECT_TRUE(child->isMarkedDeleted());
    EXPECT_TRUE(childrenOf(second).empty());
}

// One parent passes through the lists {1, 2}, {2, 1}, {3, 1} and the empty list. Each step starts
// from the result of the one before, so the order of the calls matters.
TEST_F(ChildrenTest, InPlaceTheNewListAndItsOrderAreTaken) {
    auto parent = composite("local-p");
    auto first = composite("local-1");
    auto second = composite("local-2");
    auto grandchild = composite("local-g");
    second->addChild(grandchild);
    parent->addChild(first);
    parent->addChild(second);

    // The promise can be fulfilled once; a second set_value would throw, so the callback must not
    // run twice.
    std::promise<ValueOrError<bool>> called;
    auto future = parent->setChildren({first, second}, [&](const auto& result) { called.set_value(result); });
    EXPECT_TRUE(waitFor(future).value());
    auto fromCallback = called.get_future();
    EXPECT_TRUE(waitFor(fromCallback).value());
    EXPECT_EQ(childrenOf(parent), (PublicList{first, second}));

    // The same children in another order take that order.
    EXPECT_TRUE(setChildren(parent, {second, first}).value());
    EXPECT_EQ(childrenOf(parent), (PublicList{second, first}));

    auto third = composite("local-3");
    EXPECT_TRUE(setChildren(parent, {third, first}).value());
    EXPECT_EQ(childrenOf(parent), (PublicList{third, first}));
    EXPECT_EQ(third->relationship(), orvexLumoLib::kChild);
    // second is absent from {third, first}, so it is deleted under both flags, and the deletion
    // reaches down to its own child. first is listed again and stays.
    EXPECT_TRUE(second->isDeleted() && second->isDeletedAtBackEnd());
    EXPECT_TRUE(grandchild->isMarkedDeleted());

    // An empty list is a valid request that removes the remaining children, not a call without
    // effect.
    EXPECT_TRUE(setChildren(parent, {}).value());
    EXPECT_TRUE(childrenOf(parent).empty());
    EXPECT_TRUE(third->isMarkedDeleted());
    EXPECT_EQ(third->element(), nullptr);
}

TEST_F(ChildrenTest, NewChildrenTakeTheElementOfALocalParent) {
    auto element = std::make_shared<ElementImpl>(sharedData, "e-1", "E", "t", 1, 1, false, false);
    auto parent = composite("local-p");
    // The parent gets its element before setChildren runs, so there is an element to hand down to
    // the new child.
    onMain(sharedData, [&] { element->_attachRepresentation(parent, orvexLumoLib::kPrimary); });
    auto child = composite("local-c");
    auto grandchild = composite("local-g");
    // The grandchild is added while neither object has an element, so it can get one only if the
    // element is passed down the whole subtree.
    child->addChild(grandchild);
    EXPECT_TRUE(setChildren(parent, {child}).value());
    EXPECT_EQ(child->element(), element);
    EXPECT_EQ(grandchild->element(), element);
    // Already a child here, so not "attached elsewhere".
    EXPECT_TRUE(setChildren(parent, {child}).value());
}

// Fixture for parents the service stores. Three representations sit in one element under different
// relationships, so a test that replaces one can check that the others are still the same objects.
// The member initialisers use sharedData and temp, which works because the base class is
// constructed first.
class StoredChildrenTest : public ChildrenTest {
protected:
    void SetUp() override {
        // Children are filed before the parents are attached, so the element receives complete
        // trees.
        fileChild(primary, oldPicture);
        fileChild(primary, kept);
        fileChild(rendition, composite("r-rc", true));
        onMain(sharedData, [&] {
            element->_attachRepresentation(primary, orvexLumoLib::kPrimary);
            element->_attachRepresentation(rendition, orvexLumoLib::kRendition);
            element->_attachRepresentation(alternate, orvexLumoLib::kAlternate);
        });
        // Gives the stored primary custom data that its local copy must carry over, with one key
        // that contains a '#' and one that does not.
        primary->customDataMap = {{"ns#k", json("1")}, {"plain", json("2")}};
    }
    // Copied files land directly in the system's temporary directory, so tests record their paths
    // in copies for removal here. The error_code overload keeps a file that cannot be removed from
    // throwing during teardown.
    void TearDown() override {
        for (const auto& made : copies) {
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::u8path(made), ignored);
        }
    }

    // A real element: one the service does not know takes the new set at once, on the main queue.
    std::shared_ptr<ElementImpl> element =
        std::make_shared<ElementImpl>(sharedData, "e-1", "E", "t", 1, 1, false, true);
    std::shared_ptr<RepresentationImpl> primary = composite("r-p", true);
    std::shared_ptr<RepresentationImpl> oldPicture = file("r-old", "old.png", true);
    // The name ends in .jpg although file() gives the type image/png, so the .jpg expected on the
    // copy must come from the path and not from the type.
    std::shared_ptr<RepresentationImpl> kept = file("r-kept", "kept.jpg", true);
    std::shared_ptr<RepresentationImpl> rendition = composite("r-r", true);
    std::shared_ptr<RepresentationImpl> alternate = composite("r-a", true);
    std::vector<std::string> copies;
};

TEST_F(StoredChildrenTest, TheElementTakesALocalCopyWithTheNewChildren) {
    auto added = file("local-new", "new.png");
    EXPECT_TRUE(setChildren(primary, {kept, added}).value());

    // Success is not visible on primary itself; the element has to be asked again for the object
    // that took its place.
    auto replacement = implOf(element->primaryRepresentation());
    ASSERT_TRUE(replacement);
    EXPECT_NE(replacement, primary);
    EXPECT_FALSE(replacement->knownToBackEnd);
    EXPECT_EQ(replacement->type(), "application/vnd.pack");
    EXPECT_EQ(replacement->customDataMap, primary->customDataMap);
    // The other relationships must hold the identical objects, since replacing the primary gives
    // no reason to copy them.
    EXPECT_EQ(element->renditionRepresentations(), PublicList{rendition});
    EXPECT_EQ(element->alternateRepresentations(), PublicList{alternate});
    // The element let the old object go.
    EXPECT_EQ(primary->element(), nullptr);

    const auto children = replacement->childList;
    // Stops the test on a wrong size, because the entries are indexed below.
    ASSERT_EQ(children.size(), 2u);
    // The kept child belongs to the element with the old representation, so it is copied; the new one
    // is taken as it is.
    auto keptCopy = implOf(children[0]);
    EXPECT_NE(keptCopy, kept);
    EXPECT_EQ(implOf(children[1]), added);
    EXPECT_EQ(added->relationship(), orvexLumoLib::kChild);
    // Recorded before the remaining checks, so the file is removed even when one of them fails.
    copies.push_back(keptCopy->localPath);
    const auto temporary = OrvexMox::FileSystemUtilities::temporaryDirectoryPath();
    EXPECT_TRUE(keptCopy->localPath.starts_with(temporary)) << keptCopy->localPath << " in " << temporary;
    // regex_match must cover the whole remainder after the directory, so that directory string has
    // to end with its separator. The name has the form of a random UUID in lower case, where the
    // third group starts with 4, followed by the extension of the source.
    EXPECT_TRUE(
        std::regex_match(keptCopy->localPath.substr(temporary.size()),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}\\.jpg")))
        << keptCopy->localPath;
    EXPECT_TRUE(keptCopy->moveFile);
    EXPECT_EQ(lumo::test::readFile(std::filesystem::u8path(keptCopy->localPath)), "content of kept.jpg");
    // The stored representation itself is not changed in place.
    EXPECT_EQ(primary->childList, (RepresentationOmtqList{oldPicture, kept}));
}

TEST_F(StoredChildrenTest, ARenditionIsReplacedInItsPlace) {
    // rendition had the stored child r-rc; the empty list gives a replacement without children,
    // still filed as a rendition.
    EXPECT_TRUE(setChildren(rendition, {}).value());
    const auto renditions = element->renditionRepresentations();
    ASSERT_EQ(renditions.size(), 1u);
    EXPECT_NE(renditions[0], rendition);
    EXPECT_TRUE(implOf(renditions[0])->childList.empty());
    EXPECT_EQ(element->primaryRepresentation(), primary);
}

TEST_F(StoredChildrenTest, TheElementsAnswerIsTheAnswer) {
    auto readOnly = std::make_shared<ElementImpl>(sharedData, "e-ro", "E", "t", 1, 1, true, true);
    auto stored = composite("r-ro", true);
    // The element is the one that refuses. Its error comes back as the result of setChildren, and
    // the stored object keeps its place as primary.
    onMain(sharedData, [&] { readOnly->_attachRepresentation(stored, orvexLumoLib::kPrimary); });
    EXPECT_EQ(codeOf(setChildren(stored, {composite("local-z")})), kErrorReadOnly);
    EXPECT_EQ(readOnly->primaryRepresentation(), stored);
}

TEST_F(StoredChildrenTest, AStoredChildOrARepresentationWithoutElementIsRefused) {
    // Only a child of another representation: not in the element's set.
    EXPECT_EQ(codeOf(setChildren(kept, {})), kErrorFileRepresentationChild);
    auto storedChild = implOf(rendition->childList[0]);
    EXPECT_EQ(codeOf(setChildren(storedChild, {composite("local-x")})), kErrorInvalidArgument);
    EXPECT_EQ(element->primaryRepresentation(), primary);

    // The element is gone: nothing to replace the representation in.
    auto orphan = composite("r-o", true);
    {
        // The scope ends the test's hold on the element while orphan lives on. The expected error
        // depends on the representation not keeping its element alive.
        auto gone = std::make_shared<ElementImpl>(sharedData, "e-2", "E", "t", 1, 1, false, false);
        onMain(sharedData, [&] { gone->_attachRepresentation(orphan, orvexLumoLib::kPrimary); });
    }
    EXPECT_EQ(codeOf(setChildren(orphan, {composite("local-y")})), kErrorLogicalError);
}

} // namespace
