#pragma once

// Actions that run after a delay without holding a thread of the SDK's queues while they wait: each waits
// on a timer of its own, so that a serial background queue goes on with its work meanwhile. Released,
// every waiting action runs at once, and so does every later one.

#include <OrvexMox/Timer.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace _orvexLumoLib {

class DelayedActions {
public:
    DelayedActions() = default;
    // Cancels what still waits; no action runs after it.
    ~DelayedActions();
    DelayedActions(const DelayedActions&) = delete;
    DelayedActions& operator=(const DelayedActions&) = delete;

    /// Runs `action` once after `delay`, on the timer's thread; at once, on the calling thread, when
    /// released or when no timer can be started. From any thread.
    void post(std::chrono::milliseconds delay, std::function<void()> action);
    /// Runs every waiting action now, on the calling thread, and every later one as it is posted.
    void release();

private:
    struct Waiting {
        std::function<void()> action;
        std::atomic<bool> ran{false};
        std::unique_ptr<OrvexMox::Timer> timer;

        void runOnce() {
            if (!ran.exchange(true)) {
                // What the action holds goes with it, not with the timer.
                auto run = std::move(action);
                action = nullptr;
                run();
            }
        }
    };

    std::mutex _mutex;
    bool _released = false;                       // under _mutex
    std::vector<std::shared_ptr<Waiting>> _waits; // under _mutex
};

} // namespace _orvexLumoLib
