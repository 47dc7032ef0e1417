/*
 * Runs tasks one at a time on a dedicated thread. The queue object only forwards to a worker that
 * it shares with the thread, so the worker outlives a queue destroyed from one of its own tasks.
 * The constructor blocks until threadProc reports the start; the destructor asks for a stop and
 * normally joins.
 */
#include "SerialTaskQueue.h"

#include "DetachedThreads.h"
#include "TaskDispatch.h"

#include <utility>

namespace OrvexMox {

void SerialQueueWorker::enqueue(const TaskQueue::Task& task) {
    bool wasEmpty;
    {
        LockGuard lock(mutex);
        wasEmpty = tasks.empty();
        tasks.push_back(task);
    }
    // The thread only sleeps on an empty queue.
    if (wasEmpty) {
        condition.notify_all();
    }
}

void SerialQueueWorker::stop() {
    {
        LockGuard lock(mutex);
        stopRequested = true;
    }
    condition.notify_all();
}

void SerialQueueWorker::threadEntry(std::shared_ptr<SerialQueueWorker> worker, TaskQueuePriority priority,
                                    ApplyPriority applyPriority) {
    worker->threadProc(priority, applyPriority);
}

void SerialQueueWorker::waitUntilStarted() {
    UniqueLock lock(mutex);
    lock.wait(condition, [this]() MOX_REQUIRES(mutex) { return started; });
}

std::shared_ptr<const std::atomic<bool>> SerialQueueWorker::endedFlag() {
    // Points at the flag but shares ownership of the whole worker, which stays alive while the
    // flag is held.
    return {shared_from_this(), &ended};
}

void SerialQueueWorker::threadProc(TaskQueuePriority priority, ApplyPriority applyPriority) {
    if (priority != TaskQueuePriority::Normal && applyPriority) {
        applyPriority(priority);
    }
    {
        LockGuard lock(mutex);
        started = true;
    }
    condition.notify_all();

    for (;;) {
        // Declared outside the lock's scope, so that what the task captured is destroyed with the
        // mutex released.
        TaskQueue::Task task;
        {
            UniqueLock lock(mutex);
            lock.wait(condition, [this]() MOX_REQUIRES(mutex) { return !tasks.empty() || stopRequested; });
            // A stop takes effect only once the list is empty.
            if (tasks.empty()) {
                ended = true;
                return;
            }
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        Detail::dispatchTask(task, __FILE__, __LINE__, "threadProc");
    }
}

SerialTaskQueue::SerialTaskQueue(TaskQueuePriority priority, SerialQueueWorker::ApplyPriority applyPriority)
    : worker(std::make_shared<SerialQueueWorker>())
    , thread(&SerialQueueWorker::threadEntry, worker, priority, applyPriority) {
    worker->waitUntilStarted();
}

void SerialTaskQueue::enqueue(const Task& task) {
    worker->enqueue(task);
}

SerialTaskQueue::~SerialTaskQueue() {
    worker->stop();
    // A thread cannot join itself: join would throw std::system_error.
    if (thread.get_id() == std::this_thread::get_id()) {
        Detail::keepUntilDrained(std::move(thread), worker->endedFlag());
    } else {
        thread.join();
    }
}

} // namespace OrvexMox
