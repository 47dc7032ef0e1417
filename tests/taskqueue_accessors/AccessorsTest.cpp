// The process-wide accessors hold state for the whole process, so this program runs one sequence.

#include "OrvexMox/TaskQueue.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using OrvexMox::TaskQueue;
using OrvexMox::TaskQueuePriority;

namespace {

class InlineQueue final : public TaskQueue {
public:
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
    std::shared_ptr<TaskQueue> main = std::make_shared<InlineQueue>();
    std::vector<TaskQueuePriority> serialPriorities;
    std::vector<TaskQueuePriority> concurrentPriorities;
};

TEST(TaskQueueAccessors, FillTheProviderSlotOnFirstUseAndThenServeThroughTheSlot) {
    EXPECT_EQ(TaskQueue::currentProvider(), nullptr);

    auto first = TaskQueue::createSerialQueue(TaskQueuePriority::Normal);
    auto second = TaskQueue::createSerialQueue(TaskQueuePriority::Normal);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    // A serial queue's thread ends after the queue is gone; one still ending while the program exits
    // can get the whole program killed under Wine. These two stay, idle, until the process ends.
    static auto* kept = new std::vector<std::shared_ptr<TaskQueue>>;
    kept->push_back(first);
    kept->push_back(second);
    auto platform = TaskQueue::currentProvider();
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform, TaskQueue::defaultProvider());
    std::weak_ptr<OrvexMox::TaskQueueProvider> platformWatch = platform;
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
}

} // namespace
