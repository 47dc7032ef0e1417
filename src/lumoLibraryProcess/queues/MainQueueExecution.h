#pragma once

// Blocking execution on a queue record: code on any thread runs a piece of work on a queue and gets
// its result, or its error thrown, back.
//
// Which helper ("Omtq": an object's main-queue half, whose members run on the main task queue; "TQ":
// task queue; MainQueuePosting.h has the helpers that never wait):
//
//   helper                                    runs                                   used by
//   TReturnOnMainTQ(node, member, args...)    a member of a tree node, its result    getters of libraries,
//                                             back; the task holds the node alive    groups and elements
//   executeOmtq[Void]MemberFunction           a member of a main-queue half, from    the manager and the
//     {NoParams,WithParams}<check>            its public half; check 1 first refuses representations
//                                             a shut manager (checkUsable)
//   executeFunctionNoParams, executeTask      any work, with a result or without,    work that is no one
//                                             on any record (the SDK: the main one)  member: a check, a read
//                                                                                    of several fields
//
// Each runs the work in place when the calling thread has the record's id (0 for the main queue, also
// inside a MainQueueIdScope) or runs a task of any record over the same queue. Otherwise it posts the
// work and blocks the calling thread, without a time-out, until the task has run or been dropped. The
// wait begins with ORVEX_ASSERT_MAY_BLOCK (BlockingWaitCheck.h): it belongs on host threads; on a thread
// of an SDK queue it is allowed only for the main queue, from the callback queue (the host's
// completions and listeners) or a caller's filter, and reported anywhere else.
//
// Result transport, on the posted path:
//   the work returns v                -> the caller returns v
//   the work throws an error pointer e -> the caller throws e (the same object)
//   the work throws anything else      -> the caller throws the shared error of code 0
//   the task is refused or dropped     -> the caller throws the shared error of code 0
// When the result type is an error pointer, the error is returned instead of thrown. On the direct
// path nothing is converted: the caller sees the work's own exception.

#include "queues/QueueCallSupport.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace _orvexLumoLib {

// Passed unchanged to the members that take it; every call passes kDefault.
enum class eCheckForMainTQ : std::uint32_t { kDefault = 0 };

// Runs `work` on the record's queue and returns its result (a copy when R is a reference).
// Runs it directly when the calling thread already runs a task of this record, or of another
// record over the same queue: posting would then wait for itself.
template <class R, class Work>
std::remove_cvref_t<R> executeFunctionNoParams(const EnhancedTaskQueue& queue, Work work) {
    using Value = std::remove_cvref_t<R>;
    if (currentTaskQueueId == queue.id) {
        return work();
    }
    if (queue.runsOnCallingThread()) {
        Detail::RecordScope scope(queue);
        return work();
    }
    return Detail::postAndWait<Value>(queue, std::move(work));
}

// executeFunctionNoParams for work without a result.
template <class Work>
void executeTask(const EnhancedTaskQueue& queue, Work work) {
    executeFunctionNoParams<bool>(queue, [work = std::move(work)]() mutable {
        work();
        return false;
    });
}

namespace Detail {

// The work of the executeOmtq templates: reach the main-queue half, check it when asked, call the
// member. The shared data must have the record `mainQueue` and a `shut` flag: work is refused with code 16
// once it is shut, and then a main-queue half with a `checkUsable()` member checks itself (the manager:
// codes 16 and 14).
template <int check, class SharedData, class Owner, class Member, class... Args>
auto omtqWork(const SharedData& sharedData, Owner* owner, Member member, Args&&... args) {
    static_assert(check == 0 || check == 1, "check is 0 or 1");
    return [sharedData = rawPointer(sharedData), owner, member,
            arguments = storedArguments<Member>(std::forward<Args>(args)...)]() -> decltype(auto) {
        auto* half = mainQueueHalf<Member>(owner);
        if constexpr (check == 1) {
            // Work sent under a shared data that has been shut meanwhile runs on a queue the manager has
            // left: it is refused, whatever the manager's state under its newer shared data.
            if (sharedData->shut) {
                throw predefinedError(kErrorManagerShut);
            }
            if constexpr (requires { half->checkUsable(); }) {
                half->checkUsable();
            }
        }
        return std::apply([&](const auto&... stored) -> decltype(auto) { return (half->*member)(stored...); },
                          arguments);
    };
}

} // namespace Detail

// Runs a member of an object's main-queue half on the shared data's main queue and waits for it.
// `owner` is the public half (const for const members); `check` 1 runs the usability check first.
template <int check, class R = Detail::Deduced, class Internal = Detail::Deduced,
          class Omtq = Detail::Deduced, class SharedData, class Owner, class Member>
Detail::ResultOr<R, Member> executeOmtqMemberFunctionNoParams(const SharedData& sharedData, Owner* owner,
                                                              Member member) {
    static_assert(Detail::MemberTraits<Member>::arity == 0);
    static_assert(Detail::memberOf<Omtq, Member>(), "the member belongs to the main-queue half");
    return executeFunctionNoParams<Detail::ResultOr<R, Member>>(
        sharedData->mainQueue, Detail::omtqWork<check>(sharedData, owner, member));
}

template <int check, class R = Detail::Deduced, class Internal = Detail::Deduced,
          class Omtq = Detail::Deduced, class... Params, class SharedData, class Owner, class Member,
          class... Args>
Detail::ResultOr<R, Member> executeOmtqMemberFunctionWithParams(const SharedData& sharedData, Owner* owner,
                                                                Member member, Args&&... args) {
    static_assert(Detail::memberOf<Omtq, Member>(), "the member belongs to the main-queue half");
    return executeFunctionNoParams<Detail::ResultOr<R, Member>>(
        sharedData->mainQueue,
        Detail::omtqWork<check>(sharedData, owner, member, std::forward<Args>(args)...));
}

template <int check, class Internal = Detail::Deduced, class Omtq = Detail::Deduced, class SharedData,
          class Owner, class Member>
void executeOmtqVoidMemberFunctionNoParams(const SharedData& sharedData, Owner* owner, Member member) {
    static_assert(Detail::MemberTraits<Member>::arity == 0);
    static_assert(Detail::memberOf<Omtq, Member>(), "the member belongs to the main-queue half");
    executeTask(sharedData->mainQueue, Detail::omtqWork<check>(sharedData, owner, member));
}

template <int check, class Internal = Detail::Deduced, class Omtq = Detail::Deduced, class... Params,
          class SharedData, class Owner, class Member, class... Args>
void executeOmtqVoidMemberFunctionWithParams(const SharedData& sharedData, Owner* owner, Member member,
                                             Args&&... args) {
    static_assert(Detail::memberOf<Omtq, Member>(), "the member belongs to the main-queue half");
    executeTask(sharedData->mainQueue,
                Detail::omtqWork<check>(sharedData, owner, member, std::forward<Args>(args)...));
}

// Runs a member of a tree object on the main queue and waits for its result. The object must offer
// `_sharedSelf()` (const and non-const: a shared pointer to itself, std::bad_weak_ptr once nothing
// owns it) and its shared data (see Detail::sharedDataOf). Directly on a thread whose id is 0, or that
// runs the main record's queue; otherwise the posted task holds the object alive until it has run.
template <class Object, class R = Detail::Deduced, class... Params, class Member, class... Args>
Detail::ResultOr<R, Member> TReturnOnMainTQ(Object* object, Member member, Args&&... args) {
    using Value = Detail::ResultOr<R, Member>;
    using Class = typename Detail::MemberTraits<Member>::Class;
    static_assert(std::is_base_of_v<Class, std::remove_const_t<Object>>, "the member belongs to the object");
    std::conditional_t<std::is_const_v<Object>, const Class, Class>* target = object;
    if (currentTaskQueueId == kMainTaskQueueId) {
        return (target->*member)(std::forward<Args>(args)...);
    }
    const auto& mainRecord = Detail::sharedDataOf(*object)->mainQueue;
    if (mainRecord.runsOnCallingThread()) {
        Detail::RecordScope scope(mainRecord);
        return (target->*member)(std::forward<Args>(args)...);
    }
    auto self = object->_sharedSelf();
    return Detail::postAndWait<Value>(
        mainRecord,
        [self = std::move(self), target, member,
         arguments = Detail::storedArguments<Member>(std::forward<Args>(args)...)]() -> decltype(auto) {
            return std::apply(
                [&](const auto&... stored) -> decltype(auto) { return (target->*member)(stored...); },
                arguments);
        });
}

} // namespace _orvexLumoLib
