#pragma once

// Start-ups and shut-downs of the SDK, counted under one process-wide recursive mutex: the first
// Initialize starts the SDK, the Terminate that brings the count back to zero stops it.
//
// The work itself runs as steps of one serial executor of its own, in the order the counting decided: a
// start-up (queues, the manager's initialisation, the bridge's registration, one call of the host's
// listener) and a shut-down (the sub-executor, the bridge's removal, the manager's shut-down, then the
// end of every thread of the library: the host's workers, the session's queues, the unload drain) never
// overlap, and a shut-down counted before its start-up began cancels it. The mutex is held only while
// counting and posting, never while the SDK is waited on. Terminate waits, with no time-out, until its
// step has ended: once it returns, the host may unload the library.

#include <cstdint>
#include <dovizoz/Threads.h>
#include <memory>

namespace LumoLibManager::detail {

inline constexpr uint32_t kHostMutexTimeoutMs = 60000;
/// The locale of the names of the libraries the SDK makes on the user's behalf: en_US.
inline constexpr uint32_t kHostLocaleIndex = 3;

class HostLifecycle {
public:
    static HostLifecycle& instance();

    /// Throws what the configuration settings refuse; the count is then as it was.
    void initialize();
    void terminate();

    /// Whether the calling thread runs a start-up or a shut-down step.
    static bool isRunningStepOnThisThread();

    /// Returns once the steps posted so far have run: a test's way to know that a start-up has given up
    /// its wait, whatever the machine's speed.
    void waitForStepsForTesting();

private:
    struct StartUp;

    HostLifecycle();

    dovizoz::threads::RecursiveMutex _mutex;
    int32_t _initializationCount = 0;
    std::shared_ptr<StartUp> _startUp;
    const std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor> _steps;
};

} // namespace LumoLibManager::detail
