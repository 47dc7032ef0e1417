/*
 * Hands tasks from any thread to worker threads or to the main thread. The concurrent queue is a
 * thin handle over a shared Pool that its workers own as well, so a worker can finish after the
 * queue object is gone. Enqueue wraps the task with a strong reference to its queue and stores it
 * under a mutex; a worker, or pump() on the main thread, takes it out and runs it with the mutex
 * released. The main-thread queue sits in a process-wide slot, which drain() empties before the
 * base class drains.
 */
#include "PosixTaskQueue.h"

#include "DetachedThreads.h"
#include "OrvexMox/Logging.h"
#include "PlatformTaskQueue.h"
#include "TaskDispatch.h"

#include <atomic>
#include <system_error>
#include <utility>
#include <vector>

namespace OrvexMox {

void applyPoolThreadPriority(TaskQueuePriority priority);

namespace {

Mutex gMainThreadQueueMutex;
std::shared_ptr<TaskQueue> gMainThreadQueue MOX_GUARDED_BY(gMainThreadQueueMutex);

} // namespace

std::shared_ptr<TaskQueueProvider> createPlatformTaskQueueProvider() {
    return PosixTaskQueueProvider::create();
}

// ---------------------------------------------------------------------------------------------------
// Provider

std::shared_ptr<PosixTaskQueueProvider> PosixTaskQueueProvider::create() {
    auto provider = std::make_shared<PosixTaskQueueProvider>();
    provider->setMainThreadId(std::this_thread::get_id());
    return provider;
}

std::thread::id PosixTaskQueueProvider::mainThreadId() const {
    LockGuard lock(mutex);
    return _mainThreadId;
}

void PosixTaskQueueProvider::setMainThreadId(std::thread::id id) {
    LockGuard lock(mutex);
    _mainThreadId = id;
}

// Lock order is the provider's mutex first, then the process-wide one; drain() takes only the
// second. A queue that already exists is returned as it is, even if this provider has another main
// thread id.
std::shared_ptr<TaskQueue> PosixTaskQueueProvider::mainQueue() {
    LockGuard lock(mutex);
    MOX_ASSERT(_mainThreadId != std::thread::id(), "The main thread id has not been initialized.");
    LockGuard processLock(gMainThreadQueueMutex);
    if (!gMainThreadQueue) {
        gMainThreadQueue = std::make_shared<PosixMainThreadQueue>(_mainThreadId);
    }
    return gMainThreadQueue;
}

void PosixTaskQueueProvider::drain() {
    std::shared_ptr<TaskQueue> mainThreadQueue;
    {
        LockGuard processLock(gMainThreadQueueMutex);
        // The swap takes the reference out under the lock, so that the queue's destructor, if this
        // was the last holder, runs after the lock is released.
        mainThreadQueue.swap(gMainThreadQueue);
    }
    // Queued tasks still hold it until they have run.
    mainThreadQueue.reset();
    TaskQueueProvider::drain();
}

std::shared_ptr<TaskQueue> PosixTaskQueueProvider::createSerialQueue(TaskQueuePriority priority) {
    return std::make_shared<PosixTaskQueueSerial>(priority);
}

std::shared_ptr<TaskQueue> PosixTaskQueueProvider::createConcurrentQueue(TaskQueuePriority priority) {
    return std::make_shared<PosixConcurrentQueue>(kConcurrentQueueThreadMaximum, priority);
}

// ---------------------------------------------------------------------------------------------------
// Concurrent queue

struct PosixConcurrentQueue::Pool {
    // A limit of 0 becomes 1, because enqueue starts a thread only while there are fewer than
    // maxThreads, and with 0 no task would ever run.
    Pool(std::uint32_t threadLimit, TaskQueuePriority queuePriority)
        : maxThreads(threadLimit == 0 ? 1 : threadLimit)
        , priority(queuePriority) {}

    static void run(std::shared_ptr<Pool> pool);

    const std::uint32_t maxThreads;
    const TaskQueuePriority priority;
    Mutex mutex;
    std::condition_variable condition;
    std::deque<Task> tasks MOX_GUARDED_BY(mutex);
    std::vector<std::thread> threads MOX_GUARDED_BY(mutex);
    // Threads inside the wait in run(). A thread that was notified but has not yet got the mutex
    // back still counts.
    std::size_t idle MOX_GUARDED_BY(mutex) = 0;
    bool stopping MOX_GUARDED_BY(mutex) = false;
    // The thread that ran the destructor, which ends by itself, and what it sets when it ends.
    std::thread::id destroyedOn MOX_GUARDED_BY(mutex);
    std::shared_ptr<std::atomic<bool>> destroyerEnded MOX_GUARDED_BY(mutex);
};

// The pool is passed by value: this reference keeps the mutex and the task list alive when the
// queue's destructor runs on this very thread.
void PosixConcurrentQueue::Pool::run(std::shared_ptr<Pool> pool) {
    applyPoolThreadPriority(pool->priority);
    UniqueLock lock(pool->mutex);
    for (;;) {
        if (pool->tasks.empty()) {
            // Looked at only when the list is empty, so stopping does not discard tasks that are
            // still queued.
            if (pool->stopping) {
                if (pool->destroyedOn == std::this_thread::get_id()) {
                    *pool->destroyerEnded = true;
                }
                return;
            }
            ++pool->idle;
            lock.wait(pool->condition,
                      [&]() MOX_REQUIRES(pool->mutex) { return !pool->tasks.empty() || pool->stopping; });
            --pool->idle;
            continue;
        }
        Task task = std::move(pool->tasks.front());
        pool->tasks.pop_front();
        lock.unlock();
        Detail::dispatchTask(task, __FILE__, __LINE__, "poolThread");
        // Releases the task's hold on the queue: the queue's destructor may run right here.
        task = nullptr;
        lock.lock();
    }
}

PosixConcurrentQueue::PosixConcurrentQueue(std::uint32_t maxThreads, TaskQueuePriority priority)
    : pool(std::make_shared<Pool>(maxThreads, priority)) {}

void PosixConcurrentQueue::enqueue(const Task& task) {
    Task wrapped = [self = shared_from_this(), task] { task(); };
    UniqueLock lock(pool->mutex);
    pool->tasks.push_back(std::move(wrapped));
    // Counts on one task for each idle thread. With one idle thread, a first task gives 1 > 1, so
    // no thread starts; a second one pushed before that thread wakes gives 2 > 1 and starts
    // another.
    if (pool->tasks.size() > pool->idle && pool->threads.size() < pool->maxThreads) {
        try {
            pool->threads.emplace_back(&Pool::run, pool);
        } catch (...) {
            // With a thread left, the task still runs later; without one, nothing ever would.
            if (pool->threads.empty()) {
                // Moved out so that the task and its captures are destroyed after the unlock,
                // while the exception leaves this block.
                Task rejected = std::move(pool->tasks.back());
                pool->tasks.pop_back();
                lock.unlock();
                throw;
            }
        }
    }
    lock.unlock();
    pool->condition.notify_one();
}

PosixConcurrentQueue::~PosixConcurrentQueue() {
    std::vector<std::thread> threads;
    {
        LockGuard lock(pool->mutex);
        pool->stopping = true;
        // Taken out so that the joins run without the mutex, which the workers need in order to
        // see stopping and return.
        threads.swap(pool->threads);
    }
    pool->condition.notify_all();
    for (std::thread& thread : threads) {
        // A thread cannot join itself. It reads destroyedOn only after this destructor has
        // returned into run(), so setting it here is early enough.
        if (thread.get_id() == std::this_thread::get_id()) {
            // The last holder let go inside one of the queue's own tasks: that thread ends by itself,
            // and the drain before unload waits for it.
            auto ended = std::make_shared<std::atomic<bool>>(false);
            {
                LockGuard lock(pool->mutex);
                pool->destroyedOn = thread.get_id();
                pool->destroyerEnded = ended;
            }
            Detail::keepUntilDrained(std::move(thread), std::move(ended));
        } else {
            thread.join();
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Main-thread queue

PosixMainThreadQueue::PosixMainThreadQueue(std::thread::id mainThread)
    : thread(mainThread) {}

void PosixMainThreadQueue::enqueue(const Task& task) {
    Task wrapped = [self = shared_from_this(), task] { task(); };
    LockGuard lock(mutex);
    tasks.push_back(std::move(wrapped));
}

std::size_t PosixMainThreadQueue::pump() {
    if (std::this_thread::get_id() != thread) {
        return 0;
    }
    // The queued tasks may hold the last references to the queue.
    const auto keepAlive = weak_from_this().lock();
    std::deque<Task> due;
    {
        LockGuard lock(mutex);
        // Taking the whole list fixes the batch: if the first of three tasks enqueues a fourth,
        // this call returns 3 and the fourth stays for the next pump.
        due.swap(tasks);
    }
    const std::size_t count = due.size();
    while (!due.empty()) {
        Task task = std::move(due.front());
        due.pop_front();
        Detail::dispatchTask(task, __FILE__, __LINE__, "pump");
    }
    return count;
}

} // namespace OrvexMox
