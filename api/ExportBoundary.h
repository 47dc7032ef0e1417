#pragma once

// Nothing thrown inside the host layer leaves it: the host may not be built to catch C++ exceptions
// across the library's boundary. Each exported function runs its work through `guardExport`.

#include "ErrorCodes.h"
#include "HostCallbacks.h"

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace LumoLibManager::detail {

/// The result of `work`; when it throws, the failure is logged and `onFailure` answers with its host code
/// (it must not throw itself).
template <typename Work, typename OnFailure>
auto guardExport(Work&& work, OnFailure&& onFailure) noexcept -> std::invoke_result_t<Work&> {
    try {
        return work();
    } catch (...) {
        return onFailure(mapEscapedFailure(std::current_exception()));
    }
}

/// For functions without a result or a callback to tell.
template <typename Work>
void guardExport(Work&& work) noexcept {
    guardExport(std::forward<Work>(work), [](ErrorCode) {});
}

/// For functions that answer a text: the empty text on failure.
template <typename Work>
std::string guardText(Work&& work) noexcept {
    return guardExport(std::forward<Work>(work), [](ErrorCode) { return std::string(); });
}

/// For functions that answer through the host's callback: `work` gets the request's once-only callback,
/// and a failure it throws is answered through `onFailure(callback, code)` unless it has been answered.
template <typename Callable, typename Work, typename OnFailure>
void guardCallbackExport(const std::shared_ptr<Callable>& callable, Work&& work,
                         OnFailure&& onFailure) noexcept {
    guardExport([&] {
        const OnceCallback<Callable> answer(callable);
        guardExport([&] { work(answer); }, [&](ErrorCode code) { onFailure(answer, code); });
    });
}

} // namespace LumoLibManager::detail
