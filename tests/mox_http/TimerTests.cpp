/*
 * Runs real timers with short intervals and checks when their actions run, how they stop and what
 * destruction waits for. The actions run on the timer's thread and report through counters,
 * signals and atomics, which the test thread waits on or reads. Destroying a timer waits for an
 * action under way, except from inside that action, where the task queue's drain does the waiting.
 * What an action captures by reference must therefore be declared before its timer.
 */
#include "../support/LogSearch.h"
#include "../support/Signal.h"
#include "OrvexMox/TaskQueue.h"
#include "OrvexMox/Timer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace OrvexMox;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(Timer, OneShotCallsOnceAfterItsInterval) {
    testsupport::Counter calls;
    const auto start = Clock::now();
    Clock::time_point calledAt;
    {
        Timer timer(
            [&] {
                calledAt = Clock::now();
                calls.arrive();
            },
            50ms, false);
        ASSERT_TRUE(calls.waitFor(1));
        // Longer than a second interval of 50 ms, so a timer that wrongly repeated would be
        // counted before the block ends.
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(calls.value(), 1u);
    EXPECT_GE(calledAt - start, 50ms);
}

TEST(Timer, CancelBeforeTheDeadlineNeverCalls) {
    std::atomic<int> calls{0};
    const auto start = Clock::now();
    {
        // The deadline lies far beyond the 2 s bound below, so a destructor that sat out the
        // interval would be noticed.
        Timer timer([&] { ++calls; }, 10s, false);
        timer.cancel();
    }
    // The destructor waited for the thread, which ended at once.
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_EQ(calls.load(), 0);
}

TEST(Timer, RepeatingMeasuresEachIntervalFromTheEndOfTheCall) {
    std::mutex mutex;
    std::vector<Clock::time_point> calls;
    testsupport::Counter count;
    {
        Timer timer(
            [&] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    calls.push_back(Clock::now());
                }
                std::this_thread::sleep_for(15ms);
                // Arrives after the time is stored, so three arrivals guarantee at least three
                // entries.
                count.arrive();
            },
            30ms, true);
        ASSERT_TRUE(count.waitFor(3));
    }
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(calls.size(), 3u);
    // 15 ms inside the call plus the 30 ms interval; a fixed schedule of starts would give gaps of
    // only 30 ms.
    EXPECT_GE(calls[1] - calls[0], 45ms);
    EXPECT_GE(calls[2] - calls[1], 45ms);
}

TEST(Timer, DestroyedInsideItsOwnActionDoesNotBlockAndTheDrainWaitsForItsThread) {
    testsupport::Signal installed;
    testsupport::Signal done;
    testsupport::Signal release;
    auto holder = std::make_shared<std::unique_ptr<Timer>>();
    *holder = std::make_unique<Timer>(
        [holder, &installed, &done, &release] {
            // With an interval of zero the action can start before the new timer is stored in the
            // holder; a reset at that point would find nothing to destroy.
            installed.wait();
            holder->reset();
            done.set();
            release.wait();
        },
        0ms, true);
    installed.set();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(*holder, nullptr);

    // Its thread is still in the action: the drain before unload waits for it to end.
    testsupport::Signal drained;
    std::thread drainer([&] {
        TaskQueue::drain();
        drained.set();
    });
    EXPECT_FALSE(drained.wait(200ms));
    // Must come before the join: the drain ends only when the action does.
    release.set();
    EXPECT_TRUE(drained.wait());
    drainer.join();
}

TEST(Timer, IntervalZeroRepeatsWithoutPause) {
    testsupport::Counter count;
    Timer timer([&] { count.arrive(); }, 0ms, true);
    EXPECT_TRUE(count.waitFor(100));
}

TEST(Timer, NoActionRunsOnceTheTimerIsGone) {
    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
    auto timer = std::make_unique<Timer>(
        [&] {
            inside = true;
            std::this_thread::sleep_for(30ms);
            inside = false;
        },
        0ms, true);
    std::this_thread::sleep_for(10ms);
    timer.reset();
    // The action under way when the timer was destroyed had finished before the destructor returned.
    overlapped = inside.load();
    EXPECT_FALSE(overlapped.load());
}

TEST(Timer, AnActionThatThrowsIsLoggedAndDoesNotEndTheProcess) {
    auto& logger = OrvexTest::CapturingLogger::install();
    testsupport::Counter count;
    Timer timer(
        [&] {
            count.arrive();
            throw std::runtime_error("boom");
        },
        1ms, true);
    // The arrival precedes the throw, so one call would not prove that anything was logged. A
    // second call can start only after the first exception was dealt with.
    EXPECT_TRUE(count.waitFor(2));
    // Logged like an exception that escapes a queue's task.
    EXPECT_GE(OrvexTest::countRecordsContaining(logger, "Exception caught in timer action: boom"), 1u);
}

} // namespace
