#pragma once

// Runs asynchronous library operations one at a time: an operation starts only after the previous
// one has reported its result, and each result goes to the handler queued with its operation.

#include "queues/EnhancedTaskQueue.h"
#include "queues/QueueCallSupport.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace _orvexLumoLib {

class LibraryInternal;

using LibraryListResult = orvexLumoLib::ValueOrError<std::vector<std::shared_ptr<LibraryInternal>>>;
using LibraryResult = orvexLumoLib::ValueOrError<std::shared_ptr<LibraryInternal>>;
using BoolResult = orvexLumoLib::ValueOrError<bool>;

// A completion handler of one of the three kinds of library results.
class CompHandlerUnion {
public:
    enum Kind : std::uint32_t { kNone = 0, kBool = 1, kLibraryList = 2, kLibrary = 3 };

    CompHandlerUnion() = default;
    CompHandlerUnion(std::function<void(const BoolResult&)> handler);
    CompHandlerUnion(std::function<void(const LibraryListResult&)> handler);
    CompHandlerUnion(std::function<void(const LibraryResult&)> handler);

    Kind kind() const { return handlerKind; }

    // Posts the handler's call with the result to the queue. A result of another kind than the
    // handler's reaches it as the shared error of code 30, so that its caller still hears back.
    void report(const EnhancedTaskQueue& queue, const BoolResult& result) const;
    void report(const EnhancedTaskQueue& queue, const LibraryListResult& result) const;
    void report(const EnhancedTaskQueue& queue, const LibraryResult& result) const;
    // Posts the handler's call with a failed result of its kind.
    void report(const EnhancedTaskQueue& queue, const ErrorPtr& error) const;

private:
    Kind handlerKind = kNone;
    std::function<void(const BoolResult&)> boolHandler;
    std::function<void(const LibraryListResult&)> libraryListHandler;
    std::function<void(const LibraryResult&)> libraryHandler;
};

// All members but operationCompleted run on the work queue; handlers run on the callback queue.
//
// Every operation gets a ticket, which it reads from runningTicket() when it starts and hands back
// with its result. A result whose ticket is not the running operation's (one that was failed by
// failAllOperations, or popped) is dropped instead of being reported to another caller.
class AsyncOperationsSerializer : public std::enable_shared_from_this<AsyncOperationsSerializer> {
public:
    using Operation = std::function<void()>;
    using Ticket = std::uint64_t;

    static std::shared_ptr<AsyncOperationsSerializer> create(const EnhancedTaskQueue& workQueue,
                                                             const EnhancedTaskQueue& callbackQueue);
    AsyncOperationsSerializer(const EnhancedTaskQueue& workQueue, const EnhancedTaskQueue& callbackQueue);

    // Starts the operation at once when none is running; otherwise it waits its turn. An operation
    // that throws while it starts reports the error through its handler, and the next one starts.
    void enqueueOperation(Operation operation, CompHandlerUnion handler);
    void startNextOperation();
    void popOperation();

    // The ticket of the running operation; 0 when none runs.
    Ticket runningTicket() const { return running ? currentTicket : 0; }

    // From any thread: posts the result to the work queue. Throws std::bad_weak_ptr when the
    // serializer is not owned by a shared pointer.
    void operationCompleted(Ticket ticket, const BoolResult& result);
    void operationCompleted(Ticket ticket, const LibraryListResult& result);
    void operationCompleted(Ticket ticket, const LibraryResult& result);

    // On the work queue: reports the result to the running operation's handler, then starts the next.
    void operationCompleted_(Ticket ticket, const BoolResult& result);
    void operationCompleted_(Ticket ticket, const LibraryListResult& result);
    void operationCompleted_(Ticket ticket, const LibraryResult& result);

    // Reports the error to every waiting handler, in order, and leaves the serializer idle: a later
    // result of the operation that was running is dropped, and new operations start as usual.
    void failAllOperations(const ErrorPtr& error);

private:
    struct Entry {
        Operation operation;
        CompHandlerUnion handler;
        Ticket ticket;
    };

    template <class Result>
    void postCompletion(Ticket ticket, const Result& result);
    template <class Result>
    void complete(Ticket ticket, const Result& result);
    // Starts the front entry; entries whose start throws are answered and skipped.
    void startFront();

    std::deque<Entry> entries;
    EnhancedTaskQueue workQueue;
    EnhancedTaskQueue callbackQueue;
    bool running = false;
    Ticket currentTicket = 0;
    Ticket lastTicket = 0;
};

// Posts a call of `member` on `object` with copies of the arguments to the queue; the task keeps the
// object alive until it has run, and the member's result is dropped.
template <class R = Detail::Deduced, class T = Detail::Deduced, class... Params, class ObjectPointer,
          class Member, class... Args>
void enqueueMemberFunctionWithParams(const EnhancedTaskQueue& queue, ObjectPointer object, Member member,
                                     Args&&... args) {
    static_assert(Detail::memberOf<T, Member>(), "the member belongs to the object");
    queue.enqueue([object = std::move(object), member,
                   arguments = Detail::storedArguments<Member>(std::forward<Args>(args)...)] {
        std::apply([&](const auto&... stored) { ((*object).*member)(stored...); }, arguments);
    });
}

} // namespace _orvexLumoLib
