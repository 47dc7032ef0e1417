// A representation's state as made, its children and its link to an element.

#include "../support/Signal.h"
#include "ObjectShapes.h"

#include <gtest/gtest.h>

using namespace shapes;
using orvexLumoLib::Representation;
using testsupport::Signal;

namespace {

// GoogleTest builds a new fixture for each test, so every test gets a SharedData of its own;
// shutting it or blocking its main queue cannot reach another test.
class RepresentationShapeTest : public ::testing::Test {
protected:
    std::shared_ptr<SharedData> sharedData = makeSharedData();

    // Makes a representation with neither a path nor the known flag, which can take children. Its
    // id therefore stays internal: id() would answer an empty string, so the tests compare
    // pointers instead.
    std::shared_ptr<RepresentationImpl> composite(const std::string& id) {
        return makeRepresentation(sharedData, {.id = id, .type = "application/json"});
    }
};

TEST_F(RepresentationShapeTest, IdIsHiddenUntilTheServiceKnowsTheRepresentation) {
    auto local = makeRepresentation(sharedData, {.id = "local-7", .path = "/tmp/a.png", .fileBased = true});
    EXPECT_EQ(local->id(), "");
    EXPECT_EQ(local->relationship(), orvexLumoLib::kInvalid);
    EXPECT_TRUE(local->hasLocalPath());
    EXPECT_TRUE(local->isFileBased());

    // A file-based representation made from an address has no local path until the service gives one.
    auto address = makeRepresentation(sharedData, {.url = "https://example.test/a.png", .fileBased = true});
    EXPECT_TRUE(address->isFileBased());
    EXPECT_FALSE(address->hasLocalPath());

    // The known flag alone decides here: local-7 above was given an id just the same, but id() hid
    // it.
    auto known = makeRepresentation(sharedData, {.id = "rep-1", .known = true});
    EXPECT_EQ(known->id(), "rep-1");

    // The record form knows nothing until a record is applied.
    auto fromRecord = std::make_shared<RepresentationImpl>(sharedData, "rep-2", "image/png");
    EXPECT_EQ(fromRecord->id(), "");
    EXPECT_EQ(fromRecord->type(), "image/png");
    EXPECT_EQ(fromRecord->relationship(), orvexLumoLib::kInvalid);
    EXPECT_FALSE(fromRecord->isFileBased() || fromRecord->isExternalLink() || fromRecord->isMarkedDeleted());
}

TEST_F(RepresentationShapeTest, NoInternalObjectBehindANullRepresentation) {
    std::shared_ptr<Representation> representation = composite("local-1");
    // The two pointers have different static types, so the raw addresses are compared to show that
    // the same object comes back and not a copy or wrapper.
    EXPECT_EQ(representationInternal(representation).get(), representation.get());
    try {
        representationInternal(std::shared_ptr<Representation>());
        // Reached only when the call returns, so a missing exception fails the test instead of
        // slipping past the catch block.
        ADD_FAILURE() << "a null representation was accepted";
    } catch (const ErrorPtr& error) {
        EXPECT_EQ(error->code(), kErrorInvalidArgument);
        EXPECT_EQ(error->description(), "Invalid representation");
    }
}

TEST_F(RepresentationShapeTest, AtomicGettersAnswerWhileTheMainQueueIsBusy) {
    auto representation =
        std::make_shared<RepresentationImpl>(sharedData, "local-1", "image/png", "", "", false, false, true,
                                             640, 480, orvexLumoLib::kInvalid, true);
    // Shared with the blocking task, which may still be leaving its wait when the test ends.
    auto running = std::make_shared<Signal>();
    auto release = std::make_shared<Signal>();
    // Occupies the main queue until release is set. A getter that had to post there and wait for
    // its turn would be stuck behind this task.
    sharedData->mainQueue.enqueue([running, release] {
        running->set();
        release->wait();
    });
    // The getters must not be read before the task has started, or the queue might still be idle
    // and the test would show nothing.
    ASSERT_TRUE(running->wait());
    EXPECT_EQ(representation->width(), 640u);
    EXPECT_EQ(representation->height(), 480u);
    EXPECT_TRUE(representation->isFullSize());
    EXPECT_EQ(representation->contentLength(), 0u);
    release->set();
}

TEST_F(RepresentationShapeTest, AddChildRefusesWhatWouldBreakTheTree) {
    auto parent = composite("local-p");
    auto fileBased =
        makeRepresentation(sharedData, {.id = "local-f", .path = "/tmp/f.png", .fileBased = true});
    auto deleted = composite("local-d");
    // The flag is set directly, so this representation is deleted without ever having had a parent
    // or an element.
    deleted->deleted = true;
    auto element = makeElement(sharedData, "e-1", true);
    auto attached = composite("local-a");
    // The link must exist before the cases run, because two of them use this representation, once
    // as the parent and once as the child.
    onMain(sharedData, [&] { element->_attachRepresentation(attached, orvexLumoLib::kPrimary); });

    // One refused call: what names the row in a failure message, and code is the error that
    // addChild has to throw for that pair.
    struct Case {
        const char* what;
        std::shared_ptr<RepresentationImpl> parent;
        std::shared_ptr<Representation> child;
        int32_t code;
    };
    // The side matters for an attached representation: as a parent it is immutable, as a child it
    // is already attached. A deleted one gives the same code on either side.
    const Case cases[] = {
        {"null child", parent, nullptr, kErrorInvalidArgument},
        {"file-based parent", fileBased, composite("local-c1"), kErrorFileRepresentationChild},
        {"parent attached to an element", attached, composite("local-c2"), kErrorRepresentationImmutable},
        {"deleted parent", deleted, composite("local-c3"), kErrorComponentDeleted},
        {"child attached to an element", parent, attached, kErrorAlreadyAttached},
        {"deleted child", parent, deleted, kErrorComponentDeleted},
        {"the parent itself", parent, parent, kErrorInvalidArgument},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(thrownCode([&] { test.parent->addChild(test.child); }), test.code) << test.what;
    }
    // Four of the rows use this parent, and none of the refusals may leave a child behind in it.
    EXPECT_TRUE(parent->children().empty());
}

TEST_F(RepresentationShapeTest, AddChildRefusesAnAncestorAsChild) {
    auto top = composite("local-top");
    auto middle = composite("local-middle");
    auto bottom = composite("local-bottom");
    top->addChild(middle);
    middle->addChild(bottom);
    // The chain is top, middle, bottom, so top is two levels above bottom. Looking only at the
    // direct parent would miss it and let the tree close into a ring.
    EXPECT_EQ(thrownCode([&] { bottom->addChild(top); }), kErrorInvalidArgument);
    EXPECT_TRUE(bottom->children().empty());
}

TEST_F(RepresentationShapeTest, ChildrenKeepTheirOrderAndAreFiledOnce) {
    auto parent = composite("local-p");
    // The ids run against the order of insertion: sorting by id would put local-1 ahead of local-9
    // and fail the checks below.
    auto first = composite("local-9");
    auto second = composite("local-1");
    parent->addChild(first);
    parent->addChild(second);
    // Adding a child again to the parent it already has is accepted without an error; it neither
    // files the child twice nor moves it behind second.
    parent->addChild(first);

    auto children = parent->children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], first);
    EXPECT_EQ(children[1], second);
    EXPECT_EQ(first->relationship(), orvexLumoLib::kChild);
    // Being a child and belonging to an element are separate: the relationship is set by addChild,
    // while the element stays null as long as the parent has none.
    EXPECT_EQ(first->element(), nullptr);

    // The filter keeps the children for which it answers true, so refusing first leaves only
    // second.
    auto kept =
        parent->children([&](const std::shared_ptr<const Representation>& child) { return child != first; });
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], second);
}

TEST_F(RepresentationShapeTest, RemovedChildIsDetachedWithItsOwnChildren) {
    auto parent = composite("local-p");
    auto child = composite("local-c");
    auto grandchild = composite("local-g");
    child->addChild(grandchild);
    parent->addChild(child);

    // Only direct children can be removed. The grandchild lies below the parent but belongs to
    // child, so it is refused like a stranger.
    EXPECT_EQ(thrownCode([&] { parent->removeChild(grandchild); }), kErrorNotAChild);
    EXPECT_EQ(thrownCode([&] { parent->removeChild(nullptr); }), kErrorInvalidArgument);
    parent->removeChild(child);

    EXPECT_TRUE(parent->children().empty());
    // Removal marks the whole branch, not just its top. It sets the back-end flag and leaves the
    // plain one clear, and isMarkedDeleted is true with the back-end flag alone.
    EXPECT_TRUE(child->isMarkedDeleted());
    EXPECT_TRUE(grandchild->isMarkedDeleted());
    EXPECT_TRUE(grandchild->isDeletedAtBackEnd());
    EXPECT_FALSE(grandchild->isDeleted());
    EXPECT_EQ(thrownCode([&] { parent->removeChild(child); }), kErrorNotAChild);
}

TEST_F(RepresentationShapeTest, SingleChildChangesStopOnceTheManagerIsShut) {
    auto parent = composite("local-p");
    auto child = composite("local-c");
    sharedData->shut = true;
    EXPECT_EQ(thrownCode([&] { parent->addChild(child); }), kErrorManagerShut);
    // The child was never added, so kErrorNotAChild would fit as well; getting kErrorManagerShut
    // shows that the shut check comes first.
    EXPECT_EQ(thrownCode([&] { parent->removeChild(child); }), kErrorManagerShut);
}

TEST_F(RepresentationShapeTest, ElementLinkAndDeletionReachEveryDescendant) {
    // The branch starts out on a different SharedData than the element, so that the move to the
    // element's own one can be seen.
    auto otherData = makeSharedData();
    auto parent = makeRepresentation(otherData, {.id = "local-p", .type = "application/json"});
    auto child = makeRepresentation(otherData, {.id = "local-c", .type = "application/json"});
    auto grandchild = makeRepresentation(otherData, {.id = "local-g"});
    // The branch is complete before it is attached, so attaching has to walk down to the
    // grandchild to give it the element and the shared data.
    child->addChild(grandchild);
    parent->addChild(child);

    auto element = makeElement(sharedData, "e-1", true);
    onMain(sharedData, [&] { element->_attachRepresentation(parent, orvexLumoLib::kAlternate); });
    EXPECT_EQ(grandchild->element(), element);
    EXPECT_EQ(grandchild->currentSharedData(), sharedData);
    EXPECT_EQ(parent->relationship(), orvexLumoLib::kAlternate);
    EXPECT_EQ(grandchild->relationship(), orvexLumoLib::kChild);

    // The first argument drives the plain flag and the second the back-end flag. Marking alone
    // keeps the link to the element.
    onMain(sharedData, [&] { parent->_markDeleted(true, false); });
    EXPECT_TRUE(grandchild->isDeleted());
    EXPECT_FALSE(grandchild->isDeletedAtBackEnd());
    EXPECT_EQ(grandchild->element(), element);

    // Detaching writes both flags instead of adding to them: the plain flag goes from true back to
    // false while the back-end flag goes from false to true, on descendants too.
    onMain(sharedData, [&] { parent->_detach(false, true); });
    EXPECT_EQ(grandchild->element(), nullptr);
    EXPECT_FALSE(grandchild->isDeleted());
    EXPECT_TRUE(grandchild->isDeletedAtBackEnd());
}

TEST_F(RepresentationShapeTest, AllCustomDataSplitsKeysAtTheFirstHash) {
    auto representation = composite("local-1");
    // A key without a hash is left out, so three keys give two entries. In ns#a#b only the first
    // hash divides, giving ns and a#b, and a leading hash gives an empty namespace. The entries
    // follow key order, where a hash sorts before letters.
    representation->customDataMap = {{"plain", OrvexMox::JSONValue(int64_t(1))},
                                     {"ns#a#b", OrvexMox::JSONValue("v")},
                                     {"#empty", OrvexMox::JSONValue(true)}};
    auto entries = representation->allCustomData();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].keyNamespace, "");
    EXPECT_EQ(entries[0].keyName, "empty");
    EXPECT_EQ(entries[1].keyNamespace, "ns");
    EXPECT_EQ(entries[1].keyName, "a#b");
    EXPECT_EQ(entries[1].value, OrvexMox::JSONValue("v"));
}

} // namespace
