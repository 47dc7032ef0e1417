/*
 * Keeps operations in a deque whose front entry is the one being run, and answers each through a
 * handler posted to a second queue. Queuing starts the front entry only when the serializer is
 * idle; after that, an accepted completion removes the front, reports its result and starts the
 * next. Completions come in through operationCompleted, hop to the work queue and end in complete,
 * which checks the ticket. The deque, the running flag and the ticket counters have no lock, so
 * whatever touches them has to run on the work queue.
 */
#include "queues/AsyncOperationsSerializer.h"

#include <utility>

namespace _orvexLumoLib {

// ---------------------------------------------------------------------------------------------------
// Handlers

CompHandlerUnion::CompHandlerUnion(std::function<void(const BoolResult&)> handler)
    : handlerKind(kBool)
    , boolHandler(std::move(handler)) {}

CompHandlerUnion::CompHandlerUnion(std::function<void(const LibraryListResult&)> handler)
    : handlerKind(kLibraryList)
    , libraryListHandler(std::move(handler)) {}

CompHandlerUnion::CompHandlerUnion(std::function<void(const LibraryResult&)> handler)
    : handlerKind(kLibrary)
    , libraryHandler(std::move(handler)) {}

namespace {

// The task holds its own copies of the handler and the result, because the entry they came from
// may have left the deque before the task runs.
template <class Handler, class Result>
void post(const EnhancedTaskQueue& queue, const Handler& handler, Result result) {
    queue.enqueue([handler, result = std::move(result)] { handler(result); });
}

} // namespace

void CompHandlerUnion::report(const EnhancedTaskQueue& queue, const BoolResult& result) const {
    if (handlerKind == kBool) {
        post(queue, boolHandler, result);
    } else {
        // The error overload goes by the handler's own kind: a BoolResult meant for a kLibrary
        // handler reaches it as a failed LibraryResult.
        report(queue, predefinedError(kErrorLogicalError));
    }
}

void CompHandlerUnion::report(const EnhancedTaskQueue& queue, const LibraryListResult& result) const {
    if (handlerKind == kLibraryList) {
        post(queue, libraryListHandler, result);
    } else {
        report(queue, predefinedError(kErrorLogicalError));
    }
}

void CompHandlerUnion::report(const EnhancedTaskQueue& queue, const LibraryResult& result) const {
    if (handlerKind == kLibrary) {
        post(queue, libraryHandler, result);
    } else {
        report(queue, predefinedError(kErrorLogicalError));
    }
}

void CompHandlerUnion::report(const EnhancedTaskQueue& queue, const ErrorPtr& error) const {
    switch (handlerKind) {
    case kBool:
        post(queue, boolHandler, BoolResult(error));
        break;
    case kLibraryList:
        post(queue, libraryListHandler, LibraryListResult(error));
        break;
    case kLibrary:
        post(queue, libraryHandler, LibraryResult(error));
        break;
    // A default-constructed handler (kNone) has no function to call, so the error ends here and no
    // task is posted.
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Serializer

std::shared_ptr<AsyncOperationsSerializer>
AsyncOperationsSerializer::create(const EnhancedTaskQueue& workQueue,
                                  const EnhancedTaskQueue& callbackQueue) {
    return std::make_shared<AsyncOperationsSerializer>(workQueue, callbackQueue);
}

AsyncOperationsSerializer::AsyncOperationsSerializer(const EnhancedTaskQueue& operationQueue,
                                                     const EnhancedTaskQueue& handlerQueue)
    : workQueue(operationQueue)
    , callbackQueue(handlerQueue) {}

void AsyncOperationsSerializer::enqueueOperation(Operation operation, CompHandlerUnion handler) {
    // Tickets count up from 1, which leaves 0 free to mean that nothing runs. The counter is not
    // set back, even by failAllOperations, so a late result cannot match a newer entry.
    entries.push_back({std::move(operation), std::move(handler), ++lastTicket});
    if (!running) {
        startFront();
    }
}

// Belongs after popOperation: startFront runs whatever entry is at the front without asking
// whether it has been started before.
void AsyncOperationsSerializer::startNextOperation() {
    startFront();
}

void AsyncOperationsSerializer::popOperation() {
    if (entries.empty()) {
        return;
    }
    // Removing the running entry leaves the serializer idle, and a late result for it then fails
    // the ticket check. The following entry is not started here; that takes startNextOperation or
    // another enqueueOperation.
    if (running && entries.front().ticket == currentTicket) {
        running = false;
    }
    entries.pop_front();
}

// Loops only past entries that throw. An operation that returns normally ends the loop, and its
// completion carries on with the next entry.
void AsyncOperationsSerializer::startFront() {
    running = false;
    while (!entries.empty()) {
        running = true;
        const Ticket started = entries.front().ticket;
        currentTicket = started;
        try {
            // A copy: the operation may complete at once, and so remove its own entry.
            Operation operation = entries.front().operation;
            operation();
            return;
        } catch (...) {
            const ErrorPtr error = Detail::errorOfCurrentException();
            // Example: operation 1 calls operationCompleted_ directly, which starts operation 2,
            // and then throws. currentTicket is now 2 while started is 1, so the error must not be
            // reported to the handler of operation 2.
            if (!running || currentTicket != started || entries.empty() ||
                entries.front().ticket != started) {
                // It answered before it threw; whatever runs now is another operation's business.
                return;
            }
            const CompHandlerUnion handler = entries.front().handler;
            entries.pop_front();
            running = false;
            handler.report(callbackQueue, error);
        }
    }
}

template <class Result>
void AsyncOperationsSerializer::complete(Ticket ticket, const Result& result) {
    // A ticket is accepted once: its entry leaves the deque below, so a second result with the
    // same ticket finds another front entry or none.
    if (!running || entries.empty() || entries.front().ticket != ticket) {
        return;
    }
    // Copied because pop_front destroys the entry that owns the handler.
    const CompHandlerUnion handler = entries.front().handler;
    entries.pop_front();
    handler.report(callbackQueue, result);
    startFront();
}

template <class Result>
void AsyncOperationsSerializer::postCompletion(Ticket ticket, const Result& result) {
    // The cast picks the one operationCompleted_ overload that takes this Result; a bare member
    // pointer would be ambiguous among the three.
    enqueueMemberFunctionWithParams(workQueue, shared_from_this(),
                                    static_cast<void (AsyncOperationsSerializer::*)(Ticket, const Result&)>(
                                        &AsyncOperationsSerializer::operationCompleted_),
                                    ticket, result);
}

void AsyncOperationsSerializer::operationCompleted(Ticket ticket, const BoolResult& result) {
    postCompletion(ticket, result);
}

void AsyncOperationsSerializer::operationCompleted(Ticket ticket, const LibraryListResult& result) {
    postCompletion(ticket, result);
}

void AsyncOperationsSerializer::operationCompleted(Ticket ticket, const LibraryResult& result) {
    postCompletion(ticket, result);
}

void AsyncOperationsSerializer::operationCompleted_(Ticket ticket, const BoolResult& result) {
    complete(ticket, result);
}

void AsyncOperationsSerializer::operationCompleted_(Ticket ticket, const LibraryListResult& result) {
    complete(ticket, result);
}

void AsyncOperationsSerializer::operationCompleted_(Ticket ticket, const LibraryResult& result) {
    complete(ticket, result);
}

void AsyncOperationsSerializer::failAllOperations(const ErrorPtr& error) {
    std::deque<Entry> failed;
    // The entries are moved out and the state is reset before the first report, so the serializer
    // is already idle and empty while the handlers are being answered.
    failed.swap(entries);
    running = false;
    currentTicket = 0;
    for (const Entry& entry : failed) {
        entry.handler.report(callbackQueue, error);
    }
}

} // namespace _orvexLumoLib
