#include "PosixTaskQueue.h"

#include "OrvexMox/Logging.h"
#include "PlatformTaskQueue.h"
#include "TaskDispatch.h"

#include <system_error>
#include <utility>
#include <vector>

namespace OrvexMox {

void applyPoolThreadPriority(TaskQueuePriority priority);

namespace {

std::mutex gMainThreadQueueMutex;
std::shared_ptr<TaskQueue> gMainThreadQueue;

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
    std::lock_guard<std::mutex> lock(mutex);
    return _mainThreadId;
}

void PosixTaskQueueProvider::setMainThreadId(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mutex);
    _mainThreadId = id;
}

std::shared_ptr<TaskQueue> PosixTaskQueueProvider::mainQueue() {
    std::lock_guard<std::mutex> lock(mutex);
    MOX_ASSERT(_mainThreadId != std::thread::id(), "The main thread id has not been initialized.");
    std::lock_guard<std::mutex> processLock(gMainThreadQueueMutex);
    if (!gMainThreadQueue) {
        gMainThreadQueue = std::make_shared<PosixMainThreadQueue>(_mainThreadId);
    }
    return gMainThreadQueue;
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
    Pool(std::uint32_t threadLimit, TaskQueuePriority queuePriority)
        : maxThreads(threadLimit == 0 ? 1 : threadLimit)
        , priority(queuePriority) {}

    static void run(std::shared_ptr<Pool> pool);

    const std::uint32_t maxThreads;
    const TaskQueuePriority priority;
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<Task> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
};

void PosixConcurrentQueue::Pool::run(std::shared_ptr<Pool> pool) {
    applyPoolThreadPriority(pool->priority);
    std::unique_lock<std::mutex> lock(pool->mutex);
    for (;;) {
        if (pool->tasks.empty()) {
            if (pool->stopping) {
                return;
            }
            ++pool->idle;
            pool->condition.wait(lock, [&] { return !pool->tasks.empty() || pool->stopping; });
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
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->tasks.push_back(std::move(wrapped));
    if (pool->tasks.size() > pool->idle && pool->threads.size() < pool->maxThreads) {
        try {
            pool->threads.emplace_back(&Pool::run, pool);
        } catch (...) {
            // With a thread left, the task still runs later; without one, nothing ever would.
            if (pool->threads.empty()) {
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
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->stopping = true;
        threads.swap(pool->threads);
    }
    pool->condition.notify_all();
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            // The last holder let go inside one of the queue's own tasks: that thread ends by itself.
            thread.detach();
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
    std::lock_guard<std::mutex> lock(mutex);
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
        std::lock_guard<std::mutex> lock(mutex);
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
