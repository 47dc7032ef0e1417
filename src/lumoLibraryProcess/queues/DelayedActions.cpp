#include "queues/DelayedActions.h"

#include <OrvexMox/Logging.h>
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(std::chrono::milliseconds delay) {
    const auto now = Clock::now();
    if (delay.count() <= 0) {
        return now;
    }
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return delay < room ? now + delay : Clock::time_point::max();
}

// The timer thread must not end for an action that throws: it is logged as a timer's would be.
void runAction(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        MOX_LOG("mox.exception", OrvexMox::MOX_LOG_LEVEL_ERROR,
                "Exception caught in delayed action: " << e.what());
    } catch (...) {
        MOX_LOG("mox.exception", OrvexMox::MOX_LOG_LEVEL_ERROR, "Unknown exception caught in delayed action");
    }
}

} // namespace

DelayedActions::DelayedActions()
    : _schedule(std::make_shared<Schedule>()) {}

DelayedActions::~DelayedActions() {
    std::multimap<Clock::time_point, std::function<void()>> dropped;
    std::shared_ptr<OrvexMox::TaskQueue> timerThread;
    {
        std::lock_guard lock(_schedule->mutex);
        _schedule->ended = true;
        dropped.swap(_schedule->waiting);
        timerThread = std::move(_timerThread);
    }
    _schedule->changed.notify_all();
    // What the dropped actions hold goes outside the lock; then the queue's end joins the timer
    // thread after any action under way (or, from inside that action, lets the thread end after it).
    dropped.clear();
    timerThread.reset();
}

void DelayedActions::post(std::chrono::milliseconds delay, std::function<void()> action) {
    {
        std::unique_lock lock(_schedule->mutex);
        if (!_schedule->released && !_schedule->ended) {
            try {
                if (!_timerThread) {
                    auto thread = OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
                    thread->enqueue([schedule = _schedule] { schedule->serve(); });
                    _timerThread = std::move(thread);
                }
                const auto deadline = deadlineAfter(delay);
                const bool first = _schedule->waiting.empty() || deadline < _schedule->waiting.begin()->first;
                _schedule->waiting.emplace(deadline, std::move(action));
                lock.unlock();
                if (first) {
                    _schedule->changed.notify_all();
                }
                return;
            } catch (const std::exception&) {
                // No thread to wait on: the action runs now rather than never.
            }
        }
    }
    runAction(action);
}

void DelayedActions::release() {
    std::multimap<Clock::time_point, std::function<void()>> due;
    {
        std::lock_guard lock(_schedule->mutex);
        _schedule->released = true;
        due.swap(_schedule->waiting);
    }
    _schedule->changed.notify_all();
    for (auto& [deadline, action] : due) {
        runAction(action);
        action = nullptr;
    }
}

void DelayedActions::Schedule::serve() {
    std::unique_lock lock(mutex);
    while (!ended) {
        if (waiting.empty()) {
            changed.wait(lock);
            continue;
        }
        const auto first = waiting.begin();
        if (Clock::now() < first->first) {
            // Far deadlines are waited for in steps: some clocks' waits cannot take the largest ones. A
            // copy: the wait reads its deadline after the lock is back, when a release may have freed
            // the entry.
            const Clock::time_point until = std::min(first->first, Clock::now() + std::chrono::hours(1));
            changed.wait_until(lock, until);
            continue;
        }
        auto action = std::move(first->second);
        waiting.erase(first);
        lock.unlock();
        runAction(action);
        // What the action holds goes with it, outside the lock: it may hold the instance's last owner.
        action = nullptr;
        lock.lock();
    }
}

} // namespace _orvexLumoLib
