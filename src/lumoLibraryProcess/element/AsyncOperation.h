#pragma once

// The caller's side of every asynchronous operation of groups and elements: a fresh promise, the
// operation's own start (its argument checks and the posting of its main-queue worker), and any error
// thrown there answered through the future and the callback instead of reaching the caller.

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

} // namespace _orvexLumoLib
