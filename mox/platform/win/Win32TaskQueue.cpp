#include "Win32TaskQueue.h"

#include "DetachedThreads.h"
#include "OrvexMox/Logging.h"
#include "PlatformTaskQueue.h"
#include "TaskDispatch.h"
#include "Win32HTTPCallbacks.h"
#include "WindowsSerialQueue.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace OrvexMox {

namespace {

// WinHTTP reports a closing within moments of the close; only a handle that is never closed, or a closed
// exchange that WinHTTP runs to its end first, keeps the drain waiting this long.
constexpr std::chrono::milliseconds kStatusCallbacksBound{2000};

// Guards the registered message id, the window class atom and the thread-to-queue map.
std::mutex gUnitMutex;
std::atomic<UINT> gExecuteJobMessage{0};
ATOM gWindowClass = 0;
std::unordered_map<DWORD, std::weak_ptr<Win32UnownedSerialQueue>> gQueueOfThread;

std::mutex gMainThreadQueueMutex;
std::shared_ptr<TaskQueue> gMainThreadQueue;

// The pool whose callback the current thread is running, if any.
thread_local PTP_POOL tCallbackPool = nullptr;

// The module this code lives in (the DLL that links the data library), so that the pool and the
// window class keep that module, not the host's executable, loaded while they call into it.
HMODULE ownModule() {
    static const char marker = 0;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&marker), &module);
    return module;
}

// Read by the hook for every message the thread retrieves, hence the lock-free first look.
UINT executeJobMessage() {
    if (const UINT message = gExecuteJobMessage.load(std::memory_order_acquire)) {
        return message;
    }
    std::lock_guard<std::mutex> lock(gUnitMutex);
    if (gExecuteJobMessage.load(std::memory_order_relaxed) == 0) {
        gExecuteJobMessage.store(RegisterWindowMessageW(L"mox.executeJob"), std::memory_order_release);
    }
    return gExecuteJobMessage.load(std::memory_order_relaxed);
}

} // namespace

std::shared_ptr<TaskQueueProvider> createPlatformTaskQueueProvider() {
    return Win32TaskQueueProvider::create();
}

// ---------------------------------------------------------------------------------------------------
// Provider

std::shared_ptr<Win32TaskQueueProvider> Win32TaskQueueProvider::create() {
    auto provider = std::make_shared<Win32TaskQueueProvider>();
    provider->setMainThreadId(GetCurrentThreadId());
    return provider;
}

std::uint32_t Win32TaskQueueProvider::mainThreadId() const {
    std::lock_guard<std::mutex> lock(mutex);
    return _dwMainThreadId;
}

void Win32TaskQueueProvider::setMainThreadId(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    _dwMainThreadId = id;
}

std::shared_ptr<TaskQueue> Win32TaskQueueProvider::mainQueue() {
    std::lock_guard<std::mutex> lock(mutex);
    MOX_ASSERT(_dwMainThreadId != 0, "The main thread id has not been initialized.");
    std::lock_guard<std::mutex> processLock(gMainThreadQueueMutex);
    if (!gMainThreadQueue) {
        gMainThreadQueue = Win32UnownedSerialQueue::create(_dwMainThreadId, nullptr);
    }
    return gMainThreadQueue;
}

void Win32TaskQueueProvider::drain() {
    std::shared_ptr<TaskQueue> mainThreadQueue;
    {
        std::lock_guard<std::mutex> processLock(gMainThreadQueueMutex);
        mainThreadQueue.swap(gMainThreadQueue);
    }
    // Queued tasks still hold it; it goes, and its hook with it, once they have run.
    mainThreadQueue.reset();
    TaskQueueProvider::drain();
    // Closed sessions and requests still report to this module's code on WinHTTP's threads.
    waitForStatusCallbacks(kStatusCallbacksBound);
}

std::shared_ptr<TaskQueue> Win32TaskQueueProvider::createSerialQueue(TaskQueuePriority priority) {
    return std::make_shared<WindowsTaskQueueSerial>(priority);
}

std::shared_ptr<TaskQueue> Win32TaskQueueProvider::createConcurrentQueue(TaskQueuePriority priority) {
    return std::make_shared<Win32ConcurrentQueue>(kConcurrentQueueThreadMaximum, priority);
}

// ---------------------------------------------------------------------------------------------------
// Concurrent queue

struct Win32ConcurrentQueue::WorkRecord {
    std::shared_ptr<Win32ConcurrentQueue> queue;
    Task task;
    TaskQueuePriority priority;
};

Win32ConcurrentQueue::Win32ConcurrentQueue(std::uint32_t threadLimit, TaskQueuePriority queuePriority)
    : maxThreads(threadLimit)
    , priority(queuePriority) {
    _pool = CreateThreadpool(nullptr);
    MOX_ASSERT(_pool != NULL, "Unable to create thread pool.");
    InitializeThreadpoolEnvironment(&_environment);
    SetThreadpoolCallbackPriority(&_environment, TP_CALLBACK_PRIORITY_NORMAL);
    SetThreadpoolCallbackPool(&_environment, _pool);
    SetThreadpoolCallbackLibrary(&_environment, ownModule());
    _cleanupGroup = CreateThreadpoolCleanupGroup();
    MOX_ASSERT(_cleanupGroup != NULL, "Unable to create cleanup group for thread pool.");
    SetThreadpoolCallbackCleanupGroup(&_environment, _cleanupGroup, nullptr);
    if (_pool) {
        SetThreadpoolThreadMaximum(_pool, maxThreads);
    }
}

void Win32ConcurrentQueue::enqueue(const Task& task) {
    auto record = new WorkRecord{shared_from_this(), task, priority};
    PTP_WORK work = nullptr;
    if (_pool && _cleanupGroup) {
        work = CreateThreadpoolWork(&poolCallback, record, &_environment);
    }
    if (!work) {
        const DWORD error = _pool && _cleanupGroup ? GetLastError() : ERROR_INVALID_HANDLE;
        delete record;
        throw std::system_error(static_cast<int>(error), std::system_category(), "CreateThreadpoolWork");
    }
    SubmitThreadpoolWork(work);
}

void CALLBACK Win32ConcurrentQueue::poolCallback(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK work) {
    auto* record = static_cast<WorkRecord*>(context);
    const HANDLE thread = GetCurrentThread();
    const int previous = GetThreadPriority(thread);
    if (record->priority == TaskQueuePriority::High) {
        SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    } else if (record->priority == TaskQueuePriority::Low) {
        SetThreadPriority(thread, THREAD_PRIORITY_LOWEST);
    }
    Detail::dispatchTask(record->task, __FILE__, __LINE__, "poolCallback");
    SetThreadPriority(thread, previous);
    // The work object goes before the record: the record may hold the last reference to the queue,
    // whose destructor closes the pool.
    CloseThreadpoolWork(work);
    const PTP_POOL outer = tCallbackPool;
    tCallbackPool = record->queue->_pool;
    delete record;
    tCallbackPool = outer;
}

Win32ConcurrentQueue::~Win32ConcurrentQueue() {
    auto close = [pool = _pool, group = _cleanupGroup] {
        if (group) {
            CloseThreadpoolCleanupGroupMembers(group, FALSE, nullptr);
            CloseThreadpoolCleanupGroup(group);
        }
        if (pool) {
            CloseThreadpool(pool);
        }
    };
    if (_pool && tCallbackPool == _pool) {
        // Waiting here would wait for the callback this thread is running; the drain before unload
        // waits for the thread that does it.
        try {
            auto ended = std::make_shared<std::atomic<bool>>(false);
            std::thread closer([close, ended] {
                close();
                *ended = true;
            });
            Detail::keepUntilDrained(std::move(closer), std::move(ended));
        } catch (...) {
            MOX_ASSERT(false, "Unable to start the thread that closes the thread pool.");
        }
        return;
    }
    close();
}

// ---------------------------------------------------------------------------------------------------
// Main-thread queue

Win32UnownedSerialQueue::Win32UnownedSerialQueue(std::uint32_t ownerThreadId, HWND messageWindow)
    : threadId(ownerThreadId)
    , window(messageWindow) {
    installHook();
}

std::shared_ptr<TaskQueue> Win32UnownedSerialQueue::create(std::uint32_t threadId, HWND window) {
    auto queue = std::make_shared<Win32UnownedSerialQueue>(threadId, window);
    queue->registerForThread();
    return queue;
}

bool Win32UnownedSerialQueue::installHook() {
    executeJobMessage();
    if (!hook) {
        // A failure leaves the hook empty: tasks are then queued but never run.
        hook = SetWindowsHookExW(WH_GETMESSAGE, &hookGetMsgProcCallback, nullptr, threadId);
    }
    return hook != nullptr;
}

void Win32UnownedSerialQueue::registerForThread() {
    std::weak_ptr<Win32UnownedSerialQueue> self = weak_from_this();
    std::lock_guard<std::mutex> lock(gUnitMutex);
    gQueueOfThread[threadId] = std::move(self);
}

void Win32UnownedSerialQueue::enqueue(const Task& task) {
    Task wrapped = [self = shared_from_this(), task] { task(); };
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        tasks.push_back(std::move(wrapped));
    }
    registerForThread();
    // A wake-up that cannot be posted leaves the task queued: the next wake-up runs it.
    if (!PostThreadMessageW(threadId, executeJobMessage(), 0, 0)) {
        MOX_ASSERT(false, "Unable to post the wake-up message to the queue's thread.");
    }
}

void Win32UnownedSerialQueue::runPendingTasks() {
    std::deque<Task> due;
    {
        std::lock_guard<std::mutex> lock(tasksMutex);
        due.swap(tasks);
    }
    while (!due.empty()) {
        Task task = std::move(due.front());
        due.pop_front();
        Detail::dispatchTask(task, __FILE__, __LINE__, "hookGetMsgProcCallback");
    }
}

Win32UnownedSerialQueue::~Win32UnownedSerialQueue() {
    if (hook) {
        UnhookWindowsHookEx(hook);
    }
    {
        std::lock_guard<std::mutex> lock(gUnitMutex);
        auto entry = gQueueOfThread.find(threadId);
        if (entry != gQueueOfThread.end() && entry->second.expired()) {
            gQueueOfThread.erase(entry);
        }
    }
    if (window) {
        PostMessageW(window, WM_DESTROY, 0, 0);
    }
}

LRESULT CALLBACK hookGetMsgProcCallback(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && message && message->message != 0 &&
        message->message == executeJobMessage()) {
        std::shared_ptr<Win32UnownedSerialQueue> queue;
        {
            std::lock_guard<std::mutex> lock(gUnitMutex);
            auto entry = gQueueOfThread.find(GetCurrentThreadId());
            if (entry != gQueueOfThread.end()) {
                queue = entry->second.lock();
            }
        }
        if (queue) {
            queue->runPendingTasks();
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------------
// Thread with a message-only window

DWORD WINAPI threadFunc(LPVOID parameter) {
    auto* tcd = static_cast<ThreadCreationData*>(parameter);
    if (!MOX_ASSERT(tcd != nullptr, "Thread initialized without required creation data.")) {
        return 0;
    }
    const HMODULE module = ownModule();
    {
        std::lock_guard<std::mutex> lock(gUnitMutex);
        if (gWindowClass == 0) {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = &serialQueueWindowProc;
            windowClass.hInstance = module;
            windowClass.lpszClassName = L"MoxSerialQueueClass";
            gWindowClass = RegisterClassW(&windowClass);
        }
    }
    HWND myWindow = CreateWindowExW(0, L"MoxSerialQueueClass", nullptr, WS_DISABLED, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, module, nullptr);
    MOX_ASSERT(myWindow != NULL, "Failed to create window for serial queue.");
    {
        std::lock_guard<std::mutex> lock(tcd->mutex);
        tcd->window = myWindow;
    }
    tcd->condition.notify_one();
    if (!myWindow) {
        return 0;
    }

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

LRESULT CALLBACK serialQueueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace OrvexMox
