#pragma once

// Pieces shared by the main-queue templates: member-pointer traits, result transport through a
// promise, and the requirements on the objects the templates reach (documented where they are used).

#include "queues/BlockingWaitCheck.h"
#include "queues/EnhancedTaskQueue.h"

#include <OrvexMox/Logging.h>
#include <functional>
#include <future>
#include <memory>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/ValueOrError.h>
#include <tuple>
#include <type_traits>
#include <utility>

namespace _orvexLumoLib {

using ErrorPtr = std::shared_ptr<OrvexMox::Error>;

template <class T>
using ResultPromise = std::promise<orvexLumoLib::ValueOrError<T>>;
template <class T>
using SharedResultPromise = std::shared_ptr<ResultPromise<T>>;
template <class T>
using Completion = std::function<void(const orvexLumoLib::ValueOrError<T>&)>;

namespace Detail {

// ---------------------------------------------------------------------------------------------------
// Member pointers, const and noexcept forms alike.

template <class Member>
struct MemberTraits;

#define ORVEX_MEMBER_TRAITS(QUALIFIERS, IS_CONST)                                                            \
    template <class R, class C, class... A>                                                                  \
    struct MemberTraits<R (C::*)(A...) QUALIFIERS> {                                                         \
        using Result = R;                                                                                    \
        using Class = C;                                                                                     \
        using Arguments = std::tuple<std::decay_t<A>...>;                                                    \
        static constexpr bool isConst = IS_CONST;                                                            \
        static constexpr std::size_t arity = sizeof...(A);                                                   \
    };
ORVEX_MEMBER_TRAITS(, false)
ORVEX_MEMBER_TRAITS(const, true)
ORVEX_MEMBER_TRAITS(noexcept, false)
ORVEX_MEMBER_TRAITS(const noexcept, true)
#undef ORVEX_MEMBER_TRAITS

template <class Member>
using MemberResult = std::remove_cvref_t<typename MemberTraits<Member>::Result>;

// A template argument left to deduction. The templates take their arguments in the order the SDK
// names them (check, result, public half, main-queue half, parameter types), explicitly or deduced
// from the call: the explicit ones only document the call, the member pointer decides.
struct Deduced {};

template <class R, class Member>
using ResultOr = std::conditional_t<std::is_same_v<R, Deduced>, MemberResult<Member>, std::remove_cvref_t<R>>;

template <class Half, class Member>
constexpr bool memberOf() {
    return std::is_same_v<Half, Deduced> || std::is_base_of_v<typename MemberTraits<Member>::Class, Half>;
}

// The member's parameters as stored copies, made from whatever the caller passed.
template <class Member, class... Args>
typename MemberTraits<Member>::Arguments storedArguments(Args&&... args) {
    return typename MemberTraits<Member>::Arguments(std::forward<Args>(args)...);
}

// ---------------------------------------------------------------------------------------------------
// What a piece of work produced, as a result: its value; a thrown error pointer (the same object); or
// for anything else the shared error of code 0.

inline ErrorPtr errorOfCurrentException() noexcept {
    try {
        throw;
    } catch (const ErrorPtr& error) {
        return error ? error : predefinedError(kErrorLogicalError);
    } catch (const std::shared_ptr<orvexLumoLib::_Error>& error) {
        return error ? ErrorPtr(error) : predefinedError(kErrorLogicalError);
    } catch (...) {
        return predefinedError(kErrorNone);
    }
}

template <class Value, class Work>
orvexLumoLib::ValueOrError<Value> resultOf(Work& work) noexcept {
    try {
        return orvexLumoLib::ValueOrError<Value>(work());
    } catch (...) {
        return orvexLumoLib::ValueOrError<Value>(errorOfCurrentException());
    }
}

// A blocking call's hand-off. The posted task alone owns the promise and the work, so the caller's
// frame is never referenced from another thread, and a task that is dropped unrun (refused by the
// queue, or discarded by it) breaks the promise, which wakes the caller with an error.
template <class Value, class Work>
struct BlockingCall {
    explicit BlockingCall(Work call)
        : work(std::move(call)) {}
    void run() noexcept { promise.set_value(resultOf<Value>(work)); }

    ResultPromise<Value> promise;
    Work work;
};

// Waits for an SDK future that a task of queue `target` fulfils (kNoTaskQueueId: of any queue); a
// thread of an SDK queue must not (see BlockingWaitCheck.h). A broken promise answers the shared error
// of code 0.
template <class Value>
orvexLumoLib::ValueOrError<Value> waitForResult(std::future<orvexLumoLib::ValueOrError<Value>>& future,
                                                std::uint32_t target = kNoTaskQueueId) {
    ORVEX_ASSERT_MAY_BLOCK(target);
    try {
        return future.get();
    } catch (const std::future_error&) {
        return orvexLumoLib::ValueOrError<Value>(predefinedError(kErrorNone));
    }
}

// The waiting caller's side of the transport: the value of a success, else the error thrown. When the
// value type is an error pointer, the error comes back as the value.
template <class Value>
Value unwrapResult(orvexLumoLib::ValueOrError<Value>&& result) {
    if constexpr (std::is_same_v<Value, ErrorPtr>) {
        return result.error();
    } else {
        if (!result.isValid()) {
            throw ErrorPtr(result.error());
        }
        return std::move(result).value();
    }
}

// Posts the work to the record and waits for its result.
template <class Value, class Work>
Value postAndWait(const EnhancedTaskQueue& record, Work work) {
    auto call = std::make_shared<BlockingCall<Value, Work>>(std::move(work));
    auto future = call->promise.get_future();
    record.enqueue([call] { call->run(); });
    // Whether posted or refused, the caller now holds no reference to the call.
    call.reset();
    return unwrapResult<Value>(waitForResult<Value>(future, record.id));
}

// ---------------------------------------------------------------------------------------------------
// Objects the templates reach.

// The shared data of a tree node: a `sharedData` field or accessor, a shared pointer to a type with
// the queue records `mainQueue`, `callbackQueue` and `backgroundQueue`.
template <class Node>
decltype(auto) sharedDataOf(const Node& node) {
    if constexpr (requires { node.sharedData(); }) {
        return node.sharedData();
    } else {
        return (node.sharedData);
    }
}

template <class Pointer>
auto* rawPointer(const Pointer& pointer) {
    if constexpr (std::is_pointer_v<Pointer>) {
        return pointer;
    } else {
        return pointer.get();
    }
}

// A plain pointer to what an accessor handed out: a pointer, a smart pointer or a reference.
template <class Half>
auto* halfPointer(Half&& half) {
    if constexpr (std::is_pointer_v<std::remove_reference_t<Half>>) {
        return half;
    } else if constexpr (requires { half.operator->(); }) {
        return half.operator->();
    } else {
        return &half;
    }
}

// The main-queue half of an object's public half: through `omtq(0)` or `omtq()` (the manager), or
// `omtqPointer(0)` or `omtqPointer()` (a representation), const or not as the public half is; the
// accessor may hand out a pointer, a smart pointer or a reference. An owner that is itself the
// main-queue half (it derives from the member's class) is used as it is.
template <class Member, class Owner>
auto* mainQueueHalf(Owner* owner) {
    using Half = typename MemberTraits<Member>::Class;
    if constexpr (std::is_base_of_v<Half, std::remove_const_t<Owner>>) {
        // As the half itself, so that its own members (the usability check) are the ones found.
        return static_cast<std::conditional_t<std::is_const_v<Owner>, const Half, Half>*>(owner);
    } else if constexpr (requires { owner->omtq(0); }) {
        return halfPointer(owner->omtq(0));
    } else if constexpr (requires { owner->omtq(); }) {
        return halfPointer(owner->omtq());
    } else if constexpr (requires { owner->omtqPointer(0); }) {
        return halfPointer(owner->omtqPointer(0));
    } else {
        return halfPointer(owner->omtqPointer());
    }
}

// ---------------------------------------------------------------------------------------------------
// Reporting a failure through the promise and completion among a call's arguments.

template <class T>
struct PromiseValue {
    using type = void;
};
template <class V>
struct PromiseValue<SharedResultPromise<V>> {
    using type = V;
};

template <class T>
struct CompletionValue {
    using type = void;
};
template <class V>
struct CompletionValue<Completion<V>> {
    using type = V;
};

template <template <class> class Probe, class Tuple, std::size_t... I>
constexpr std::size_t firstIndexOf(std::index_sequence<I...>) {
    std::size_t found = sizeof...(I);
    ((found == sizeof...(I) && !std::is_void_v<typename Probe<std::tuple_element_t<I, Tuple>>::type>
          ? (found = I)
          : found),
     ...);
    return found;
}

template <template <class> class Probe, class Tuple>
constexpr std::size_t firstIndexOf() {
    return firstIndexOf<Probe, Tuple>(std::make_index_sequence<std::tuple_size_v<Tuple>>());
}

// Gives a call's promise, if it has one, and then its completion, if any, a failed result. A promise
// that was already fulfilled means the worker reported before it failed: the completion then stays
// untouched, so that no caller hears twice. The completion is posted to the callback record.
template <class SharedData, class Tuple>
void reportFailure(SharedData* sharedData, Tuple& arguments, const ErrorPtr& error) noexcept {
    constexpr std::size_t promiseIndex = firstIndexOf<PromiseValue, Tuple>();
    constexpr std::size_t completionIndex = firstIndexOf<CompletionValue, Tuple>();
    constexpr std::size_t none = std::tuple_size_v<Tuple>;
    try {
        if constexpr (promiseIndex != none) {
            using V = typename PromiseValue<std::tuple_element_t<promiseIndex, Tuple>>::type;
            // Without a promise the completion is all the caller has.
            if (const auto& promise = std::get<promiseIndex>(arguments)) {
                try {
                    promise->set_value(orvexLumoLib::ValueOrError<V>(error));
                } catch (const std::future_error&) {
                    return;
                }
            }
        }
        if constexpr (completionIndex != none) {
            using V = typename CompletionValue<std::tuple_element_t<completionIndex, Tuple>>::type;
            const auto& completion = std::get<completionIndex>(arguments);
            if (completion && sharedData) {
                sharedData->callbackQueue.enqueue(
                    [completion, result = orvexLumoLib::ValueOrError<V>(error)] { completion(result); });
            }
        }
    } catch (...) {
        MOX_LOG("orvexLumoLib.queues", OrvexMox::MOX_LOG_LEVEL_ERROR,
                "a failed call could not be reported to its caller");
    }
}

} // namespace Detail

} // namespace _orvexLumoLib
