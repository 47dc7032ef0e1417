#include "HostTaskQueues.h"

#include "HostWaits.h"

#include <chrono>
#include <dovizoz/Threads.h>
#include <mutex>
#include <thread>
#include <utility>

namespace LumoLibManager::detail {

using OrvexMox::TaskQueue;
using OrvexMox::TaskQueuePriority;

namespace {

// Tasks of a let-go serial queue run one at a time; those of the concurrent one on a few threads.
constexpr int kSerial = 1;
constexpr int kConcurrentAfterRelease = 4;

} // namespace

class HostTaskQueues::Releasable final : public TaskQueue {
public:
    Releasable(std::shared_ptr<TaskQueue> queue, int concurrencyAfterRelease)
        : _queue(std::move(queue))
        , _afterRelease(dovizoz::threads::CreateSubExecutor(dovizoz::threads::CreateIOBoundExecutor(),
                                                            concurrencyAfterRelease)) {}

    void enqueue(const Task& task) override {
        std::shared_ptr<TaskQueue> queue;
        {
            const std::lock_guard lock(_mutex);
            // Each task holds its queue until it has run (below): a let-go queue that some task still
            // holds takes the later ones too, behind it, so that one queue's tasks never run beside each
            // other, however long the shut-down waited.
            queue = _queue ? _queue : _released.lock();
        }
        if (queue) {
            queue->enqueue([queue, task] { task(); });
        } else {
            _afterRelease->post(task, 0);
        }
    }

    void release() {
        std::shared_ptr<TaskQueue> released;
        {
            const std::lock_guard lock(_mutex);
            released.swap(_queue);
            _released = released;
        }
        // Let go once no task holds it: released from outside, it joins its threads here, whereas one
        // released by its own last task would leave that thread to end after the drain. A task that
        // outlasts the host's bound is not waited for longer; the queue then ends after its last task.
        const Deadline deadline;
        while (released && released.use_count() > 1 && !deadline.passed()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void waitUntilIdle() { _afterRelease->WaitForCompletion(); }

private:
    std::mutex _mutex;
    std::shared_ptr<TaskQueue> _queue;
    std::weak_ptr<TaskQueue> _released;
    const std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor> _afterRelease;
};

// Made in the order the host layer has always made them: a serial queue, a concurrent one, a serial one.
HostTaskQueues::HostTaskQueues()
    : _callback(
          std::make_shared<Releasable>(TaskQueue::createSerialQueue(TaskQueuePriority::Normal), kSerial))
    , _background(std::make_shared<Releasable>(TaskQueue::createConcurrentQueue(TaskQueuePriority::Normal),
                                               kConcurrentAfterRelease))
    , _main(std::make_shared<Releasable>(TaskQueue::createSerialQueue(TaskQueuePriority::Normal), kSerial)) {}

std::shared_ptr<TaskQueue> HostTaskQueues::mainQueue() const {
    return _main;
}

std::shared_ptr<TaskQueue> HostTaskQueues::backgroundQueue() const {
    return _background;
}

std::shared_ptr<TaskQueue> HostTaskQueues::callbackQueue() const {
    return _callback;
}

void HostTaskQueues::release() {
    _main->release();
    _background->release();
    _callback->release();
}

void HostTaskQueues::waitUntilIdle() {
    _main->waitUntilIdle();
    _background->waitUntilIdle();
    _callback->waitUntilIdle();
}

} // namespace LumoLibManager::detail
