// What the POSIX queues add to the common contract: thread priorities and the pumped main-thread queue.

#include "../../support/Signal.h"
#include "PosixTaskQueue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace OrvexMox;
using testsupport::Signal;

namespace {

// Reads priorities as nice values and drives the main-thread queue through explicit pumps. The
// priority test has a task report the nice value of the thread it runs on and compares that with
// the process value; a higher number means a lower priority. The pump tests keep their results in
// plain locals without a lock, so signals, or staying on one thread, put the accesses in order.
// Tasks are enqueued, shown not to have run, and then run by a pump on the thread whose id the
// queue was given.
int niceOfThisThread() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}
int niceOfProcess() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
}

int niceSeenByATaskOf(const std::shared_ptr<TaskQueue>& queue) {
    // Nice values lie between -20 and 19, so 1000 cannot pass for a reading if the task never ran.
    int seen = 1000;
    Signal done;
    queue->enqueue([&] {
        seen = niceOfThisThread();
        done.set();
    });
    EXPECT_TRUE(done.wait());
    return seen;
}

TEST(PosixQueuePriority, LowQueuesRunBelowTheProcessAndHighNeverBelowIt) {
    auto provider = PosixTaskQueueProvider::create();
    const int normal = niceOfProcess();
    struct Case {
        TaskQueuePriority priority;
        int expectedSerial;
        int expectedPool;
    };
    // With a process value of 0, a Low serial queue must show 1 and a Low pool 2. The sums need a
    // process value of 17 or less, because nice stops at 19.
    const Case cases[] = {
        {TaskQueuePriority::Normal, normal, normal},
        {TaskQueuePriority::Low, normal + 1, normal + 2},
        {static_cast<TaskQueuePriority>(3), normal, normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.priority));
        EXPECT_EQ(niceSeenByATaskOf(provider->createSerialQueue(c.priority)), c.expectedSerial);
        EXPECT_EQ(niceSeenByATaskOf(provider->createConcurrentQueue(c.priority)), c.expectedPool);
    }
    // Raising needs a privilege; without it the queue keeps the normal value.
    EXPECT_LE(niceSeenByATaskOf(provider->createSerialQueue(TaskQueuePriority::High)), normal);
    EXPECT_LE(niceSeenByATaskOf(provider->createConcurrentQueue(TaskQueuePriority::High)), normal);
    // The creating thread keeps its own value.
    EXPECT_EQ(niceOfThisThread(), normal);
}

TEST(PosixMainThreadQueue, RunsTasksOnlyWhenItsOwnThreadPumps) {
    std::shared_ptr<TaskQueue> queue;
    std::vector<int> ran;
    std::thread::id mainThread;
    // The signals fire once each, in the order declared, so only one thread at a time touches the
    // results.
    Signal made, enqueued, firstPumpDone, secondEnqueued;
    std::size_t firstPump = 0, secondPump = 0, emptyPump = 0;
    std::thread owner([&] {
        auto provider = PosixTaskQueueProvider::create();
        mainThread = std::this_thread::get_id();
        queue = std::make_shared<PosixMainThreadQueue>(mainThread);
        made.set();
        enqueued.wait();
        auto& pumped = static_cast<PosixMainThreadQueue&>(*queue);
        firstPump = pumped.pump();
        firstPumpDone.set();
        secondEnqueued.wait();
        secondPump = pumped.pump();
        emptyPump = pumped.pump();
    });
    ASSERT_TRUE(made.wait());
    queue->enqueue([&] {
        ran.push_back(1);
        // Queued while pumping: waits for the next pump.
        queue->enqueue([&] { ran.push_back(3); });
    });
    queue->enqueue([&] { ran.push_back(2); });
    // Another thread's pump runs nothing.
    EXPECT_EQ(static_cast<PosixMainThreadQueue&>(*queue).pump(), 0u);
    EXPECT_TRUE(ran.empty());
    enqueued.set();
    ASSERT_TRUE(firstPumpDone.wait());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // Nothing is enqueued here: task 1 queued the 3 during the first pump, and this only lets the
    // owner pump again.
    secondEnqueued.set();
    owner.join();
    EXPECT_EQ(firstPump, 2u);
    EXPECT_EQ(secondPump, 1u);
    EXPECT_EQ(emptyPump, 0u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(PosixMainThreadQueue, ProviderHandsOutOneQueueForItsMainThread) {
    auto provider = PosixTaskQueueProvider::create();
    EXPECT_EQ(provider->mainThreadId(), std::this_thread::get_id());
    auto queue = provider->mainQueue();
    EXPECT_EQ(queue, provider->mainQueue());
    bool ran = false;
    queue->enqueue([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(static_cast<PosixMainThreadQueue&>(*queue).pump(), 1u);
    EXPECT_TRUE(ran);
}

TEST(PosixMainThreadQueue, ItsLastTaskMayReleaseIt) {
    auto queue = std::make_shared<PosixMainThreadQueue>(std::this_thread::get_id());
    std::weak_ptr<TaskQueue> watch = queue;
    // The outer shared_ptr lets the test and the task share one inner pointer, so the task's reset
    // drops the last reference the test set up while the pump is still running.
    auto holder = std::make_shared<std::shared_ptr<PosixMainThreadQueue>>(queue);
    bool later = false;
    queue->enqueue([holder] { holder->reset(); });
    queue->enqueue([&later] { later = true; });
    // Another shared_ptr here would keep the queue alive past the first task.
    PosixMainThreadQueue* raw = queue.get();
    queue.reset();
    EXPECT_EQ(raw->pump(), 2u);
    EXPECT_TRUE(later);
    EXPECT_TRUE(watch.expired());
}

} // namespace
