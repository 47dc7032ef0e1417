#include "OrvexMox/Timer.h"

#include <condition_variable>
#include <mutex>

namespace OrvexMox {

struct Timer::Impl {
    Impl(Function fired, std::chrono::milliseconds period)
        : function(std::move(fired))
        , interval(period) {}

    const Function function;
    const std::chrono::milliseconds interval;
    bool cancelled = false;
    std::mutex mutex;
    std::condition_variable condition;
};

Timer::Timer(Function function, std::chrono::milliseconds interval, bool repeating)
    : impl(std::make_shared<Impl>(std::move(function), interval))
    , thread(generateExecFunction(impl, repeating)) {}

Timer::~Timer() {
    cancel();
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        // Inside the action: the thread holds its own handle to the state and ends after the action.
        thread.detach();
    } else {
        thread.join();
    }
}

void Timer::cancel() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->cancelled = true;
    }
    impl->condition.notify_all();
}

std::function<void()> Timer::generateExecFunction(std::shared_ptr<Impl> impl, bool repeating) {
    return [impl = std::move(impl), repeating] {
        using Clock = std::chrono::steady_clock;
        do {
            std::unique_lock<std::mutex> lock(impl->mutex);
            const auto now = Clock::now();
            auto deadline = now;
            if (impl->interval.count() > 0) {
                const auto room =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
                deadline = impl->interval < room ? now + impl->interval : Clock::time_point::max();
            }
            impl->condition.wait_until(lock, deadline,
                                       [&] { return impl->cancelled || Clock::now() >= deadline; });
            if (impl->cancelled) {
                return;
            }
            lock.unlock();
            try {
                impl->function();
            } catch (...) {
                // An exception must not end the process from a thread nobody waits on.
            }
        } while (repeating);
    };
}

} // namespace OrvexMox
