#pragma once

// Runs a function after a delay, once or repeatedly, on a thread of its own.
//
// Thread safety: cancel may be called from any thread, the action's own included; the timer's state
// is guarded by a mutex that the action runs without. An exception that escapes the action is
// logged ("mox.exception") and the timer goes on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace OrvexMox {

class Timer {
public:
    using Function = std::function<void()>;

    // Starts the timer's thread at once; std::system_error when no thread can be started. An interval
    // of 0 or below calls the action without waiting (repeating: again and again).
    Timer(Function function, std::chrono::milliseconds interval, bool repeating);
    // Cancels, then waits until the thread has ended, so that no action runs once the timer is gone.
    // Destroyed from inside its own action, it cancels and lets its thread end after the action; the
    // drain before unload (TaskQueue::drain) waits for that thread.
    // The owner must not destroy a timer while holding a lock that the action takes.
    ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // From any thread, also from the action. An action already under way still completes.
    void cancel();

private:
    struct Impl;

    static std::function<void()> generateExecFunction(std::shared_ptr<Impl> impl, bool repeating);

    std::shared_ptr<Impl> impl;
    std::thread thread;
};

} // namespace OrvexMox
