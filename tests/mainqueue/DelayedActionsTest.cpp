// Delayed actions wait on one timer thread of their own: a serial queue goes on meanwhile, a chain of
// waits starts no thread per wait, a release runs what waits at once, and nothing runs once they are
// gone.

#include "queues/DelayedActions.h"

#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using _orvexLumoLib::DelayedActions;

TEST(DelayedActions, AWaitHoldsNoThreadOfASerialQueue) {
    auto queue = OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    DelayedActions delays;
    std::promise<void> fired;
    // Posted from the queue itself, as the SDK's waits between polls are.
    queue->enqueue([&] { delays.post(50ms, [&] { fired.set_value(); }); });
    std::promise<void> next;
    queue->enqueue([&] { next.set_value(); });
    // The queue's next task runs while the action still waits.
    EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
}

TEST(DelayedActions, AReleaseRunsWhatWaitsAndWhatComesLaterAtOnce) {
    DelayedActions delays;
    int ran = 0;
    delays.post(1h, [&] { ++ran; });
    delays.post(1h, [&] { ++ran; });
    delays.release();
    EXPECT_EQ(ran, 2);
    delays.post(1h, [&] { ++ran; });
    EXPECT_EQ(ran, 3);
    delays.release();
    EXPECT_EQ(ran, 3) << "each runs once";
}

// The timer thread waits for the earliest deadline while a release takes every entry away: it wakes
// to a deadline of its own, not to the released entry's (an address sanitizer sees the difference).
TEST(DelayedActions, AReleaseWhileTheTimerWaitsForAnEntryRunsItAndTheTimerWakesSafely) {
    for (int round = 0; round < 20; ++round) {
        DelayedActions delays;
        std::atomic<int> ran{0};
        std::promise<void> earlier;
        delays.post(1h, [&] { ++ran; });
        // Once this has run, the timer goes back to waiting for the entry above.
        delays.post(0ms, [&] { earlier.set_value(); });
        ASSERT_EQ(earlier.get_future().wait_for(5s), std::future_status::ready);
        delays.release();
        EXPECT_EQ(ran, 1) << round;
    }
}

TEST(DelayedActions, WhatStillWaitsWhenTheyEndNeverRuns) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        DelayedActions delays;
        delays.post(1h, [ran] { ++*ran; });
    }
    EXPECT_EQ(*ran, 0);
}

// As the polls between notifications do: each action posts the next wait.
TEST(DelayedActions, AChainOfWaitsRunsOnOneThread) {
    constexpr int kCycles = 100;
    static std::atomic<int> threadsSeen{0};
    threadsSeen = 0;
    DelayedActions delays;
    std::promise<void> done;
    std::function<void(int)> cycle = [&](int left) {
        // A new thread starts with this flag clear, whatever id it is given.
        thread_local bool counted = false;
        if (!counted) {
            counted = true;
            ++threadsSeen;
        }
        if (left == 0) {
            done.set_value();
            return;
        }
        delays.post(left % 2 == 0 ? 0ms : 1ms, [&cycle, left] { cycle(left - 1); });
    };
    delays.post(0ms, [&] { cycle(kCycles); });
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(threadsSeen.load(), 1);
}

TEST(DelayedActions, WhatFallsDueRunsByDeadlineAndInPostingOrderWhenDeadlinesMeet) {
    DelayedActions delays;
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    // Held until every action is posted, so that none can run between two posts.
    std::promise<void> posted;
    auto postedFuture = posted.get_future().share();
    delays.post(0ms, [postedFuture] { postedFuture.wait(); });
    delays.post(40ms, [&] {
        std::lock_guard lock(mutex);
        order.push_back(3);
        done.set_value();
    });
    for (int each : {1, 2}) {
        delays.post(0ms, [&, each] {
            std::lock_guard lock(mutex);
            order.push_back(each);
        });
    }
    posted.set_value();
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DelayedActions, AnActionMayEndItsOwnDelayedActions) {
    auto delays = std::make_shared<DelayedActions>();
    std::promise<void> ended;
    std::promise<void> letGo;
    auto outsideLetGo = letGo.get_future().share();
    auto holder = std::make_shared<std::shared_ptr<DelayedActions>>(delays);
    delays->post(0ms, [holder, outsideLetGo, &ended] {
        outsideLetGo.wait();
        holder->reset();
        ended.set_value();
    });
    delays.reset();
    letGo.set_value();
    // The last owner goes inside the action; the thread ends after it without joining itself.
    EXPECT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
}

TEST(DelayedActions, AnEndWaitsForTheActionUnderWay) {
    auto delays = std::make_unique<DelayedActions>();
    std::promise<void> started;
    std::promise<void> proceed;
    std::atomic<bool> finished{false};
    delays->post(0ms, [&] {
        started.set_value();
        proceed.get_future().wait();
        finished = true;
    });
    started.get_future().wait();
    std::thread ender([&] { delays.reset(); });
    proceed.set_value();
    ender.join();
    EXPECT_TRUE(finished);
}

} // namespace
