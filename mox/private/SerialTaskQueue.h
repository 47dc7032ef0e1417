#pragma once

// The serial queue that both platforms use: one dedicated thread runs the tasks in enqueue order.
// Only the thread priority is the platform's business.
//
// Thread safety: enqueue may be called from any thread, the queue's own included. The worker's
// mutex guards its task list and flags; tasks run with it released.

#include "OrvexMox/TaskQueue.h"
#include "OrvexMox/ThreadSafety.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

namespace OrvexMox {

class SerialQueueWorker : public std::enable_shared_from_this<SerialQueueWorker> {
public:
    // Sets the calling thread's priority for the rest of its life.
    using ApplyPriority = void (*)(TaskQueuePriority priority);

    void enqueue(const TaskQueue::Task& task);
    // The thread runs every task still queued, then ends.
    void stop();

    // Runs on the queue's own thread; holds the worker until the thread ends.
    static void threadEntry(std::shared_ptr<SerialQueueWorker> worker, TaskQueuePriority priority,
                            ApplyPriority applyPriority);
    void waitUntilStarted();
    // True once the thread has run its last task and is about to end.
    std::shared_ptr<const std::atomic<bool>> endedFlag();

private:
    void threadProc(TaskQueuePriority priority, ApplyPriority applyPriority);

    Mutex mutex;
    std::condition_variable condition;
    std::deque<TaskQueue::Task> tasks MOX_GUARDED_BY(mutex);
    bool stopRequested MOX_GUARDED_BY(mutex) = false;
    bool started MOX_GUARDED_BY(mutex) = false;
    std::atomic<bool> ended{false};
};

class SerialTaskQueue : public TaskQueue {
public:
    // Returns once the thread runs and has set its priority. Throws std::system_error when the
    // thread cannot be started.
    SerialTaskQueue(TaskQueuePriority priority, SerialQueueWorker::ApplyPriority applyPriority);
    void enqueue(const Task& task) override;
    // Waits until the thread has run the queued tasks and ended. Inside one of the queue's own tasks
    // it cannot: the thread then ends by itself after the queued tasks, and the drain before unload
    // (TaskQueue::drain) waits for it.
    ~SerialTaskQueue() override;

private:
    std::shared_ptr<SerialQueueWorker> worker;
    std::thread thread;
};

} // namespace OrvexMox
