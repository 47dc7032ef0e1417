#pragma once

// How the host layer waits on the SDK. An exported function that waits answers within the host's bound
// from entry to return, whatever state the SDK's main queue is in: its whole work, the SDK's blocking
// readers and the calls that wait for the main queue before they give their future included, runs on a
// worker of the host layer's own, and the host's thread waits for it until the call's deadline. A change
// that went out to the service by then is waited for beyond it (ChangeHandOver.h).

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <orvexLumoLib/AsyncResult.h>
#include <type_traits>
#include <utility>

namespace LumoLibManager::detail {

inline constexpr std::chrono::milliseconds kHostWaitBound{5000};

/// The bound of one exported call: kHostWaitBound, unless a test shortened it.
std::chrono::milliseconds hostWaitBound();
/// A bound of zero or less restores kHostWaitBound.
void setHostWaitBoundForTesting(std::chrono::milliseconds bound);

/// The moment an exported call gives up: its bound after it began.
class Deadline {
public:
    Deadline()
        : Deadline(hostWaitBound()) {}
    explicit Deadline(std::chrono::milliseconds bound)
        : _end(std::chrono::steady_clock::now() + bound) {}

    /// What is left of the bound; zero once it has passed.
    std::chrono::milliseconds remaining() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(_end - std::chrono::steady_clock::now());
        return left.count() > 0 ? left : std::chrono::milliseconds(0);
    }
    bool passed() const { return std::chrono::steady_clock::now() >= _end; }

private:
    std::chrono::steady_clock::time_point _end;
};

/// Whether the result is ready within `bound`; a deferred result never is. Throws nothing.
template <typename T>
bool isReadyWithin(orvexLumoLib::ResultFuture<T>& future, std::chrono::milliseconds bound) noexcept {
    try {
        return future.valid() &&
               future.wait_for(std::chrono::milliseconds(0)) != std::future_status::deferred &&
               future.wait_for(bound) == std::future_status::ready;
    } catch (...) {
        return false;
    }
}

/// The value of a result that is ready within `bound` and holds no error; nothing otherwise (a deferred
/// result is never run, a late one is left to the SDK, an error is dropped). Throws nothing.
template <typename T>
std::optional<T> waitForResult(orvexLumoLib::ResultFuture<T>& future,
                               std::chrono::milliseconds bound = hostWaitBound()) noexcept {
    try {
        if (!isReadyWithin(future, bound)) {
            return std::nullopt;
        }
        orvexLumoLib::ValueOrError<T> result = future.get();
        if (!result.isValid()) {
            return std::nullopt;
        }
        return std::optional<T>(std::move(result).value());
    } catch (...) {
        return std::nullopt;
    }
}

template <typename T>
std::optional<T> waitForResult(orvexLumoLib::ResultFuture<T>&& future,
                               std::chrono::milliseconds bound = hostWaitBound()) noexcept {
    return waitForResult(future, bound);
}

/// As above, until the call's deadline.
template <typename T>
std::optional<T> waitForResult(orvexLumoLib::ResultFuture<T>&& future, const Deadline& deadline) noexcept {
    return waitForResult(future, deadline.remaining());
}

/// Hands `job` to a worker of the host layer. The workers are few, so that however many of them wait for
/// a main queue that does not run, the start-ups and shut-downs of the core library's executor still
/// find a thread.
void postBoundedWork(std::function<void()> job);
/// Waits until no worker runs a job any more; the host layer's shut-down calls it once the manager has
/// shut down, so that no worker runs the library's code after Terminate.
void waitForBoundedWork();

/// Runs `work` on a worker and waits for it until `deadline`: its result, or nothing when it is late.
/// What `work` throws is thrown here. Work that has not begun by the deadline is never begun; work that
/// began still runs to its end, so it must own everything it touches: capture by value, never by
/// reference, and wait for nothing beyond the same deadline.
template <typename Work>
std::optional<std::invoke_result_t<Work&>> runBounded(Work work, const Deadline& deadline) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<Result>, "bounded work answers a value");
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> done = task->get_future();
    postBoundedWork([task, deadline] {
        if (!deadline.passed()) {
            (*task)();
        }
    });
    if (done.wait_for(deadline.remaining()) != std::future_status::ready) {
        return std::nullopt;
    }
    return std::optional<Result>(done.get());
}

} // namespace LumoLibManager::detail
