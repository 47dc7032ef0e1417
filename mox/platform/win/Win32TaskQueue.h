#pragma once

// Task queues on Windows: a private thread pool per concurrent queue, and a queue that runs its
// tasks on a thread it does not own when that thread's message loop removes a wake-up message.

#include "OrvexMox/TaskQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <windows.h>

namespace OrvexMox {

// Thread safety: every member may be called from any thread; a mutex guards the main thread id.
class Win32TaskQueueProvider final : public TaskQueueProvider {
public:
    // The calling thread becomes the provider's main thread.
    static std::shared_ptr<Win32TaskQueueProvider> create();

    std::uint32_t mainThreadId() const;
    void setMainThreadId(std::uint32_t id);

    // One main-thread queue per process, shared by all providers.
    std::shared_ptr<TaskQueue> mainQueue() override;
    std::shared_ptr<TaskQueue> createSerialQueue(TaskQueuePriority priority) override;
    std::shared_ptr<TaskQueue> createConcurrentQueue(TaskQueuePriority priority) override;
    // Also releases the process's main-thread queue (the next mainQueue() makes a new one), and waits
    // until WinHTTP has nothing more to report to this module (see Win32HTTPCallbacks.h).
    void drain() override;

    static constexpr std::uint32_t kConcurrentQueueThreadMaximum = 10;

private:
    mutable std::mutex mutex;
    std::uint32_t _dwMainThreadId = 0;
};

// Every task gets a work object of its own and holds the queue until it has run, so the queue
// outlives its last submitted task. High and Low tasks run at THREAD_PRIORITY_HIGHEST and
// THREAD_PRIORITY_LOWEST; the pool thread gets its former priority back afterwards. Thread safety:
// enqueue may be called from any thread, the pool's own included; the queue's fields are set at
// construction and only read afterwards.
class Win32ConcurrentQueue final : public TaskQueue,
                                   public std::enable_shared_from_this<Win32ConcurrentQueue> {
public:
    Win32ConcurrentQueue(std::uint32_t maxThreads, TaskQueuePriority priority);
    // Throws std::bad_weak_ptr when the queue is not owned by a shared pointer, and
    // std::system_error when the pool cannot take the task.
    void enqueue(const Task& task) override;
    // Waits for the callbacks still running, cancelling none; when it runs inside one of the pool's
    // own callbacks, another thread does that wait.
    ~Win32ConcurrentQueue() override;

private:
    struct WorkRecord;
    static void CALLBACK poolCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK work);

    std::uint32_t maxThreads;
    TaskQueuePriority priority;
    PTP_POOL _pool = nullptr;
    PTP_CLEANUP_GROUP _cleanupGroup = nullptr;
    TP_CALLBACK_ENVIRON _environment;
};

// Runs its tasks, in enqueue order, on the thread `threadId` whenever that thread's message loop
// removes a "mox.executeJob" message (GetMessageW, or PeekMessageW with PM_REMOVE). The message is
// only a wake-up: the tasks stay in this queue, so a message posted by anyone else runs nothing but
// the tasks already queued here. At most one such queue serves a thread. Every queued task keeps the
// queue alive until it has run. Thread safety: enqueue may be called from any thread; a mutex guards
// the task list, and the tasks run with it released.
class Win32UnownedSerialQueue final : public TaskQueue,
                                      public std::enable_shared_from_this<Win32UnownedSerialQueue> {
public:
    // `window`, when given, is the thread's message-only window from threadFunc: destroying the queue
    // then ends that thread's message loop.
    Win32UnownedSerialQueue(std::uint32_t threadId, HWND window);
    static std::shared_ptr<TaskQueue> create(std::uint32_t threadId, HWND window);

    bool installHook();
    void enqueue(const Task& task) override;
    ~Win32UnownedSerialQueue() override;

private:
    friend LRESULT CALLBACK hookGetMsgProcCallback(int code, WPARAM wParam, LPARAM lParam);
    void registerForThread();
    void runPendingTasks();

    std::uint32_t threadId;
    HWND window;
    HHOOK hook = nullptr;
    std::mutex tasksMutex;
    std::deque<Task> tasks;
};

LRESULT CALLBACK hookGetMsgProcCallback(int code, WPARAM wParam, LPARAM lParam);

// Handed to threadFunc; the starting thread waits on it until `window` is set. Thread safety: its
// mutex guards `window`.
struct ThreadCreationData {
    std::mutex mutex;
    std::condition_variable condition;
    HWND window = nullptr;
};

// A thread procedure that gives its thread a message-only window and runs its message loop until
// the window receives WM_DESTROY. `parameter` is a ThreadCreationData.
DWORD WINAPI threadFunc(LPVOID parameter);
LRESULT CALLBACK serialQueueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace OrvexMox
