// The process-wide accessors hold state for the whole process, so this program runs one sequence.

#include "OrvexMox/TaskQueue.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using OrvexMox::TaskQueue;
using OrvexMox::TaskQueuePriority;

namespace {

// Follows the static TaskQueue accessors through one ordered sequence: an empty provider slot, the
// platform provider created on demand, then a recording provider put in its place.
// RecordingProvider notes the priorities it is asked for and counts drains, which shows when an
// accessor reaches the provider and when it reuses a queue. The steps depend on each other,
// because each one starts from the state the previous one left.
class InlineQueue final : public TaskQueue {
public:
    // Tasks are dropped; the test only compares which queue object it gets.
    void enqueue(const Task&) override {}
};

class RecordingProvider final : public OrvexMox::TaskQueueProvider {
public:
    std::shared_ptr<TaskQueue> mainQueue() override { return main; }
    std::shared_ptr<TaskQueue> createSerialQueue(TaskQueuePriority priority) override {
        serialPriorities.push_back(priority);
        return std::make_shared<InlineQueue>();
    }
    std::shared_ptr<TaskQueue> createConcurrentQueue(TaskQueuePriority priority) override {
        concurrentPriorities.push_back(priority);
        return std::make_shared<InlineQueue>();
    }
    void drain() override { ++drains; }
    std::shared_ptr<TaskQueue> main = std::make_shared<InlineQueue>();
    std::vector<TaskQueuePriority> serialPriorities;
    std::vector<TaskQueuePriority> concurrentPriorities;
    int drains = 0;
};

TEST(TaskQueueAccessors, FillTheProviderSlotOnFirstUseAndThenServeThroughTheSlot) {
    // Must come first, since creating a queue fills the slot.
    EXPECT_EQ(TaskQueue::currentProvider(), nullptr);

    auto first = TaskQueue::createSerialQueue(TaskQueuePriority::Normal);
    auto second = TaskQueue::createSerialQueue(TaskQueuePriority::Normal);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    auto platform = TaskQueue::currentProvider();
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform, TaskQueue::defaultProvider());
    std::weak_ptr<OrvexMox::TaskQueueProvider> platformWatch = platform;
    // With the local reference gone, expiry after setProvider shows that the slot held the last
    // one, and that the two queues still alive do not keep their provider.
    platform.reset();

    auto recording = std::make_shared<RecordingProvider>();
    TaskQueue::setProvider(recording);
    EXPECT_TRUE(platformWatch.expired());
    EXPECT_EQ(TaskQueue::currentProvider(), recording);
    EXPECT_EQ(TaskQueue::mainQueue(), recording->main);
    TaskQueue::createConcurrentQueue(TaskQueuePriority::High);
    EXPECT_EQ(recording->concurrentPriorities, std::vector<TaskQueuePriority>{TaskQueuePriority::High});

    // Only the call that makes the shared serial queue decides its priority.
    auto shared = TaskQueue::sharedSerialQueue(TaskQueuePriority::Low);
    EXPECT_EQ(TaskQueue::sharedSerialQueue(TaskQueuePriority::High), shared);
    EXPECT_EQ(recording->serialPriorities, std::vector<TaskQueuePriority>{TaskQueuePriority::Low});

    // The drain lets go of the shared queue and has the provider drain; the next call starts afresh.
    std::weak_ptr<TaskQueue> sharedWatch = shared;
    // The test's own reference would otherwise keep the queue alive through the drain.
    shared.reset();
    TaskQueue::drain();
    EXPECT_TRUE(sharedWatch.expired());
    EXPECT_EQ(recording->drains, 1);
    TaskQueue::sharedSerialQueue(TaskQueuePriority::High);
    // The parentheses around the vector are needed: braces do not shield a comma from the macro's
    // argument splitting.
    EXPECT_EQ(recording->serialPriorities,
              (std::vector<TaskQueuePriority>{TaskQueuePriority::Low, TaskQueuePriority::High}));
}

} // namespace
