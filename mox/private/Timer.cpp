#include "OrvexMox/Timer.h"

#include "DetachedThreads.h"
#include "OrvexMox/Logging.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace OrvexMox {

// Shared by the timer and its thread; the mutex guards `cancelled`, and the action runs without it.
struct Timer::Impl {
    Impl(Function fired, std::chrono::milliseconds period)
        : function(std::move(fired))
        , interval(period) {}

    const Function function;
    const std::chrono::milliseconds interval;
    bool cancelled = false;
    std::mutex mutex;
    std::condition_variable condition;
    // Set by the thread as it ends.
    std::atomic<bool> ended{false};
};

namespace {

constexpr char kExceptionDomain[] = "mox.exception";

// An exception must not end the process from a thread nobody waits on: it is logged like one that
// escapes a queue's task, and the timer goes on.
void runAction(const Timer::Function& function) {
    try {
        function();
    } catch (const std::exception& e) {
        MOX_LOG(kExceptionDomain, MOX_LOG_LEVEL_ERROR, "Exception caught in timer action: " << e.what());
    } catch (...) {
        MOX_LOG(kExceptionDomain, MOX_LOG_LEVEL_ERROR, "Unknown exception caught in timer action");
    }
}

} // namespace

Timer::Timer(Function function, std::chrono::milliseconds interval, bool repeating)
    : impl(std::make_shared<Impl>(std::move(function), interval))
    , thread(generateExecFunction(impl, repeating)) {}

Timer::~Timer() {
    cancel();
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        // Inside the action: the thread holds its own handle to the state and ends after the action;
        // the drain before unload (TaskQueue::drain) waits for it.
        Detail::keepUntilDrained(std::move(thread),
                                 std::shared_ptr<const std::atomic<bool>>(impl, &impl->ended));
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
        struct EndMark {
            std::atomic<bool>& ended;
            ~EndMark() { ended = true; }
        } endMark{impl->ended};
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
            runAction(impl->function);
        } while (repeating);
    };
}

} // namespace OrvexMox
