#pragma once

// Calling the host's callables: only when they hold a callable, at most once where a request answers
// once, and never letting what they throw reach the SDK's threads or the host's caller.

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace LumoLibManager::detail {

/// Notes a host callable that threw.
void logHostCallableFailure() noexcept;

template <typename Callable, typename... Args>
void callHost(const std::shared_ptr<Callable>& callable, Args&&... args) noexcept {
    if (!callable || !*callable) {
        return;
    }
    try {
        (*callable)(std::forward<Args>(args)...);
    } catch (...) {
        logHostCallableFailure();
    }
}

/// The host's callback of one request: whichever path answers first is the only one heard.
template <typename Callable>
class OnceCallback {
public:
    explicit OnceCallback(std::shared_ptr<Callable> callable)
        : _callable(std::move(callable)) {}

    template <typename... Args>
    void operator()(Args&&... args) const noexcept {
        if (!_answered->exchange(true)) {
            callHost(_callable, std::forward<Args>(args)...);
        }
    }

private:
    std::shared_ptr<Callable> _callable;
    std::shared_ptr<std::atomic<bool>> _answered = std::make_shared<std::atomic<bool>>(false);
};

} // namespace LumoLibManager::detail
