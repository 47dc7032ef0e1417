#include "queues/DelayedActions.h"

#include <system_error>
#include <utility>

namespace _orvexLumoLib {

DelayedActions::~DelayedActions() {
    std::vector<std::shared_ptr<Waiting>> waits;
    {
        std::lock_guard lock(_mutex);
        waits.swap(_waits);
    }
    for (const auto& waiting : waits) {
        waiting->ran = true;
    }
    // The timers end here, outside the lock: an action that is under way still completes.
}

void DelayedActions::post(std::chrono::milliseconds delay, std::function<void()> action) {
    auto waiting = std::make_shared<Waiting>();
    waiting->action = std::move(action);
    std::vector<std::shared_ptr<Waiting>> done;
    {
        std::lock_guard lock(_mutex);
        if (!_released) {
            // Timers whose action has run end outside the lock.
            std::vector<std::shared_ptr<Waiting>> kept;
            for (auto& each : _waits) {
                (each->ran ? done : kept).push_back(std::move(each));
            }
            _waits.swap(kept);
            try {
                waiting->timer = std::make_unique<OrvexMox::Timer>(
                    [weak = std::weak_ptr<Waiting>(waiting)] {
                        if (auto held = weak.lock()) {
                            held->runOnce();
                        }
                    },
                    delay, false);
                _waits.push_back(waiting);
                return;
            } catch (const std::system_error&) {
            }
        }
    }
    waiting->runOnce();
}

void DelayedActions::release() {
    std::vector<std::shared_ptr<Waiting>> waits;
    {
        std::lock_guard lock(_mutex);
        _released = true;
        waits.swap(_waits);
    }
    for (const auto& waiting : waits) {
        waiting->timer->cancel();
        waiting->runOnce();
    }
}

} // namespace _orvexLumoLib
