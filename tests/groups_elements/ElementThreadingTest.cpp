// The threading contract of an element: readers block until the main queue ran them, and run inline
// on it; writers post and answer through their future, the callback on the callback queue; failures of
// a blocking call come back as shared error pointers.

#include "Fixture.h"

#include <stdexcept>

namespace getest {
namespace {

// An element whose content check throws what a faulty member would.
class ThrowingElement : public ElementImpl {
public:
    using ElementImpl::ElementImpl;
    bool hasLocalContent() const override { throw std::runtime_error("broken"); }
};

class ElementThreadingTest : public GroupsElementsTest {
protected:
    // Holds the main queue until the returned signal is set.
    std::shared_ptr<testsupport::Signal> holdMainQueue() {
        auto release = testsupport::holdQueue(sharedData->mainQueue);
        EXPECT_TRUE(release);
        return release;
    }
};

TEST_F(ElementThreadingTest, AReaderWaitsForTheMainQueueAndRunsInlineOnIt) {
    auto element = addElement("e1");
    auto release = holdMainQueue();
    auto reading = std::async(std::launch::async, [&] { return element->name(); });
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The dates and the deleted state are read here, past the busy main queue.
    EXPECT_EQ(element->createdDate(), 100);
    EXPECT_EQ(element->modifiedDate(), 100);
    EXPECT_FALSE(element->isDeleted());
    release->set();
    EXPECT_EQ(reading.get(), "Tree");

    // On the main queue a reader, and a writer's worker, run at once: waiting there would wait forever.
    auto onMainQueue = onMain([&] {
        auto name = element->name();
        auto future = makeElement("local-1", false)->tags({"t"});
        return std::make_pair(name, future.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    });
    EXPECT_EQ(onMainQueue.first, "Tree");
    EXPECT_TRUE(onMainQueue.second);
}

TEST_F(ElementThreadingTest, AWriterReturnsAtOnceAndKeepsTheElementAliveUntilItsWorkerRan) {
    auto element = makeElement("local-1", false);
    std::weak_ptr<ElementImpl> watch = element;
    auto release = holdMainQueue();
    Heard<bool> heard;
    auto future = element->setCustomData("ns", "k", 1, heard.callback());
    element.reset();
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_FALSE(watch.expired());
    release->set();
    EXPECT_TRUE(await(std::move(future)).isValid());
    EXPECT_TRUE(heard.awaited().isValid());
    EXPECT_EQ(heard.queue(), kCallbackTaskQueueId);
}

TEST_F(ElementThreadingTest, ACallerSideFailureIsAnsweredBeforeTheCallReturns) {
    auto element = addElement("e1");
    auto release = holdMainQueue();
    Heard<bool> heard;
    auto future = element->setName(" ", heard.callback());
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(codeOf(future.get()), kErrorInvalidArgument);
    EXPECT_EQ(codeOf(heard.awaited()), kErrorInvalidArgument) << "the callback queue is not the main queue";
    release->set();
}

TEST_F(ElementThreadingTest, ALocalReplacementMadeOnTheMainQueueIsReadyBeforeItReturns) {
    auto element = makeElement("local-1", false);
    auto primary =
        std::make_shared<RepresentationImpl>(sharedData, "local-2", "image/png", "/tmp/a", "", true, false,
                                             false, 0, 0, orvexLumoLib::kInvalid, true);
    Heard<bool> heard;
    const bool ready = onMain([&] {
        auto future = element->representations(primary, {}, {}, heard.callback());
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               future.get().isValid();
    });
    EXPECT_TRUE(ready);
    EXPECT_TRUE(heard.awaited().isValid());
    EXPECT_EQ(element->primaryRepresentation(), primary);
}

TEST_F(ElementThreadingTest, AStandardExceptionOfABlockingMemberComesBackAsCodeZero) {
    auto element = std::make_shared<ThrowingElement>(sharedData, "e1", "Tree", "image/x", 1, 1, false, false);
    EXPECT_EQ(thrownCode([&] { element->discardLocalContent(); }), kErrorNone);
    const bool passedUnchanged = onMain([&] {
        try {
            element->discardLocalContent();
        } catch (const std::runtime_error&) {
            return true;
        } catch (...) {
        }
        return false;
    });
    EXPECT_TRUE(passedUnchanged) << "on the main queue the member's own exception reaches the caller";
    element->deleted = true;
    EXPECT_EQ(thrownCode([&] { element->discardLocalContent(); }), kErrorComponentDeleted);
}

} // namespace
} // namespace getest
