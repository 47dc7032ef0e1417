#pragma once

// Posted main-queue calls: the SDK's asynchronous operations never make their caller wait. Their
// worker runs on the main queue and delivers its result twice: a completion posted to the callback
// queue, then the promise fulfilled.
//
// Which helper (none blocks; "Omtq": an object's main-queue half; "TQ": task queue; "BG": background;
// MainQueueExecution.h has the helpers that wait for a result):
//
//   helper                                   for                                      in place when
//   TRunOnMainTQ(node, member, args...)      a tree node's worker of an asynchronous  the thread's id is 0
//                                            operation; the task holds the node alive (a throw then reaches
//                                            through `_sharedSelf()`                  the caller)
//   enqueueOmtqMemberFunction                a worker of a main-queue half, which     never
//     {WithParams,NoParams}                  must come after the current task
//   continueOnMainQueue(data, step, refused) the next step of a job, from an answer   never
//                                            that arrives on another queue
//   TNode::_postOnMainQueue(task)            a node's own next step; false when the   never
//                                            queue refused it, the caller answers
//   LibraryInternal::_runOnMainQueue         a library's step from any thread;        the thread's id is 0
//     (work, refused)                        `refused()` when the queue refused it
//   notifyValueOrError, notifyValue,         a worker's result: the completion posted to the callback
//     notifyError (also members of TNode)    queue, then the promise fulfilled on the calling thread
//   enqueueCompletionHandlerOnBGTQ           a completion on the background queue (the calling thread
//                                            when the queue refuses it)
//   TFilterOnBGQueue                         a caller's filter over a list, on the background queue
//
// TRunOnMainTQ and enqueueOmtq... answer a throw or a refused post through the promise and completion
// among the call's arguments (below), TFilterOnBGQueue through its completion; continueOnMainQueue,
// _postOnMainQueue and _runOnMainQueue leave a refused post to `refused` or to their caller.
//
// A posted worker, member or predicate that throws does not leave its caller unanswered: the error
// (a thrown error pointer, else the shared error of code 0) goes to the promise and the completion
// among the call's arguments, unless the promise had already been fulfilled. The same happens when
// the task cannot be posted at all.

#include "queues/QueueCallSupport.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

// Posts the completion, if any, with the result to the shared data's callback record, then fulfils
// the promise on the calling thread. `sharedData` is the shared data's main-queue view.
template <class T, class CompletionType, class SharedData>
void notifyValueOrError(SharedData* sharedData, const SharedResultPromise<T>& promise,
                        CompletionType completion,
                        std::type_identity_t<orvexLumoLib::ValueOrError<T>> result) {
    if (completion) {
        sharedData->callbackQueue.enqueue(
            [completion = std::move(completion), result] { completion(result); });
    }
    if (promise) {
        promise->set_value(std::move(result));
    }
}

template <class T, class CompletionType, class SharedData>
void notifyValue(SharedData* sharedData, const SharedResultPromise<T>& promise, CompletionType completion,
                 std::type_identity_t<T> value) {
    notifyValueOrError<T>(sharedData, promise, std::move(completion),
                          orvexLumoLib::ValueOrError<T>(std::move(value)));
}

template <class T, class CompletionType, class SharedData>
void notifyError(SharedData* sharedData, const SharedResultPromise<T>& promise, CompletionType completion,
                 const ErrorPtr& error) {
    notifyValueOrError<T>(sharedData, promise, std::move(completion), orvexLumoLib::ValueOrError<T>(error));
}

// Posts the completion with the result to the background record. An empty completion is posted too;
// its task then does nothing visible. When the queue refuses the task, the completion runs on the
// calling thread, so that its caller is answered all the same.
template <class T, class CompletionType, class SharedData>
void enqueueCompletionHandlerOnBGTQ(SharedData* sharedData, const CompletionType& completion,
                                    orvexLumoLib::ValueOrError<T> result) {
    if (!sharedData->backgroundQueue.enqueue([completion, result] { completion(result); }) && completion) {
        completion(result);
    }
}

// A continuation for an answer that arrives on another queue: `step(result)` is posted to the shared
// data's main queue, where the tree's getters answer at once, instead of the answer's thread waiting for
// the main queue. When the main queue refuses the task (its manager is shut), `refused(result)` runs on
// the answer's thread instead.
template <class Result, class SharedDataPointer, class Step, class Refused>
std::function<void(const Result&)> continueOnMainQueue(SharedDataPointer sharedData, Step step,
                                                       Refused refused) {
    return [sharedData = std::move(sharedData), step = std::move(step),
            refused = std::move(refused)](const Result& result) {
        if (!sharedData->mainQueue.enqueue([step, result] { step(result); })) {
            refused(result);
        }
    };
}

namespace Detail {

// Posts `call(arguments...)` to the shared data's main record. When the call throws, or cannot be
// posted, the promise and completion among the arguments hear of it.
template <class SharedDataPointer, class Arguments, class Call>
void postReportingFailure(const SharedDataPointer& sharedData, Arguments arguments, Call call) {
    auto task = [sharedData, arguments, call]() mutable {
        try {
            std::apply(call, std::as_const(arguments));
        } catch (...) {
            reportFailure(rawPointer(sharedData), arguments, errorOfCurrentException());
        }
    };
    if (!sharedData->mainQueue.enqueue(task)) {
        reportFailure(rawPointer(sharedData), arguments, predefinedError(kErrorNone));
    }
}

} // namespace Detail

// Runs a member of a tree object on the main queue without waiting: directly when the thread's id is
// 0, else posted with a shared pointer to the object (from `_sharedSelf()`) that keeps it alive until
// the member has run. Arguments are copied as the member takes them.
template <class Object, class... Params, class Member, class... Args>
void TRunOnMainTQ(Object* object, Member member, Args&&... args) {
    using Class = typename Detail::MemberTraits<Member>::Class;
    static_assert(std::is_base_of_v<Class, std::remove_const_t<Object>>, "the member belongs to the object");
    std::conditional_t<std::is_const_v<Object>, const Class, Class>* target = object;
    auto arguments = Detail::storedArguments<Member>(std::forward<Args>(args)...);
    if (currentTaskQueueId == kMainTaskQueueId) {
        std::apply([&](const auto&... stored) { (target->*member)(stored...); }, arguments);
        return;
    }
    auto sharedData = Detail::sharedDataOf(*object);
    Detail::postReportingFailure(sharedData, std::move(arguments),
                                 [self = object->_sharedSelf(), target, member](const auto&... stored) {
                                     (target->*member)(stored...);
                                 });
}

// Posts a member call of an object's main-queue half to the shared data's main record; never runs it
// directly, even on the main queue. The half is reached as for the executeOmtq templates, or is the
// owner itself when the owner derives from it.
template <class R = Detail::Deduced, class Internal = Detail::Deduced, class Omtq = Detail::Deduced,
          class... Params, class SharedData, class OwnerPointer, class Member, class... Args>
void enqueueOmtqMemberFunctionWithParams(const SharedData& sharedData, OwnerPointer owner, Member member,
                                         Args&&... args) {
    static_assert(Detail::memberOf<Omtq, Member>(), "the member belongs to the main-queue half");
    Detail::postReportingFailure(sharedData, Detail::storedArguments<Member>(std::forward<Args>(args)...),
                                 [owner = std::move(owner), member](const auto&... stored) {
                                     auto* half = Detail::mainQueueHalf<Member>(owner.get());
                                     (half->*member)(stored...);
                                 });
}

template <class R = Detail::Deduced, class Internal = Detail::Deduced, class Omtq = Detail::Deduced,
          class SharedData, class OwnerPointer, class Member>
void enqueueOmtqMemberFunctionNoParams(const SharedData& sharedData, OwnerPointer owner, Member member) {
    static_assert(Detail::MemberTraits<Member>::arity == 0);
    enqueueOmtqMemberFunctionWithParams<R, Internal, Omtq>(sharedData, std::move(owner), member);
}

// Filters the elements on the queue (the background record) and hands the kept ones, in input order,
// to the completion; an empty predicate keeps all. A predicate that throws, or a task that cannot be
// posted, gives the completion an error instead.
template <class Element, class Predicate, class CompletionType>
void TFilterOnBGQueue(const std::vector<Element>& elements, Predicate predicate,
                      const EnhancedTaskQueue* queue, CompletionType completion) {
    using Result = orvexLumoLib::ValueOrError<std::vector<Element>>;
    auto task = [elements, predicate = std::move(predicate), completion]() {
        Result result = [&] {
            if (!predicate) {
                return Result(elements);
            }
            try {
                std::vector<Element> kept;
                for (const Element& element : elements) {
                    if (predicate(element)) {
                        kept.push_back(element);
                    }
                }
                return Result(std::move(kept));
            } catch (...) {
                return Result(Detail::errorOfCurrentException());
            }
        }();
        completion(result);
    };
    if (!queue || !queue->enqueue(task)) {
        if (completion) {
            completion(Result(predefinedError(kErrorNone)));
        }
    }
}

} // namespace _orvexLumoLib
