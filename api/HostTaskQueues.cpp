#include "HostTaskQueues.h"

#include <mutex>
#include <stdexcept>
#include <utility>

namespace LumoLibManager::detail {

using OrvexMox::TaskQueue;
using OrvexMox::TaskQueuePriority;

class HostTaskQueues::Releasable final : public TaskQueue {
public:
    explicit Releasable(std::shared_ptr<TaskQueue> queue)
        : _queue(std::move(queue)) {}

    void enqueue(const Task& task) override {
        std::shared_ptr<TaskQueue> queue;
        {
            const std::lock_guard lock(_mutex);
            queue = _queue;
        }
        if (!queue) {
            throw std::runtime_error("The queue has been let go at the host's shut-down");
        }
        queue->enqueue(task);
    }

    void release() {
        std::shared_ptr<TaskQueue> released;
        const std::lock_guard lock(_mutex);
        released.swap(_queue);
    }

private:
    std::mutex _mutex;
    std::shared_ptr<TaskQueue> _queue;
};

// Made in the order the host layer has always made them: a serial queue, a concurrent one, a serial one.
HostTaskQueues::HostTaskQueues()
    : _callback(std::make_shared<Releasable>(TaskQueue::createSerialQueue(TaskQueuePriority::Normal)))
    , _background(std::make_shared<Releasable>(TaskQueue::createConcurrentQueue(TaskQueuePriority::Normal)))
    , _main(std::make_shared<Releasable>(TaskQueue::createSerialQueue(TaskQueuePriority::Normal))) {}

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

} // namespace LumoLibManager::detail
