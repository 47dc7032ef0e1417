/*
 * Runs posted jobs on two process-wide thread pools and offers a recursive mutex with a timeout. A
 * sub-executor limits how many of its jobs run at once on a shared pool: it queues them itself and
 * posts one turn of runNext for each slot in use. A slot reposts itself while jobs remain and is
 * given up when the queue is empty, which is what WaitForCompletion waits for. Exceptions from
 * jobs end in the log and do not reach the threads.
 */
#include <algorithm>
#include <chrono>
#include <dovizoz/Logging.h>
#include <dovizoz/Threads.h>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace dovizoz::threads {

namespace {

void logProblem(int severity, std::string text) {
    // Checked first to spare building a message that Log would drop.
    if (!logging::LoggingIsEnabled()) {
        return;
    }
    auto message = std::make_shared<logging::LogMessage>();
    message->severity = severity;
    message->category = "dovizoz";
    message->threadId = GetCurrentThreadID();
    message->time = logging::CurrentLogTime();
    message->text = std::move(text);
    logging::Log(std::move(message));
}

// An exception leaving a detached thread would terminate the process, and one leaving runNext
// would skip the release of its slot.
void runGuarded(const std::function<void()>& job) {
    try {
        job();
    } catch (const std::exception& e) {
        logProblem(logging::kSeverityError, std::string("A job ended with an exception: ") + e.what());
    } catch (...) {
        logProblem(logging::kSeverityError, "A job ended with an exception");
    }
}

// A pool that starts threads as jobs wait, up to its limit. It lives as long as the process: a job
// may still be queued when its poster is long gone, and threads must not be joined at exit.
class ThreadPool final : public Executor {
public:
    // A limit of zero is raised to one, as otherwise no job would ever run.
    explicit ThreadPool(size_t maxThreads)
        : maxThreads_(std::max<size_t>(1, maxThreads)) {}

    // Jobs start in the order of posting; the priority is ignored and an empty job is dropped.
    void post(std::function<void()> job, int) override {
        if (!job) {
            return;
        }
        std::lock_guard lock(mutex_);
        // With one idle thread, a first job makes 1 > 1 false and wakes it. A second job posted
        // before that thread has taken the first makes 2 > 1 true and starts another thread.
        jobs_.push_back(std::move(job));
        // Idle threads that were woken but have not yet taken a job are no help for this one.
        if (jobs_.size() > idle_ && threads_ < maxThreads_) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            wake_.notify_one();
        }
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Counted as idle even when a job is already waiting; the wait then returns at once.
            // The mutex is held here, so post sees the count change only if the thread really
            // sleeps.
            ++idle_;
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            runGuarded(job);
            job = nullptr; // what the job holds is released outside the lock
            lock.lock();
        }
    }

    const size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

// The deleter does nothing: the pointers share a pool that must outlive them all.
ExecutorPtr processWide(ThreadPool* pool) {
    return ExecutorPtr(pool, [](Executor*) {});
}

// The sub-executor whose job this thread is running, so that WaitForCompletion can recognise a
// call from inside one of its own jobs.
thread_local const AsyncThreadedSubExecutor* runningSubExecutor = nullptr;

} // namespace

RecursiveMutex::RecursiveMutex(const char* name)
    : name_(name ? name : "") {}

RecursiveMutex::~RecursiveMutex() = default;

bool RecursiveMutex::Lock(const char* name, uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // The owner enters again without waiting and owes one Unlock for each successful Lock.
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return true;
    }
    // A timeout of 0 makes a single attempt. The time limit covers waiting for the owner.
    if (!released_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return depth_ == 0; })) {
        // The problem is logged without the internal lock, because a log sink may run arbitrary
        // code, even code that uses this mutex.
        lock.unlock();
        logProblem(logging::kSeverityWarning, "Lock of mutex \"" + name_ + "\" for \"" + (name ? name : "") +
                                                  "\" not obtained within " + std::to_string(timeoutMs) +
                                                  " ms");
        return false;
    }
    owner_ = self;
    depth_ = 1;
    return true;
}

void RecursiveMutex::Unlock() {
    std::unique_lock lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        lock.unlock();
        logProblem(logging::kSeverityError,
                   "Unlock of mutex \"" + name_ + "\" by a thread that does not hold it");
        return;
    }
    // Only the outermost Unlock frees the mutex and wakes one waiter.
    if (--depth_ == 0) {
        owner_ = {};
        lock.unlock();
        released_.notify_one();
    }
}

Executor::~Executor() = default;

ExecutorPtr CreateIOBoundExecutor() {
    static ThreadPool* pool = new ThreadPool(16);
    return processWide(pool);
}

ExecutorPtr CreateCPUBoundExecutor() {
    // hardware_concurrency may return 0 when the number is unknown; two threads are the minimum.
    static ThreadPool* pool = new ThreadPool(std::max(2u, std::thread::hardware_concurrency()));
    return processWide(pool);
}

AsyncThreadedSubExecutor::AsyncThreadedSubExecutor(ExecutorPtr executor, int concurrency)
    : executor_(executor ? std::move(executor) : CreateCPUBoundExecutor())
    , concurrency_(std::max(1, concurrency)) {}

AsyncThreadedSubExecutor::~AsyncThreadedSubExecutor() = default;

// With a concurrency of 2 and three quick posts, the first two each take a slot and post a turn,
// while the third job just waits in the queue. After Shutdown, jobs are silently dropped.
void AsyncThreadedSubExecutor::post(std::function<void()> job, int priority) {
    if (!job) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (shutdown_) {
            return;
        }
        jobs_.push_back(std::move(job));
        if (running_ >= concurrency_) {
            return; // a running slot picks it up in turn
        }
        ++running_;
    }
    // The captured pointer keeps this object alive until the turn has run, so it must be owned by
    // a shared_ptr.
    executor_->post([self = shared_from_this()] { self->runNext(); }, priority);
}

void AsyncThreadedSubExecutor::runNext() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        // Shutdown or another slot may have emptied the queue since this turn was posted.
        if (jobs_.empty()) {
            --running_;
            idle_.notify_all();
            return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // Saved and restored rather than cleared, so that a nested run on the same thread puts the
    // outer value back.
    const AsyncThreadedSubExecutor* outer = runningSubExecutor;
    runningSubExecutor = this;
    runGuarded(job);
    // What the job holds is released before its slot is, so a waiter does not wake while that is
    // still being destroyed.
    job = nullptr;
    runningSubExecutor = outer;
    {
        std::lock_guard lock(mutex_);
        // The check and the release share one lock: a concurrent post either leaves its job for
        // this slot or finds the slot free and starts a new turn.
        if (jobs_.empty()) {
            --running_;
            idle_.notify_all();
            return;
        }
    }
    // One job per turn keeps the shared pool fair to the other users.
    executor_->post([self = shared_from_this()] { self->runNext(); }, 0);
}

// Discards the queued jobs and refuses later ones; running jobs continue, and WaitForCompletion is
// the way to wait for them.
void AsyncThreadedSubExecutor::Shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        dropped.swap(jobs_);
    }
    // The dropped jobs are destroyed outside the lock: they may hold the last reference to anything.
}

void AsyncThreadedSubExecutor::WaitForCompletion() {
    // A job waiting for its own executor would wait for its own slot forever.
    if (runningSubExecutor == this) {
        return;
    }
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

bool AsyncThreadedSubExecutor::IsShutdown() const {
    std::lock_guard lock(mutex_);
    return shutdown_;
}

std::shared_ptr<AsyncThreadedSubExecutor> CreateSubExecutor(ExecutorPtr executor, int concurrency) {
    return std::make_shared<AsyncThreadedSubExecutor>(std::move(executor), concurrency);
}

uint32_t GetCurrentThreadID() {
#if defined(_WIN32)
    return static_cast<uint32_t>(::GetCurrentThreadId());
#else
    return static_cast<uint32_t>(::gettid());
#endif
}

} // namespace dovizoz::threads
