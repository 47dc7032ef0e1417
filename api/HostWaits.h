#pragma once

// How the host layer waits on the SDK: a host thread never waits longer than the host's bound for one
// step, whether the step answers through a future or is one of the SDK's blocking readers.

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

/// The bound of one wait: kHostWaitBound, unless a test shortened it.
std::chrono::milliseconds hostWaitBound();
/// A bound of zero or less restores kHostWaitBound.
void setHostWaitBoundForTesting(std::chrono::milliseconds bound);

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
        if (!future.valid() ||
            future.wait_for(std::chrono::milliseconds(0)) == std::future_status::deferred ||
            future.wait_for(bound) != std::future_status::ready) {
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

/// Hands `job` to a thread of the core library's input-output executor.
void postBoundedWork(std::function<void()> job);

/// Runs `work`, which calls the SDK's blocking readers, on another thread and waits for it at most
/// `bound`: its result, or nothing when it is late. What `work` throws is thrown here. Late work still
/// runs to its end, so it must own everything it touches: capture by value, never by reference.
template <typename Work>
std::optional<std::invoke_result_t<Work&>> runBounded(Work work,
                                                      std::chrono::milliseconds bound = hostWaitBound()) {
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<Result>, "bounded work answers a value");
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> done = task->get_future();
    postBoundedWork([task] { (*task)(); });
    if (done.wait_for(bound) != std::future_status::ready) {
        return std::nullopt;
    }
    return std::optional<Result>(done.get());
}

} // namespace LumoLibManager::detail
