// The children of a representation at the edges: queues that refuse work, trees deeper than the
// bound, and the re-keying of a child.

#include "../support/ManualQueue.h"
#include "LibraryProcessHarness.h"
#include "RepresentationFixture.h"
#include "element/ElementImpl.h"
#include "representation/RepresentationJsonText.h"

#include <orvexLumoLib/AsyncRequestContext.h>
#include <sstream>

using namespace reptest;

namespace {

using PublicList = std::vector<std::shared_ptr<Representation>>;

// A queue that takes no task: every enqueue throws, as a stopped queue's does.
std::shared_ptr<testsupport::ManualQueue> refusingQueue() {
    auto queue = std::make_shared<testsupport::ManualQueue>();
    queue->probe = [] { throw std::runtime_error("stopped"); };
    return queue;
}

// Builds a representation without a file path. The flag is handed on inverted as the last
// constructor argument; the tests pair true with ids such as "r-p" and false with "local-" ids.
std::shared_ptr<RepresentationImpl> composite(const std::shared_ptr<SharedData>& data, const std::string& id,
                                              bool known) {
    return std::make_shared<RepresentationImpl>(data, id, "application/vnd.pack", "", "", false, false, false,
                                                0, 0, orvexLumoLib::kInvalid, !known);
}

// Same as composite, but with a path, so that work on the content has a file to deal with.
std::shared_ptr<RepresentationImpl> fileAt(const std::shared_ptr<SharedData>& data, const std::string& id,
                                           const std::string& path, bool known) {
    return std::make_shared<RepresentationImpl>(data, id, "image/png", path, "", true, false, false, 1, 1,
                                                orvexLumoLib::kInvalid, !known);
}

// Files a child as a service record does.
void fileChild(RepresentationImpl& parent, const std::shared_ptr<RepresentationImpl>& child) {
    // A child has to be in both containers: the map finds it by id, the list keeps the order. The
    // key is the id the child has now, so a later change of id must also move the entry. Writing
    // the fields directly bypasses addChild.
    parent.childrenById[child->storedId] = child;
    parent.childList.push_back(child);
    child->storedRelationship = orvexLumoLib::kChild;
}

TEST(ChildrenEdges, AJobWhoseBackgroundStepIsRefusedStillAnswers) {
    using OrvexMox::TaskQueue;
    // The queues are main, background and callback, in that order. Only the background one
    // refuses, so a job can start and report its result but cannot hand over its file copy.
    auto data = std::make_shared<SharedData>(
        TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal), refusingQueue(),
        TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal), nullptr);
    lumo::test::TempFolder temp;
    const auto path = temp.path() / "kept.png";
    lumo::test::writeFile(path, "kept");
    auto element = std::make_shared<ElementImpl>(data, "e-1", "E", "t", 1, 1, false, true);
    auto primary = composite(data, "r-p", true);
    // A stored file child that belongs to the element: the job copies its file on the background queue.
    auto kept = fileAt(data, "r-k", path.generic_string(), true);
    fileChild(*primary, kept);
    // The element is changed on the main queue, as are the other underscore calls in these tests.
    onMain(data, [&] { element->_attachRepresentation(primary, orvexLumoLib::kPrimary); });

    // The first child forces a copy of its file and so the background step; the second is new and
    // has no file.
    const PublicList given{kept, composite(data, "local-new", false)};
    auto future = primary->setChildren(given);
    // A promise cannot be copied, so the lambda shares it through a pointer. It also takes one
    // value only: a second call of the callback would make set_value throw.
    auto fromCallback = std::make_shared<std::promise<ValueOrError<bool>>>();
    auto withCallback =
        primary->setChildren(given, [fromCallback](const auto& result) { fromCallback->set_value(result); });
    // The error of a task that could not be posted (code 0), not a hang.
    EXPECT_FALSE(waitFor(future).isValid());
    EXPECT_FALSE(waitFor(withCallback).isValid());
    auto called = fromCallback->get_future();
    EXPECT_FALSE(waitFor(called).isValid());
    // After both failures the element still has its old primary, so a refused job leaves no
    // half-made replacement behind.
    EXPECT_EQ(element->primaryRepresentation(), primary);
}

TEST(ChildrenEdges, CacheContentCompletesWhenTheCallbackQueueRefuses) {
    using OrvexMox::TaskQueue;
    auto data = std::make_shared<SharedData>(
        TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal), refusingQueue(), nullptr);
    auto top = composite(data, "local-t", false);
    // The test writes no file at either path; the answer for such a child is expected to be the
    // path it was given.
    auto one = fileAt(data, "local-1", "/tmp/one.png", false);
    auto two = fileAt(data, "local-2", "/tmp/two.png", false);
    top->addChild(one);
    top->addChild(two);
    std::shared_ptr<orvexLumoLib::ContentPathMap> delivered;
    auto future = top->cacheContent(nullptr, [&](const auto& map) { delivered = map; });
    // There is no wait here: the future must be complete when cacheContent returns, even though
    // the callback could not be posted.
    ASSERT_TRUE(isReady(future));
    const auto paths = future.get();
    // Two entries for three representations: the composite on top has no file of its own and gets
    // none.
    ASSERT_EQ(paths->size(), 2u);
    EXPECT_EQ(paths->at(one).value(), "/tmp/one.png");
    EXPECT_EQ(paths->at(two).value(), "/tmp/two.png");
}

TEST(ChildrenEdges, TreesDeeperThanTheBoundFailWithAClearError) {
    auto data = makeSharedData();
    auto top = composite(data, "local-0", false);
    auto parent = top;
    // The chain hangs 300 composites below the top one, and the leaf added after the loop sits at
    // level 301, well past the bound of 256.
    for (int level = 1; level <= 300; ++level) {
        auto child = composite(data, "local-" + std::to_string(level), false);
        fileChild(*parent, child);
        parent = child;
    }
    fileChild(*parent, fileAt(data, "local-leaf", "/tmp/leaf.png", false));

    auto copy = top->makeLocalCopy(true);
    EXPECT_EQ(codeOf(copy), kErrorInvalidArgument);
    EXPECT_NE(messageOf(copy).find("deeper than 256 levels"), std::string::npos) << messageOf(copy);

    auto future = top->cacheContent();
    ASSERT_TRUE(isReady(future));
    const auto paths = future.get();
    // The future itself succeeds here. The failure is the value of a single map entry, so a caller
    // has to look at the entries to notice it.
    ASSERT_EQ(paths->size(), 1u);
    EXPECT_EQ(codeOf(paths->begin()->second), kErrorInvalidArgument);

    // Nor is it written as the JSON text that goes to the service.
    EXPECT_EQ(thrownCode([&] {
                  // The exception is raised inside the task given to onMain and has to come
                  // through it to reach thrownCode.
                  std::ostringstream out;
                  onMain(data, [&] { representationToJsonText(*top, out); });
              }),
              kErrorInvalidArgument);

    // A tree within the bound is copied whole.
    auto shallow = composite(data, "local-s", false);
    fileChild(*shallow, composite(data, "local-s1", false));
    // A code of 0 stands for success; this tree has just one level below its top.
    EXPECT_EQ(codeOf(shallow->makeLocalCopy(true)), 0);
}

TEST(ChildrenEdges, RekeyingAChildMovesItsEntry) {
    auto data = makeSharedData();
    auto parent = composite(data, "local-p", false);
    auto first = composite(data, "local-1", false);
    auto second = composite(data, "local-2", false);
    auto stranger = composite(data, "local-x", false);
    parent->addChild(first);
    parent->addChild(second);
    onMain(data, [&] {
        // The new id comes first. The child's storedId and its key in the map must change
        // together, otherwise a lookup by id would miss the child.
        parent->_rekeyChild("s-1", first);
        EXPECT_EQ(first->storedId, "s-1");
        EXPECT_EQ(parent->childrenById.count("local-1"), 0u);
        EXPECT_EQ(parent->childrenById.at("s-1"), first);
        // The order is the children's own, whatever their keys.
        EXPECT_EQ(parent->childList, (RepresentationOmtqList{first, second}));

        // Both calls must throw before they change anything. Giving the first child the key
        // "local-2" would overwrite the entry of the second, which would then be in the list but
        // not in the map. The stranger is refused although "s-9" is free.
        struct Case {
            const char* what;
            std::string id;
            std::shared_ptr<RepresentationImpl> child;
            int32_t code;
        } const cases[] = {
            {"not a child here", "s-9", stranger, kErrorNotAChild},
            {"the id of another child", "local-2", first, kErrorInvalidArgument},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(thrownCode([&] { parent->_rekeyChild(c.id, c.child); }), c.code) << c.what;
        }
        // The entries are still "s-1" and "local-2", as before the refused calls.
        EXPECT_EQ(parent->childrenById.size(), 2u);
        EXPECT_EQ(first->storedId, "s-1");
    });
}

TEST(ChildrenEdges, TheElementLinkAndItsLibrarysBatch) {
    auto data = makeSharedData();
    auto loose = composite(data, "local-l", false);
    auto element = std::make_shared<ElementImpl>(data, "e-1", "E", "t", 1, 1, false, true);
    auto attached = composite(data, "local-a", false);
    onMain(data, [&] {
        element->_attachRepresentation(attached, orvexLumoLib::kPrimary);
        // A representation without an element answers with null and false instead of failing, so
        // callers may ask before it is attached.
        EXPECT_EQ(loose->_element(), nullptr);
        EXPECT_FALSE(loose->_isElementBatchingChanges());
        EXPECT_EQ(attached->_element(), element);
        // An element outside a library has no batch.
        EXPECT_FALSE(attached->_isElementBatchingChanges());
    });
}

} // namespace
