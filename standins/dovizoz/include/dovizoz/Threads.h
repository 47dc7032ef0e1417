#pragma once

// Locking, executors and thread ids.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <dovizoz/Export.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace dovizoz::threads {

// A mutex that its owning thread may lock again; each Lock is matched by one Unlock.
class DOVIZOZ_API RecursiveMutex {
public:
    explicit RecursiveMutex(const char* name = nullptr);
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;
    ~RecursiveMutex();

    // True once the calling thread holds the mutex; false, with a warning logged, when `timeoutMs`
    // passed first. `name` names the caller in that warning.
    bool Lock(const char* name = nullptr, uint32_t timeoutMs = 60000);
    // A thread that does not hold the mutex cannot unlock it: the call is refused with an error logged.
    void Unlock();

private:
    std::string name_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    uint32_t depth_ = 0; // how often the owner holds it
};

class DOVIZOZ_API Executor {
public:
    virtual ~Executor();
    // Runs `job` once, later, on a thread of the executor. `priority` is accepted for the callers that
    // pass one; every job is treated alike. A job that throws is logged and does not stop the others.
    virtual void post(std::function<void()> job, int priority = 0) = 0;
};

using ExecutorPtr = std::shared_ptr<Executor>;

// Process-wide pools that live as long as the process: jobs posted to them run even when the caller
// drops its reference at once.
DOVIZOZ_API ExecutorPtr CreateIOBoundExecutor();
DOVIZOZ_API ExecutorPtr CreateCPUBoundExecutor();

// Runs its jobs on another executor, at most `concurrency` at a time, starting them in the order
// posted; with a concurrency of 1 they run one after the other.
class DOVIZOZ_API AsyncThreadedSubExecutor : public Executor,
                                             public std::enable_shared_from_this<AsyncThreadedSubExecutor> {
public:
    AsyncThreadedSubExecutor(ExecutorPtr executor, int concurrency);
    ~AsyncThreadedSubExecutor() override;

    // Dropped once Shutdown has been called.
    void post(std::function<void()> job, int priority = 0) override;
    // Refuses further jobs and drops the ones that have not started.
    void Shutdown();
    // Waits until no job of this executor runs any more; returns at once when called from one of its
    // own jobs.
    void WaitForCompletion();
    bool IsShutdown() const;

private:
    void runNext();

    const ExecutorPtr executor_;
    const int concurrency_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    int running_ = 0;
    bool shutdown_ = false;
};

DOVIZOZ_API std::shared_ptr<AsyncThreadedSubExecutor> CreateSubExecutor(ExecutorPtr executor,
                                                                        int concurrency = 1);

// The calling thread's id as the system numbers it.
DOVIZOZ_API uint32_t GetCurrentThreadID();

} // namespace dovizoz::threads
