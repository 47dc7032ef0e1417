#include "OrvexMox/TaskQueue.h"

#include "PlatformTaskQueue.h"

#include <mutex>

namespace OrvexMox {

namespace {

// Both slots are constant-initialised, so they exist before any accessor can run.
std::shared_ptr<TaskQueueProvider> gProvider;
std::mutex gSharedSerialQueueMutex;
std::shared_ptr<TaskQueue> gSharedSerialQueue;

} // namespace

TaskQueue::~TaskQueue() = default;
TaskQueueProvider::~TaskQueueProvider() = default;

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
    std::lock_guard<std::mutex> lock(gSharedSerialQueueMutex);
    if (!gSharedSerialQueue) {
        gSharedSerialQueue = defaultProvider()->createSerialQueue(priority);
    }
    return gSharedSerialQueue;
}

} // namespace OrvexMox
