// The contracts every provider keeps, run against this platform's provider.

#include "../support/CapturingLogger.h"
#include "../support/Signal.h"
#include "OrvexMox/TaskQueue.h"
#include "PlatformTaskQueue.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

using OrvexMox::TaskQueue;
using OrvexMox::TaskQueuePriority;
using testsupport::Counter;
using testsupport::Signal;

namespace {

// Tells whether the thread that called watch() has ended. Not through a thread_local destructor: with
// the emulated thread-local storage of the Windows build, that may run on storage already freed.
class ThreadEnd {
public:
    ThreadEnd() = default;
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;
#if defined(_WIN32)
    ~ThreadEnd() {
        if (thread_) {
            CloseHandle(thread_);
        }
    }
    void watch() {
        // GetCurrentThread() gives a pseudo handle that means whichever thread uses it, so a real
        // handle to the watched thread is made here for another thread to wait on.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, SYNCHRONIZE,
                        FALSE, 0);
    }
    // The handle is signalled once the thread has run its last code.
    bool ended() const {
        // A timeout of 0 asks without waiting; before watch() there is no handle and the answer is
        // false.
        return thread_ && WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
    }

private:
    HANDLE thread_ = nullptr;
#else
    ~ThreadEnd() {
        pthread_key_delete(key_);
    }
    void watch() {
        // The key's destructor runs on the thread's way out, before a join of it returns.
        pthread_key_create(&key_, [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); });
        // Must run on the thread to be watched, as the value belongs to the calling thread. A
        // key's destructor is called for a non-null value only, hence the flag's address, and this
        // object has to outlive that thread.
        pthread_setspecific(key_, &ended_);
    }
    bool ended() const {
        return ended_.load();
    }

private:
    pthread_key_t key_{};
    std::atomic<bool> ended_{false};
#endif
};

class QueueContract : public ::testing::Test {
protected:
    std::shared_ptr<OrvexMox::TaskQueueProvider> provider = OrvexMox::createPlatformTaskQueueProvider();
};

TEST_F(QueueContract, SerialQueueRunsTasksInOrderOnOneThreadOfItsOwn) {
    auto queue = provider->createSerialQueue(TaskQueuePriority::Normal);
    constexpr int kTasks = 500;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    Counter done;
    for (int i = 0; i < kTasks; ++i) {
        // `order` and `threads` need no lock as long as the queue keeps its contract of one task
        // at a time. The counter's mutex makes the writes visible to the test once waitFor()
        // returns.
        queue->enqueue([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            done.arrive();
        });
    }
    ASSERT_TRUE(done.waitFor(kTasks));
    std::vector<int> expected(kTasks);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](auto id) { return id == threads.front(); }));
}

TEST_F(QueueContract, TwoSerialQueuesAreDistinctWithDistinctThreads) {
    auto first = provider->createSerialQueue(TaskQueuePriority::Normal);
    auto second = provider->createSerialQueue(TaskQueuePriority::Normal);
    EXPECT_NE(first, second);
    std::thread::id firstThread, secondThread;
    Counter done;
    // Both queues still exist when the ids are compared; the id of a thread that has ended could
    // be given out again and make two threads look like one.
    first->enqueue([&] {
        firstThread = std::this_thread::get_id();
        done.arrive();
    });
    second->enqueue([&] {
        secondThread = std::this_thread::get_id();
        done.arrive();
    });
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_NE(firstThread, secondThread);
}

TEST_F(QueueContract, TaskEnqueuedFromItsOwnQueueRunsAfterTheCurrentTaskReturns) {
    auto queue = provider->createSerialQueue(TaskQueuePriority::Normal);
    std::vector<std::string> events;
    Signal done;
    queue->enqueue([&] {
        queue->enqueue([&] {
            events.push_back("inner");
            done.set();
        });
        // The inner task is already queued here, so the pause gives a queue that wrongly runs it
        // alongside this one the time to record "inner" first.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        events.push_back("outer finished");
    });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(events, (std::vector<std::string>{"outer finished", "inner"}));
}

TEST_F(QueueContract, SerialQueueDestroyedFromOutsideRunsItsQueuedTasksAndJoinsItsThread) {
    auto queue = provider->createSerialQueue(TaskQueuePriority::Normal);
    ThreadEnd threadEnd;
    Signal release;
    std::vector<int> order;
    // Blocks the queue's thread so that the five tasks after it pile up behind it.
    queue->enqueue([&] {
        threadEnd.watch();
        release.wait();
    });
    for (int i = 0; i < 5; ++i) {
        queue->enqueue([&, i] { order.push_back(i); });
    }
    // The release comes from another thread because reset() below blocks this one until the queued
    // tasks have run.
    std::thread releaser([&] { release.set(); });
    // Returns only once the queued tasks have run and the thread is gone.
    queue.reset();
    releaser.join();
    // Read without a lock: the thread that wrote it was joined by the queue's destructor.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(threadEnd.ended());
}

TEST_F(QueueContract, SerialQueueDestroyedInsideItsOwnTaskEndsItsThreadByItselfAndTheDrainWaitsForIt) {
    auto queue = provider->createSerialQueue(TaskQueuePriority::Normal);
    std::shared_ptr<TaskQueue> holder = queue;
    Signal outsideLetGo;
    Signal later;
    Signal release;
    // Waits until the test has dropped `queue`. Otherwise `holder` would not be the last reference
    // and the destructor would run on the test's thread instead of inside this task.
    queue->enqueue([&holder, &outsideLetGo] {
        outsideLetGo.wait();
        // The destructor runs here and must not wait for this very thread.
        holder.reset();
    });
    // Queued before the queue is destroyed, so it must still run afterwards; it also keeps the
    // thread alive for the drain to wait for.
    queue->enqueue([&] {
        later.set();
        release.wait();
    });
    queue.reset();
    outsideLetGo.set();
    ASSERT_TRUE(later.wait());

    // The thread is still busy with the queue's last task: the drain waits for it to end.
    Signal drained;
    std::thread drainer([&] {
        provider->drain();
        drained.set();
    });
    // The last task is still blocked on `release`, so a drain that returns within these 200 ms did
    // not wait for the thread.
    EXPECT_FALSE(drained.wait(std::chrono::milliseconds(200)));
    release.set();
    EXPECT_TRUE(drained.wait());
    drainer.join();
}

TEST_F(QueueContract, ConcurrentQueueRunsAtMostTenTasksAtOnce) {
    auto queue = provider->createConcurrentQueue(TaskQueuePriority::Normal);
    constexpr int kTasks = 14;
    std::mutex mutex;
    int running = 0;
    int mostRunning = 0;
    Counter started;
    Counter finished;
    Signal release;
    for (int i = 0; i < kTasks; ++i) {
        queue->enqueue([&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Counts this task in before taking the maximum, so the tenth task to overlap
                // records 10.
                mostRunning = std::max(mostRunning, ++running);
            }
            started.arrive();
            release.wait();
            {
                std::lock_guard<std::mutex> lock(mutex);
                --running;
            }
            finished.arrive();
        });
    }
    // None of the ten can finish before the release, so reaching 10 shows that they overlap. The
    // other four of the 14 have to wait for a free place.
    ASSERT_TRUE(started.waitFor(10));
    // Give a wrongly started eleventh task the chance to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(started.value(), 10u);
    release.set();
    ASSERT_TRUE(finished.waitFor(kTasks));
    // Checked again after the release, since the remaining four tasks start while others are
    // finishing and could push the number past ten.
    EXPECT_EQ(mostRunning, 10);
}

TEST_F(QueueContract, ConcurrentQueueLivesUntilItsLastTaskHasRun) {
    auto queue = provider->createConcurrentQueue(TaskQueuePriority::Normal);
    std::weak_ptr<TaskQueue> watch = queue;
    Signal release;
    Counter finished;
    for (int i = 0; i < 3; ++i) {
        queue->enqueue([&] {
            release.wait();
            finished.arrive();
        });
    }
    queue.reset();
    // The test has given up its reference and the tasks are blocked, so whatever still owns the
    // queue is on the provider's side.
    EXPECT_FALSE(watch.expired());
    release.set();
    ASSERT_TRUE(finished.waitFor(3));
    // Polled, because the last task reports its arrival before it returns and the queue may live a
    // moment longer.
    EXPECT_TRUE(testsupport::waitUntilExpired(watch));
}

TEST_F(QueueContract, LastReferenceDroppedInsideAPoolTaskNeitherDeadlocksNorCrashes) {
    for (int round = 0; round < 20; ++round) {
        auto queue = provider->createConcurrentQueue(TaskQueuePriority::Normal);
        std::weak_ptr<TaskQueue> watch = queue;
        // A shared pointer to a shared pointer: the lambda's copies all lead to the same inner
        // reference, so one reset inside the task drops it for all of them.
        auto holder = std::make_shared<std::shared_ptr<TaskQueue>>(queue);
        Signal done;
        queue->enqueue([holder, &done] {
            holder->reset();
            done.set();
        });
        // Whether this reset or the one in the task comes first depends on timing; the twenty
        // rounds give both orders a chance.
        queue.reset();
        ASSERT_TRUE(done.wait());
        EXPECT_TRUE(testsupport::waitUntilExpired(watch));
    }
    // Whatever thread was left to end by itself is gone after the drain.
    provider->drain();
}

TEST_F(QueueContract, EscapingExceptionsAreLoggedAndDroppedWithoutStoppingTheQueue) {
    // The logger is shared, so records left by earlier tests are cleared before the counts below.
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    auto serial = provider->createSerialQueue(TaskQueuePriority::Normal);
    auto concurrent = provider->createConcurrentQueue(TaskQueuePriority::Normal);
    Counter done;
    for (const auto& queue : {serial, concurrent}) {
        queue->enqueue([] { throw std::runtime_error("boom"); });
        // An int is not a std::exception, so this takes the path that logs the message without a
        // text.
        queue->enqueue([] { throw 42; });
        queue->enqueue(TaskQueue::Task());
        // Queued last: on the serial queue its arrival proves that the thread outlived the three
        // faulty tasks before it.
        queue->enqueue([&] { done.arrive(); });
    }
    // Not enough for the concurrent queue, where this task may overtake a faulty one that has yet
    // to be logged.
    ASSERT_TRUE(done.waitFor(2));
    // Once the concurrent queue is gone, every one of its tasks has been dispatched.
    std::weak_ptr<TaskQueue> watch = concurrent;
    concurrent.reset();
    ASSERT_TRUE(testsupport::waitUntilExpired(watch));
    serial.reset();

    std::vector<std::string> messages;
    for (const auto& record : logger.recordsInDomain("mox.exception")) {
        EXPECT_EQ(record.level, OrvexMox::MOX_LOG_LEVEL_ERROR);
        messages.push_back(record.message);
    }
    const auto count = [&](const std::string& text) {
        return std::count(messages.begin(), messages.end(), text);
    };
    // Two, as each of the two queues was given one such task.
    EXPECT_EQ(count("mox-kx v7.1.1 Exception caught in task dispatch: boom"), 2);
    EXPECT_EQ(count("mox-kx v7.1.1 Unknown exception caught in task dispatch"), 2);
    // An empty task throws std::bad_function_call when it is called.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) {
                                // The text of std::bad_function_call differs between standard
                                // libraries, so a message counts when it starts with the prefix
                                // and does not mention "boom".
                                return m.rfind("mox-kx v7.1.1 Exception caught in task dispatch: ", 0) == 0 &&
                                       m.find("boom") == std::string::npos;
                            }),
              2);
}

TEST_F(QueueContract, EnqueueFromManyThreadsLosesNothing) {
    auto serial = provider->createSerialQueue(TaskQueuePriority::Normal);
    auto concurrent = provider->createConcurrentQueue(TaskQueuePriority::Normal);
    constexpr int kThreads = 8;
    constexpr int kPerThread = 200;
    std::atomic<int> ran{0};
    Counter done;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                for (const auto& queue : {serial, concurrent}) {
                    queue->enqueue([&] {
                        // Atomic because tasks of the concurrent queue, and those of the serial
                        // one beside them, increment it at the same time. It goes up before the
                        // arrival, so it is complete when the wait ends.
                        ++ran;
                        done.arrive();
                    });
                }
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    // 8 threads times 200 rounds times 2 queues makes 3200 tasks; a single lost one lets the wait
    // run out.
    ASSERT_TRUE(done.waitFor(2 * kThreads * kPerThread));
    EXPECT_EQ(ran.load(), 2 * kThreads * kPerThread);
}

} // namespace
