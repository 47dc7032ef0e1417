#pragma once

// Actions that run after a delay without holding a thread of the SDK's queues while they wait. One
// timer thread of its own serves every action of an instance from a deadline queue, so that a poll
// cycle or a retry wait starts no thread, and a serial background queue goes on with its work
// meanwhile. Released, every waiting action runs at once, and so does every later one.
//
// Thread safety: post and release from any thread, an action's own included; destroy it from any
// thread but while no post or release of it is under way.

#include <OrvexMox/TaskQueue.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace _orvexLumoLib {

class DelayedActions {
public:
    DelayedActions();
    // Drops what still waits, so no action runs after it; an action under way on the timer thread
    // completes first, unless the action itself is what destroys it.
    ~DelayedActions();
    DelayedActions(const DelayedActions&) = delete;
    DelayedActions& operator=(const DelayedActions&) = delete;

    /// Runs `action` once after `delay`, on the timer thread (a delay of 0 or below as soon as that
    /// thread gets to it); at once, on the calling thread, when released or when no timer thread can
    /// be started. Actions that fall due together run in the order they were posted.
    void post(std::chrono::milliseconds delay, std::function<void()> action);
    /// Runs every waiting action now, on the calling thread, and every later one as it is posted.
    void release();

private:
    // Shared with the timer thread, which outlives the instance when an action destroys it.
    struct Schedule {
        using Clock = std::chrono::steady_clock;

        std::mutex mutex;
        std::condition_variable changed;
        bool released = false; // under mutex
        bool ended = false;    // under mutex
        // Equal deadlines keep their posting order: a multimap inserts after its equal keys.
        std::multimap<Clock::time_point, std::function<void()>> waiting; // under mutex

        // The timer thread's whole work: runs what falls due until the instance ends.
        void serve();
    };

    const std::shared_ptr<Schedule> _schedule;
    // Made by the first post that has to wait; under the schedule's mutex.
    std::shared_ptr<OrvexMox::TaskQueue> _timerThread;
};

} // namespace _orvexLumoLib
