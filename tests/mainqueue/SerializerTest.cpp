// Serialised asynchronous operations: order, delivery to the right handler, failure of all.

#include "Fakes.h"
#include "queues/AsyncOperationsSerializer.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace fakes;
using namespace _orvexLumoLib;

namespace {

// Both queues are manual, so everything happens on the test's thread and each step can be checked
// before the next one is let through.
class SerializerTest : public ::testing::Test {
protected:
    // The queues are declared before the serializer because members are initialised in this order
    // and its initialiser uses both.
    std::shared_ptr<ManualQueue> work = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualQueue> callback = std::make_shared<ManualQueue>();
    std::shared_ptr<AsyncOperationsSerializer> serializer = AsyncOperationsSerializer::create(
        EnhancedTaskQueue(work, kMainTaskQueueId), EnhancedTaskQueue(callback, kCallbackTaskQueueId));

    // An operation that records its start and the ticket it will answer with.
    AsyncOperationsSerializer::Operation operation(const std::string& name) {
        return [this, name] {
            started.push_back(name);
            // The ticket is read while the operation is starting, so the serializer must have
            // given it out before it calls the operation. The operation does not finish by itself:
            // the test completes it later with this ticket.
            tickets[name] = serializer->runningTicket();
            // Counts the tasks posted so far, whether they have run or not, which shows what had
            // been sent to the callback queue when this operation began.
            callbacksPostedAtStart[name] = callback->postedCount();
        };
    }
    CompHandlerUnion boolHandler(const std::string& name) {
        return CompHandlerUnion(
            std::function<void(const BoolResult&)>([this, name](const BoolResult& result) {
                reports.push_back(name);
                results[name] = result;
            }));
    }

    std::vector<std::string> started;
    std::vector<std::string> reports;
    std::map<std::string, AsyncOperationsSerializer::Ticket> tickets;
    std::map<std::string, std::size_t> callbacksPostedAtStart;
    std::map<std::string, BoolResult> results;
};

TEST_F(SerializerTest, RunsOneOperationAtATimeAndAnswersEachHandler) {
    serializer->enqueueOperation(operation("first"), boolHandler("first"));
    // With nothing running, the operation starts inside enqueueOperation() itself; the work queue
    // has not been run yet.
    EXPECT_EQ(started, std::vector<std::string>{"first"});
    serializer->enqueueOperation(operation("second"), boolHandler("second"));
    EXPECT_EQ(started, std::vector<std::string>{"first"});

    serializer->operationCompleted(tickets["first"], BoolResult(true));
    // The completion is merely posted to the work queue, so the second operation cannot start
    // before that queue runs.
    EXPECT_EQ(started.size(), 1u);
    work->runAll();
    // The first handler was posted before the second operation started.
    EXPECT_EQ(started, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(callbacksPostedAtStart["second"], 1u);
    // The first handler has been posted but not called: its queue has not been run.
    EXPECT_TRUE(reports.empty());
    callback->runAll();
    EXPECT_EQ(reports, std::vector<std::string>{"first"});
    EXPECT_TRUE(results["first"].value());

    serializer->operationCompleted(tickets["second"], BoolResult(predefinedError(kErrorBackEndUnreachable)));
    work->runAll();
    callback->runAll();
    EXPECT_EQ(reports, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(results["second"].error(), predefinedError(kErrorBackEndUnreachable));
    // Ticket 0 stands for no running operation.
    EXPECT_EQ(serializer->runningTicket(), 0u);
}

TEST_F(SerializerTest, ACompletionWithNothingRunningDoesNothing) {
    // Nothing was ever enqueued, so ticket 1 belongs to no operation and there is no handler to
    // answer.
    serializer->operationCompleted_(1, BoolResult(true));
    EXPECT_EQ(callback->postedCount(), 0u);
}

TEST_F(SerializerTest, FailingAllAnswersEveryHandlerInOrderAndStartsAfresh) {
    serializer->enqueueOperation(operation("a"), boolHandler("a"));
    serializer->enqueueOperation(operation("b"), boolHandler("b"));
    serializer->enqueueOperation(operation("c"), boolHandler("c"));
    // Operation "a" is running while "b" and "c" wait. Its ticket is kept to play a late answer
    // after the failure.
    const auto stale = tickets["a"];
    serializer->failAllOperations(predefinedError(kErrorManagerShut));
    callback->runAll();
    EXPECT_EQ(reports, (std::vector<std::string>{"a", "b", "c"}));
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(results[name].error(), predefinedError(kErrorManagerShut));
        EXPECT_FALSE(results[name].isValid());
    }

    // A new operation starts at once, and the failed operation's late answer does not reach it.
    serializer->enqueueOperation(operation("d"), boolHandler("d"));
    // The failure has left nothing running, so "d" starts inside the call without the work queue.
    EXPECT_EQ(started.back(), "d");
    // Arrives while "d" is running. The ticket does not match, so the answer is dropped; taken by
    // position alone, it would have completed "d", and there would be four reports.
    serializer->operationCompleted(stale, BoolResult(true));
    work->runAll();
    callback->runAll();
    EXPECT_EQ(reports.size(), 3u);
    // A result holding false is still a valid result, which is why isValid() is expected below.
    serializer->operationCompleted(tickets["d"], BoolResult(false));
    work->runAll();
    callback->runAll();
    EXPECT_EQ(reports.back(), "d");
    EXPECT_TRUE(results["d"].isValid());
}

TEST_F(SerializerTest, AnOperationThatThrowsWhenStartedIsAnsweredAndTheNextStarts) {
    serializer->enqueueOperation(operation("first"), boolHandler("first"));
    // A thrown error object reaches the handler as it is, with its code 35, while any other
    // exception, like the one in the next operation, is turned into the kErrorNone error.
    serializer->enqueueOperation([] { throw createError(kErrorSyncInProgress, {}); }, boolHandler("throws"));
    serializer->enqueueOperation([] { throw std::runtime_error("x"); }, boolHandler("throws too"));
    serializer->enqueueOperation(operation("last"), boolHandler("last"));
    serializer->operationCompleted(tickets["first"], BoolResult(true));
    // A single completion carries the queue past both throwing operations: each is answered and
    // the next one started, until "last" is running.
    work->runAll();
    callback->runAll();
    EXPECT_EQ(started, (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(reports, (std::vector<std::string>{"first", "throws", "throws too"}));
    EXPECT_EQ(results["throws"].error()->code(), 35);
    EXPECT_EQ(results["throws too"].error(), predefinedError(kErrorNone));
    // "last" started and was never completed, so its ticket is still the running one.
    EXPECT_NE(serializer->runningTicket(), 0u);
}

TEST_F(SerializerTest, HandlersOfEveryKindReceiveErrorsAndMismatchedResults) {
    std::vector<std::string> got;
    CompHandlerUnion list(std::function<void(const LibraryListResult&)>([&](const LibraryListResult& r) {
        // Encodes the error code, or -1 without an error, and then the size, or 99 for an invalid
        // result. A failure with code 20 gives "list 20 99" and a list of two gives "list -1 2".
        got.push_back("list " + std::to_string(r.error() ? r.error()->code() : -1) + " " +
                      std::to_string(r.isValid() ? r.value().size() : 99));
    }));
    CompHandlerUnion library(std::function<void(const LibraryResult&)>([&](const LibraryResult& r) {
        got.push_back("library " + std::to_string(r.error() ? r.error()->code() : -1));
    }));
    CompHandlerUnion none;
    EXPECT_EQ(list.kind(), CompHandlerUnion::kLibraryList);
    EXPECT_EQ(none.kind(), CompHandlerUnion::kNone);
    const EnhancedTaskQueue record(callback, kCallbackTaskQueueId);
    list.report(record, predefinedError(kErrorBackEndUnreachable));
    library.report(record, predefinedError(kErrorBackEndUnreachable));
    none.report(record, predefinedError(kErrorBackEndUnreachable));
    none.report(record, BoolResult(true));
    // The two pointers in the list are null; the handler looks at the size and not at the
    // elements.
    list.report(record, LibraryListResult(std::vector<std::shared_ptr<LibraryInternal>>(2)));
    // A result of another kind must not vanish.
    library.report(record, BoolResult(true));
    // Six reports were made, but the two to the empty union post nothing.
    EXPECT_EQ(callback->postedCount(), 4u);
    callback->runAll();
    EXPECT_EQ(got, (std::vector<std::string>{"list 20 99", "library 20", "list -1 2", "library 30"}));
}

TEST(EnqueueMemberFunction, PostsTheCallAndKeepsTheObjectAliveUntilItRuns) {
    struct Target {
        void take(const std::string& text, int number) { seen = text + std::to_string(number); }
        std::string seen;
    };
    auto queue = std::make_shared<ManualQueue>();
    const EnhancedTaskQueue record(queue, kMainTaskQueueId);
    auto target = std::make_shared<Target>();
    std::weak_ptr<Target> watch = target;
    // Taken before the pointer is moved away. It may be used as long as the posted task keeps the
    // object alive, so it is not touched after runAll().
    Target* raw = target.get();
    // Moving the pointer in leaves the task as the sole owner. An object that is still there
    // afterwards is therefore held by the task and by nothing else.
    enqueueMemberFunctionWithParams(record, std::move(target), &Target::take, "n", 3);
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(raw->seen.empty());
    queue->runAll();
    // Once the call has run, the task lets go of the object, so posting does not prolong its life
    // further.
    EXPECT_TRUE(watch.expired());
}

} // namespace
