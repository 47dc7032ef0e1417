// Delayed actions wait on timers of their own: a serial queue goes on meanwhile, a release runs what
// waits at once, and nothing runs once they are gone.

#include "queues/DelayedActions.h"

#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>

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

TEST(DelayedActions, WhatStillWaitsWhenTheyEndNeverRuns) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        DelayedActions delays;
        delays.post(1h, [ran] { ++*ran; });
    }
    EXPECT_EQ(*ran, 0);
}

} // namespace
