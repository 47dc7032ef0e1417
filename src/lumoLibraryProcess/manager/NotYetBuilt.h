#pragma once

// How an operation that is still to be built answers: at once, with error 1 "API is not yet
// implemented", through whatever the caller waits on. Only the placeholder units use it.

#include "queues/MainQueuePosting.h"

#include <memory>
#include <orvexLumoLib/AsyncResult.h>
#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

inline ErrorPtr notImplementedError() {
    return predefinedError(kErrorNotImplemented);
}

// A ready future, and the callback, when given, posted to the shared data's callback queue.
template <class T, class SharedDataType>
orvexLumoLib::ResultFuture<T> answerNotImplemented(SharedDataType* sharedData,
                                                   orvexLumoLib::ResultCallback<T> callback) {
    auto promise = std::make_shared<ResultPromise<T>>();
    auto future = promise->get_future();
    notifyError<T>(sharedData, promise, std::move(callback), notImplementedError());
    return future;
}

// Calls the completion, when given, on the calling thread.
template <class CompletionType>
void completeNotImplemented(const CompletionType& completion) {
    if (completion) {
        completion(notImplementedError());
    }
}

} // namespace _orvexLumoLib
