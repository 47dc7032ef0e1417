#pragma once

// Task queues of the data library: a task is a callable without arguments and result that a queue
// runs later on a thread of its own choosing, never on the caller's stack.

#include <cstdint>
#include <functional>
#include <memory>

namespace OrvexMox {

// Values other than the three named ones are passed through unchanged.
enum class TaskQueuePriority : std::int32_t {
    Normal = 0,
    High = 1,
    Low = 2,
};

class TaskQueueProvider;

class TaskQueue {
public:
    using Task = std::function<void()>;

    // Copies the task and returns at once; never runs it on the calling thread. Safe from any
    // thread, including from a task of the same queue. A task must not let an exception escape;
    // the queues catch, log and drop one that does. Throws only when the queue cannot take the task
    // at all (nothing will run it).
    virtual void enqueue(const Task& task) = 0;
    virtual ~TaskQueue();

    // The process-wide provider slot; filled with the platform's provider on first use, whose main
    // thread is then the calling thread.
    static std::shared_ptr<TaskQueueProvider>& defaultProvider();
    // The slot's content, possibly empty; never creates a provider.
    static std::shared_ptr<TaskQueueProvider> currentProvider();
    // Replaces the slot's content. The first accessor call (or this one) must come before other
    // threads use the accessors.
    static void setProvider(std::shared_ptr<TaskQueueProvider> provider);

    static std::shared_ptr<TaskQueue> mainQueue();
    static std::shared_ptr<TaskQueue> createSerialQueue(TaskQueuePriority priority);
    static std::shared_ptr<TaskQueue> createConcurrentQueue(TaskQueuePriority priority);
    // One serial queue for the whole process, made by the first call with that call's priority.
    static std::shared_ptr<TaskQueue> sharedSerialQueue(TaskQueuePriority priority);

    // For the unload of the module that holds this library: releases the shared serial queue, then
    // has the provider in the slot drain (TaskQueueProvider::drain). Afterwards no thread that a
    // queue or a timer of this library started runs its code any more. Call it after the last other
    // reference to a queue is gone, from a thread that no queue owns, holding nothing that a queued
    // task waits for. A later accessor call starts afresh.
    static void drain();
};

class TaskQueueProvider {
public:
    // The queue of the provider's main thread, the same on every call.
    virtual std::shared_ptr<TaskQueue> mainQueue() = 0;
    // A new queue whose tasks run one at a time, in enqueue order, on a thread of its own.
    virtual std::shared_ptr<TaskQueue> createSerialQueue(TaskQueuePriority priority) = 0;
    // A new queue whose tasks run on a bounded pool of threads of its own, in no particular order.
    virtual std::shared_ptr<TaskQueue> createConcurrentQueue(TaskQueuePriority priority) = 0;
    // Lets go of what the provider keeps for the process (its main-thread queue) and waits until the
    // threads of released queues have ended, those of queues released inside their own tasks
    // included. The base waits for the threads of this library's own queues and timers.
    virtual void drain();
    virtual ~TaskQueueProvider();
};

} // namespace OrvexMox
