// What the Windows queues add to the common contract: thread priorities, the main-thread queue
// driven by its thread's message loop, and the thread with a message-only window.

#include "../../support/Signal.h"
#include "Win32TaskQueue.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace OrvexMox;
using testsupport::Signal;

namespace {

// Has tasks report the priority and id of the thread they run on, then exercises queues bound to
// one particular thread. MessageThread supplies such a thread and handles its messages only on
// request: a step is stored, a WM_APP message wakes the thread, and the caller blocks until the
// step is done. Results written by tasks can therefore be read without a lock once a step returns.
// The later tests use a thread running threadFunc with a window, and a provider's own main queue
// emptied by a plain peek loop.
int prioritySeenByATaskOf(const std::shared_ptr<TaskQueue>& queue, DWORD* threadId = nullptr) {
    int seen = 1000;
    Signal done;
    queue->enqueue([&] {
        seen = GetThreadPriority(GetCurrentThread());
        if (threadId) {
            *threadId = GetCurrentThreadId();
        }
        done.set();
    });
    EXPECT_TRUE(done.wait());
    return seen;
}

TEST(WinQueuePriority, SerialThreadsKeepTheirQueuesPriorityForLife) {
    auto provider = Win32TaskQueueProvider::create();
    struct Case {
        TaskQueuePriority priority;
        int expected;
    } const cases[] = {
        {TaskQueuePriority::Normal, THREAD_PRIORITY_NORMAL},
        {TaskQueuePriority::High, THREAD_PRIORITY_ABOVE_NORMAL},
        {TaskQueuePriority::Low, THREAD_PRIORITY_BELOW_NORMAL},
        {static_cast<TaskQueuePriority>(3), THREAD_PRIORITY_NORMAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.priority));
        auto queue = provider->createSerialQueue(c.priority);
        EXPECT_EQ(prioritySeenByATaskOf(queue), c.expected);
        // The second probe goes to the same queue, so a priority that held for the first task only
        // would show up here.
        EXPECT_EQ(prioritySeenByATaskOf(queue), c.expected);
    }
}

TEST(WinQueuePriority, PoolTasksRunAtTheQueuesPriorityAndTheThreadGetsItsOwnBack) {
    auto provider = Win32TaskQueueProvider::create();
    struct Case {
        TaskQueuePriority priority;
        int expected;
    } const cases[] = {
        {TaskQueuePriority::High, THREAD_PRIORITY_HIGHEST},
        {TaskQueuePriority::Low, THREAD_PRIORITY_LOWEST},
        {TaskQueuePriority::Normal, THREAD_PRIORITY_NORMAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.priority));
        auto queue = provider->createConcurrentQueue(c.priority);
        DWORD poolThread = 0;
        EXPECT_EQ(prioritySeenByATaskOf(queue, &poolThread), c.expected);
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, poolThread);
        ASSERT_NE(thread, nullptr);
        // The callback restores the priority just after the task returns.
        int after = GetThreadPriority(thread);
        // The task signals before its callback has finished, so the first reading may still be the
        // raised or lowered value. Up to 500 sleeps of 2 ms give the restore about a second before
        // the check below fails.
        for (int i = 0; i < 500 && after != THREAD_PRIORITY_NORMAL; ++i) {
            Sleep(2);
            after = GetThreadPriority(thread);
        }
        EXPECT_EQ(after, THREAD_PRIORITY_NORMAL);
        CloseHandle(thread);
    }
}

// A thread with a message queue that does what the test tells it between steps.
class MessageThread {
public:
    MessageThread()
        : thread([this] { run(); }) {
        // Callers need a valid id and an existing message queue, since PostThreadMessageW fails
        // for a thread that has none.
        ready.wait();
    }
    ~MessageThread() {
        // The thread must leave its loop before the join, or the join would block forever.
        perform(kQuit);
        thread.join();
    }
    DWORD id = 0;
    // Looks at every waiting message without removing any.
    void peekOnly() { perform(kPeek); }
    // Removes every waiting message.
    void removeAll() { perform(kRemove); }

private:
    enum Step { kNone, kPeek, kRemove, kQuit };
    // Runs one step on the thread and returns when it has finished. The step travels in the
    // members under the mutex, and the posted message only wakes the loop. There is room for a
    // single step, so calls must not overlap.
    void perform(Step next) {
        Signal done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            step = next;
            stepDone = &done;
        }
        PostThreadMessageW(id, WM_APP, 0, 0);
        EXPECT_TRUE(done.wait());
    }
    void run() {
        MSG message;
        // This call makes the system create the thread's message queue, so it has to come before
        // ready is set.
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        id = GetCurrentThreadId();
        ready.set();
        // Takes only the test's own steps, leaving every other message where it is.
        while (GetMessageW(&message, nullptr, WM_APP, WM_APP) > 0) {
            Step current;
            Signal* done;
            {
                std::lock_guard<std::mutex> lock(mutex);
                current = step;
                done = stepDone;
            }
            // One look without a filter; PM_NOREMOVE leaves the message queued for a later
            // removal.
            if (current == kPeek) {
                PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
            } else if (current == kRemove) {
                // Messages are taken out but never dispatched, so a task that runs here was
                // started by the removal itself.
                while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                }
            }
            // The signal lives on the stack of the waiting perform call, so it must not be touched
            // after this line.
            done->set();
            if (current == kQuit) {
                return;
            }
        }
    }
    Signal ready;
    std::mutex mutex;
    Step step = kNone;
    Signal* stepDone = nullptr;
    // Declared last because members are initialised in order: run uses the signal, the mutex and
    // the step fields as soon as the thread starts.
    std::thread thread;
};

TEST(WinMainThreadQueue, RunsTasksOnlyWhenItsThreadRemovesTheWakeUp) {
    MessageThread target;
    std::vector<int> ran;
    std::vector<DWORD> threads;
    {
        auto queue = Win32UnownedSerialQueue::create(target.id, nullptr);
        ASSERT_TRUE(static_cast<Win32UnownedSerialQueue&>(*queue).installHook());
        for (int i = 0; i < 3; ++i) {
            // The index is captured by value, as the loop has moved on by the time the tasks run.
            queue->enqueue([&, i] {
                ran.push_back(i);
                threads.push_back(GetCurrentThreadId());
            });
        }
        target.peekOnly();
        EXPECT_TRUE(ran.empty());
        target.removeAll();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    for (DWORD thread : threads) {
        EXPECT_EQ(thread, target.id);
    }
}

TEST(WinMainThreadQueue, AForeignWakeUpRunsOnlyWhatTheQueueHolds) {
    MessageThread target;
    auto queue = Win32UnownedSerialQueue::create(target.id, nullptr);
    // Registering the same string yields the same message id everywhere, which is how the test can
    // post a wake-up of its own. It arrives while the queue is empty, so the first removal has no
    // task to run.
    const UINT wakeUp = RegisterWindowMessageW(L"mox.executeJob");
    // Anyone may post the registered message, with any parameters: nothing is called through them.
    PostThreadMessageW(target.id, wakeUp, 0x1234, 0x5678);
    target.removeAll();
    int ran = 0;
    queue->enqueue([&] { ++ran; });
    target.removeAll();
    EXPECT_EQ(ran, 1);
}

TEST(WinMainThreadQueue, QueueLivesWhileItHasTasksWaiting) {
    MessageThread target;
    std::weak_ptr<TaskQueue> watch;
    bool ran = false;
    {
        auto queue = Win32UnownedSerialQueue::create(target.id, nullptr);
        watch = queue;
        queue->enqueue([&] { ran = true; });
    }
    // The test's only strong reference ended with the scope, so the waiting task is what keeps the
    // queue alive until the removal.
    EXPECT_FALSE(watch.expired());
    target.removeAll();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(watch.expired());
}

TEST(WinWindowThread, RunsTheQueueAndEndsWhenTheQueueIsDestroyed) {
    ThreadCreationData tcd;
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, &threadFunc, &tcd, 0, &threadId);
    ASSERT_NE(thread, nullptr);
    HWND window;
    {
        std::unique_lock<std::mutex> lock(tcd.mutex);
        // The predicate is tested before waiting, so a window created before this point is not
        // missed.
        ASSERT_TRUE(
            tcd.condition.wait_for(lock, testsupport::kWaitBound, [&] { return tcd.window != nullptr; }));
        window = tcd.window;
    }
    DWORD ranOn = 0;
    Signal done;
    {
        auto queue = Win32UnownedSerialQueue::create(threadId, window);
        queue->enqueue([&] {
            ranOn = GetCurrentThreadId();
            done.set();
        });
        ASSERT_TRUE(done.wait());
    }
    EXPECT_EQ(ranOn, threadId);
    // The queue was released at the end of the scope above, and that alone must end the thread
    // within five seconds.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(WinProvider, MainQueueServesTheThreadThatMadeTheProvider) {
    std::shared_ptr<TaskQueue> queue;
    std::vector<DWORD> ranOn;
    DWORD mainThread = 0;
    Signal made, enqueued;
    std::thread owner([&] {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        auto provider = Win32TaskQueueProvider::create();
        mainThread = provider->mainThreadId();
        queue = provider->mainQueue();
        EXPECT_EQ(queue, provider->mainQueue());
        made.set();
        enqueued.wait();
        // The loop stops at the first empty look instead of waiting, so the task must be enqueued
        // before the signal that lets the owner get here.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    });
    ASSERT_TRUE(made.wait());
    queue->enqueue([&] { ranOn.push_back(GetCurrentThreadId()); });
    enqueued.set();
    owner.join();
    ASSERT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(ranOn[0], mainThread);
}

} // namespace
