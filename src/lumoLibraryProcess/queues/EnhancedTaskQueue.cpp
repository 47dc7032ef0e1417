#include "queues/EnhancedTaskQueue.h"

#include <OrvexMox/Logging.h>
#include <exception>
#include <utility>

namespace _orvexLumoLib {

thread_local std::uint32_t currentTaskQueueId = kNoTaskQueueId;

namespace {

// The data-library queue whose record task the thread is running, if any.
thread_local const OrvexMox::TaskQueue* tRunningQueue = nullptr;

constexpr char kLogDomain[] = "orvexLumoLib.queues";

} // namespace

std::int64_t currentTaskQueueIdForLogging() noexcept {
    return static_cast<std::int64_t>(currentTaskQueueId);
}

EnhancedTaskQueue::EnhancedTaskQueue(std::shared_ptr<OrvexMox::TaskQueue> taskQueue, std::uint32_t queueId)
    : queue(std::move(taskQueue))
    , id(queueId) {}

bool EnhancedTaskQueue::enqueue(const OrvexMox::TaskQueue::Task& task) const noexcept {
    if (!queue) {
        return false;
    }
    try {
        queue->enqueue([task = task, id = id, running = queue.get()]() mutable {
            Detail::RecordScope scope(id, running);
            // A task of the SDK reports its own failures; what escapes one anyway is logged and
            // goes no further than here.
            try {
                task();
            } catch (const std::exception& e) {
                MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR,
                        "a task of queue " << id << " threw: " << e.what());
            } catch (...) {
                MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR, "a task of queue " << id << " threw");
            }
            // What the task holds is let go while the thread still counts as the queue's: a last
            // reference to an object ends here, on a thread that must not wait for another queue.
            task = nullptr;
        });
        return true;
    } catch (...) {
        return false;
    }
}

bool EnhancedTaskQueue::runsOnCallingThread() const noexcept {
    return queue && tRunningQueue == queue.get();
}

MainQueueIdScope::MainQueueIdScope() noexcept
    : savedId(currentTaskQueueId) {
    currentTaskQueueId = kMainTaskQueueId;
}

MainQueueIdScope::~MainQueueIdScope() {
    restore();
}

void MainQueueIdScope::restore() noexcept {
    if (!restored) {
        currentTaskQueueId = savedId;
        restored = true;
    }
}

namespace Detail {

RecordScope::RecordScope(const EnhancedTaskQueue& record) noexcept
    : RecordScope(record.id, record.queue.get()) {}

RecordScope::RecordScope(std::uint32_t id, const OrvexMox::TaskQueue* queue) noexcept
    : savedId(currentTaskQueueId)
    , savedQueue(tRunningQueue) {
    currentTaskQueueId = id;
    tRunningQueue = queue;
}

RecordScope::~RecordScope() {
    currentTaskQueueId = savedId;
    tRunningQueue = savedQueue;
}

} // namespace Detail

} // namespace _orvexLumoLib
