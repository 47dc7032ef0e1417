#pragma once

// The caller's side of every asynchronous operation of groups and elements: a fresh promise, the
// operation's own start (its argument checks and the posting of its main-queue worker), and any error
// thrown there answered through the future and the callback instead of reaching the caller.

#include "manager/SharedData.h"
#include "queues/QueueCallSupport.h"

#include <memory>
#include <orvexLumoLib/AsyncResult.h>

namespace _orvexLumoLib {

// `start` receives the promise; `node` is the tree node that answers a failure (callback posted to its
// callback queue, then the promise fulfilled).
template <class T, class Node, class Start>
orvexLumoLib::ResultFuture<T>
startAsyncOperation(const Node& node, const orvexLumoLib::ResultCallback<T>& callback, Start start) {
    auto promise = std::make_shared<ResultPromise<T>>();
    auto future = promise->get_future();
    try {
        start(promise);
    } catch (...) {
        node.template notifyError<T>(promise, callback, Detail::errorOfCurrentException());
    }
    return future;
}

// Runs `task` on the queue, or here when the queue refuses it, so that the answer it carries is never
// lost.
template <class Queue, class Task>
void postOrRun(const Queue& queue, Task task) {
    if (!queue.enqueue(task)) {
        task();
    }
}

// Hands `result` to the completion on the queue.
template <class T>
void answerOn(const EnhancedTaskQueue& queue, const Completion<T>& completion,
              orvexLumoLib::ValueOrError<T> result) {
    postOrRun(queue, [completion, result = std::move(result)] { completion(result); });
}

// Runs `work` on the node's main queue, where it takes an answer of the service into the node, and hands
// what it returns (or the error it throws) to the completion on the shared data's `answerQueue`.
template <class T, class Node, class Work>
void takeOnMainQueue(const std::shared_ptr<Node>& node, const EnhancedTaskQueue SharedDataOmtq::*answerQueue,
                     const Completion<T>& completion, Work work) {
    auto step = [node, answerQueue, completion, work] {
        orvexLumoLib::ValueOrError<T> result;
        try {
            result = work();
        } catch (...) {
            result = orvexLumoLib::ValueOrError<T>(Detail::errorOfCurrentException());
        }
        answerOn<T>((*node->sharedData).*answerQueue, completion, std::move(result));
    };
    if (!node->_postOnMainQueue(step)) {
        completion(orvexLumoLib::ValueOrError<T>(predefinedError(kErrorNone)));
    }
}

} // namespace _orvexLumoLib
