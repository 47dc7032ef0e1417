#pragma once

// Task queues on POSIX threads: a bounded worker pool per concurrent queue, serial queues with a
// thread each, and a main-thread queue that runs its tasks when its thread pumps.

#include "OrvexMox/TaskQueue.h"
#include "OrvexMox/ThreadSafety.h"
#include "SerialTaskQueue.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>

namespace OrvexMox {

// Thread safety: every member may be called from any thread; a mutex guards the main thread id.
class PosixTaskQueueProvider final : public TaskQueueProvider {
public:
    // The calling thread becomes the provider's main thread.
    static std::shared_ptr<PosixTaskQueueProvider> create();

    std::thread::id mainThreadId() const;
    void setMainThreadId(std::thread::id id);

    // One main-thread queue per process, shared by all providers, for the main thread of the
    // provider that first asks for it.
    std::shared_ptr<TaskQueue> mainQueue() override;
    std::shared_ptr<TaskQueue> createSerialQueue(TaskQueuePriority priority) override;
    std::shared_ptr<TaskQueue> createConcurrentQueue(TaskQueuePriority priority) override;
    // Also releases the process's main-thread queue; the next mainQueue() makes a new one.
    void drain() override;

    static constexpr std::uint32_t kConcurrentQueueThreadMaximum = 10;

private:
    mutable Mutex mutex;
    std::thread::id _mainThreadId MOX_GUARDED_BY(mutex);
};

// Nice-value offsets from the process's own (the main thread's) value. Raising a priority needs a
// privilege that an ordinary process lacks; the queues then run at the normal value.
int serialThreadNiceOffset(TaskQueuePriority priority);
int poolThreadNiceOffset(TaskQueuePriority priority);

class PosixTaskQueueSerial final : public SerialTaskQueue {
public:
    explicit PosixTaskQueueSerial(TaskQueuePriority priority);
};

// Threads are started on demand, up to the maximum, and belong to this queue alone, so they carry
// the queue's priority for their whole life (an unprivileged thread could not return to its former
// priority after a lowered task). Every accepted task keeps the queue alive until it has run, so the
// destructor runs only once the submitted tasks are done; it then ends the idle threads, and never
// waits for the thread it runs on (the drain before unload, TaskQueue::drain, waits for that one).
// Thread safety: enqueue may be called from any thread, the pool's own included; the pool's mutex
// guards its tasks and threads, and the tasks run with it released.
class PosixConcurrentQueue final : public TaskQueue,
                                   public std::enable_shared_from_this<PosixConcurrentQueue> {
public:
    PosixConcurrentQueue(std::uint32_t maxThreads, TaskQueuePriority priority);
    // Throws std::bad_weak_ptr when the queue is not owned by a shared pointer, and
    // std::system_error when the queue has no thread and cannot start one.
    void enqueue(const Task& task) override;
    ~PosixConcurrentQueue() override;

private:
    struct Pool;
    std::shared_ptr<Pool> pool;
};

// Runs its tasks on the thread it was made for, one at a time in enqueue order, when that thread
// calls pump(). Every queued task keeps the queue alive until it has run. Thread safety: enqueue may
// be called from any thread; a mutex guards the task list, and the tasks run with it released.
class PosixMainThreadQueue final : public TaskQueue,
                                   public std::enable_shared_from_this<PosixMainThreadQueue> {
public:
    explicit PosixMainThreadQueue(std::thread::id thread);
    void enqueue(const Task& task) override;
    // Runs the tasks queued before the call (later ones wait for the next pump) and returns how many
    // ran. On any thread but the queue's own it runs nothing.
    std::size_t pump();

private:
    const std::thread::id thread;
    Mutex mutex;
    std::deque<Task> tasks MOX_GUARDED_BY(mutex);
};

} // namespace OrvexMox
