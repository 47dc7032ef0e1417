#pragma once

// How the SDK's asynchronous operations answer: a future of a value-or-error, and an optional callback
// that receives the same result on the callback queue.

#include <functional>
#include <future>
#include <orvexLumoLib/ValueOrError.h>

namespace orvexLumoLib {

template <typename T>
using ResultFuture = std::future<ValueOrError<T>>;

/// May be empty; when set it runs on the SDK's callback queue.
template <typename T>
using ResultCallback = std::function<void(const ValueOrError<T>&)>;

} // namespace orvexLumoLib
