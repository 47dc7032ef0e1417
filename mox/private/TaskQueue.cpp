#include "OrvexMox/TaskQueue.h"

#include "DetachedThreads.h"
#include "OrvexMox/ThreadSafety.h"
#include "PlatformTaskQueue.h"

namespace OrvexMox {

namespace {

// Both slots are constant-initialised, so they exist before any accessor can run.
std::shared_ptr<TaskQueueProvider> gProvider;
Mutex gSharedSerialQueueMutex;

// Never destroyed: a shared queue still held at program end keeps its thread. Destroying it with the
// static objects would wait for that thread, which, under the loader's lock of a module being
// unloaded, may never end; TaskQueue::drain is the way to release it.
std::shared_ptr<TaskQueue>& sharedSerialQueueSlot() MOX_REQUIRES(gSharedSerialQueueMutex) {
    static auto* const slot = new std::shared_ptr<TaskQueue>;
    return *slot;
}

} // namespace

TaskQueue::~TaskQueue() = default;
TaskQueueProvider::~TaskQueueProvider() = default;

void TaskQueueProvider::drain() {
    Detail::joinDetachedThreads();
}

std::shared_ptr<TaskQueueProvider>& TaskQueue::defaultProvider() {
    // No lock: the first call happens before other threads use the accessors.
    if (!gProvider) {
        gProvider = createPlatformTaskQueueProvider();
    }
    return gProvider;
}

std::shared_ptr<TaskQueueProvider> TaskQueue::currentProvider() {
    return gProvider;
}

void TaskQueue::setProvider(std::shared_ptr<TaskQueueProvider> provider) {
    gProvider = std::move(provider);
}

std::shared_ptr<TaskQueue> TaskQueue::mainQueue() {
    return defaultProvider()->mainQueue();
}

std::shared_ptr<TaskQueue> TaskQueue::createSerialQueue(TaskQueuePriority priority) {
    return defaultProvider()->createSerialQueue(priority);
}

std::shared_ptr<TaskQueue> TaskQueue::createConcurrentQueue(TaskQueuePriority priority) {
    return defaultProvider()->createConcurrentQueue(priority);
}

std::shared_ptr<TaskQueue> TaskQueue::sharedSerialQueue(TaskQueuePriority priority) {
    LockGuard lock(gSharedSerialQueueMutex);
    std::shared_ptr<TaskQueue>& shared = sharedSerialQueueSlot();
    if (!shared) {
        shared = defaultProvider()->createSerialQueue(priority);
    }
    return shared;
}

void TaskQueue::drain() {
    std::shared_ptr<TaskQueue> shared;
    {
        LockGuard lock(gSharedSerialQueueMutex);
        shared.swap(sharedSerialQueueSlot());
    }
    // Released outside the lock: its destructor waits for its tasks, which may use the accessors.
    shared.reset();
    if (gProvider) {
        gProvider->drain();
    }
    // Also when the slot holds a provider of someone else's, which knows nothing of these threads.
    Detail::joinDetachedThreads();
}

} // namespace OrvexMox
