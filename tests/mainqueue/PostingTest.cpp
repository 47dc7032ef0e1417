// Posted main-queue calls and the delivery of their results.

#include "Fakes.h"

#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace fakes;
using namespace _orvexLumoLib;
using testsupport::Counter;
using testsupport::Signal;

namespace {

// A shared data whose three queues are serial queues of their own.
std::shared_ptr<SharedData> threeQueues() {
    return std::make_shared<SharedData>(serialQueue(), serialQueue(), serialQueue());
}

// An operation in the SDK's shape: promise, marshal the worker, return the future.
std::future<ValueOrError<bool>> setName(const std::shared_ptr<Node>& node, const std::string& name,
                                        Completion<bool> completion) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    TRunOnMainTQ(node.get(), &Node::_setName, promise, name, completion);
    return future;
}

// The wait is bounded, so a result that never comes fails the test instead of blocking it in
// get().
bool ready(std::future<ValueOrError<bool>>& future) {
    return future.wait_for(testsupport::kWaitBound) == std::future_status::ready;
}

TEST(RunOnMainQueue, RunsInlineOnTheMainQueueAndIsPostedFromElsewhere) {
    auto shared = threeQueues();
    auto node = std::make_shared<Node>(shared);
    bool ranBeforeReturn = false;
    runOn(shared->mainQueue, [&] {
        TRunOnMainTQ(std::as_const(node).get(), &Node::_touch);
        // Read within the same task, straight after the call. A posted call could not have run yet
        // on this serial queue, so a count of 1 means it ran inline.
        ranBeforeReturn = node->touches == 1;
    });
    EXPECT_TRUE(ranBeforeReturn);

    Signal release;
    // This task holds the main queue until release is set. The next call is therefore stuck behind
    // it, and the count must still be 1 when the test thread looks.
    shared->mainQueue.enqueue([&] { release.wait(); });
    TRunOnMainTQ(std::as_const(node).get(), &Node::_touch);
    EXPECT_EQ(node->touches, 1);
    release.set();
    // An empty task on a serial queue runs after everything posted earlier, so once it has
    // finished the second touch has been made.
    runOn(shared->mainQueue, [] {});
    EXPECT_EQ(node->touches, 2);
}

TEST(RunOnMainQueue, TheCompletionRunsOnTheCallbackQueueWithTheFuturesOwnResult) {
    auto shared = threeQueues();
    auto node = std::make_shared<Node>(shared);
    std::thread::id callbackThread;
    // Learns the callback queue's thread beforehand. The comparison below relies on that serial
    // queue running its tasks on one and the same thread.
    runOn(shared->callbackQueue, [&] { callbackThread = std::this_thread::get_id(); });

    struct Case {
        std::string name;
        bool succeeds;
    } const cases[] = {{"new name", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ValueOrError<bool> delivered;
        std::thread::id deliveredOn;
        Signal called;
        auto future = setName(node, c.name, [&](const ValueOrError<bool>& result) {
            // Both values are stored before the signal is set, and the test reads them after
            // waiting for it, so the two threads do not race.
            delivered = result;
            deliveredOn = std::this_thread::get_id();
            called.set();
        });
        ASSERT_TRUE(ready(future));
        // A future gives its result once, so it is kept in a variable for the comparisons that
        // follow.
        auto result = future.get();
        ASSERT_TRUE(called.wait());
        EXPECT_EQ(deliveredOn, callbackThread);
        EXPECT_EQ(result.isValid(), c.succeeds);
        EXPECT_EQ(delivered.isValid(), c.succeeds);
        // Errors are shared pointers, so equality means that the future and the completion were
        // given the very same error object.
        EXPECT_EQ(delivered.error(), result.error());
        if (!c.succeeds) {
            EXPECT_EQ(result.error(), predefinedError(kErrorInvalidArgument));
        }
    }
    // The second case passed an empty name. It was refused before the change, so the name from the
    // first case is still there.
    EXPECT_EQ(node->nameValue, "new name");
    EXPECT_NE(node->workerThread, std::this_thread::get_id());
}

TEST(Notify, TheCompletionIsQueuedBeforeThePromiseIsFulfilled) {
    // A manual queue holds its tasks until runAll(), which lets the test look at the state between
    // posting a completion and running it.
    auto callback = std::make_shared<ManualQueue>();
    SharedData shared(serialQueue(), serialQueue(), callback);
    auto first = std::make_shared<ResultPromise<bool>>();
    auto second = std::make_shared<ResultPromise<bool>>();
    auto firstFuture = first->get_future();
    auto secondFuture = second->get_future();
    std::vector<std::string> order;
    // Starts as true so that a probe that never runs fails the test as well.
    bool fulfilledWhenPosted = true;
    // The probe looks at the future while the completion is being posted. A promise fulfilled
    // first would show as ready here.
    callback->probe = [&] {
        fulfilledWhenPosted = firstFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    notifyValue(&shared, first,
                Completion<bool>([&](const ValueOrError<bool>&) { order.push_back("first"); }), true);
    // Removed before firstFuture.get() below: get() leaves the future without a state, and the
    // probe must not wait on it when the second completion is posted.
    callback->probe = nullptr;
    EXPECT_FALSE(fulfilledWhenPosted);
    EXPECT_EQ(callback->pending(), 1u);
    // The future answers although its completion is still pending, so a caller waiting on it does
    // not depend on the callback queue being served.
    EXPECT_TRUE(firstFuture.get().value());
    notifyError(&shared, second,
                Completion<bool>([&](const ValueOrError<bool>&) { order.push_back("second"); }),
                predefinedError(kErrorInvalidArgument));
    // An empty completion posts nothing and still fulfils its promise.
    auto third = std::make_shared<ResultPromise<bool>>();
    notifyValue(&shared, third, Completion<bool>(), false);
    EXPECT_TRUE(third->get_future().get().isValid());
    // The first and second completions are pending; the third call, with an empty completion, has
    // added nothing.
    EXPECT_EQ(callback->pending(), 2u);
    callback->runAll();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(secondFuture.get().error(), predefinedError(kErrorInvalidArgument));
}

TEST(Notify, BackgroundCompletionsArePostedEvenWhenEmpty) {
    auto background = std::make_shared<ManualQueue>();
    SharedData shared(serialQueue(), background, serialQueue());
    std::string received;
    enqueueCompletionHandlerOnBGTQ(
        &shared, Completion<std::string>([&](const ValueOrError<std::string>& r) { received = r.value(); }),
        ValueOrError<std::string>("text"));
    // Unlike notifyValue(), this function does not look whether the completion is empty, so the
    // count below includes this one.
    enqueueCompletionHandlerOnBGTQ(&shared, Completion<std::string>(), ValueOrError<std::string>("lost"));
    EXPECT_EQ(background->pending(), 2u);
    // The empty one throws std::bad_function_call, which the record's wrapper swallows.
    EXPECT_NO_THROW(background->runAll());
    EXPECT_EQ(received, "text");
}

TEST(RunOnMainQueue, AWorkerThatThrowsStillAnswersItsFutureAndCompletionOnce) {
    auto shared = threeQueues();
    auto node = std::make_shared<Node>(shared);
    struct Case {
        const char* label;
        // The workers are plain member pointers of one signature, so the loop can post either of
        // them in the same way.
        void (Node::*worker)(SharedResultPromise<bool>, Completion<bool>);
        // A worker that throws before reporting must be answered with an error. One that throws
        // afterwards has already given its value, and that value stands.
        bool expectValid;
    } const cases[] = {{"fails before reporting", &Node::_failBeforeReporting, false},
                       {"fails after reporting", &Node::_failAfterReporting, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto promise = std::make_shared<ResultPromise<bool>>();
        auto future = promise->get_future();
        Counter calls;
        std::vector<ValueOrError<bool>> delivered;
        TRunOnMainTQ(node.get(), c.worker, promise, Completion<bool>([&](const ValueOrError<bool>& result) {
                         // The result is stored before the arrival is counted, so delivered holds
                         // an entry as soon as waitFor(1) returns.
                         delivered.push_back(result);
                         calls.arrive();
                     }));
        // Gives up the test's own reference. The answer must then come from the posted call, with
        // no help from a promise kept alive here.
        promise.reset();
        ASSERT_TRUE(ready(future));
        auto result = future.get();
        EXPECT_EQ(result.isValid(), c.expectValid);
        if (!c.expectValid) {
            EXPECT_EQ(result.error(), predefinedError(kErrorNone));
        }
        ASSERT_TRUE(calls.waitFor(1));
        // The order of these two matters. A second report would be posted to the callback queue
        // from the main queue, so the main queue is emptied first; any extra completion then lies
        // ahead of the empty task on the callback queue and is counted before the check.
        runOn(shared->mainQueue, [] {});
        runOn(shared->callbackQueue, [] {});
        // Stops the test when the count is wrong, before delivered[0] is read.
        ASSERT_EQ(calls.value(), 1u);
        EXPECT_EQ(delivered[0].error(), result.error());
    }

    // Without a promise, the completion still hears of the failure.
    Signal answered;
    ErrorPtr error;
    // The promise argument is a null pointer, so the completion is the one way left to hear of the
    // failure.
    TRunOnMainTQ(node.get(), &Node::_failBeforeReporting, SharedResultPromise<bool>(),
                 Completion<bool>([&](const ValueOrError<bool>& result) {
                     error = result.error();
                     answered.set();
                 }));
    ASSERT_TRUE(answered.wait());
    EXPECT_EQ(error, predefinedError(kErrorNone));
}

TEST(RunOnMainQueue, ACallThatCannotBePostedAnswersWithAnError) {
    // The main queue is the one that refuses tasks. The callback queue works as usual, so the
    // completion can still be delivered.
    auto shared =
        std::make_shared<SharedData>(std::make_shared<RefusingQueue>(), serialQueue(), serialQueue());
    auto node = std::make_shared<Node>(shared);
    Signal called;
    ErrorPtr delivered;
    auto future = setName(node, "x", [&](const ValueOrError<bool>& result) {
        delivered = result.error();
        called.set();
    });
    ASSERT_TRUE(ready(future));
    // The worker never ran, so this is not the invalid-argument error it would give for a bad
    // name; the call itself answers, with the same error on both ways.
    EXPECT_EQ(future.get().error(), predefinedError(kErrorNone));
    ASSERT_TRUE(called.wait());
    EXPECT_EQ(delivered, predefinedError(kErrorNone));
}

TEST(RunOnMainQueue, AnObjectNobodyOwnsIsRefusedAndNothingIsPosted) {
    auto queue = std::make_shared<ManualQueue>();
    auto shared = std::make_shared<SharedData>(queue, serialQueue(), serialQueue());
    // Lives on the stack and belongs to no shared pointer, so no owner can be taken along to keep
    // it alive until a posted call runs.
    Node unowned(shared);
    EXPECT_THROW(TRunOnMainTQ(&std::as_const(unowned), &Node::_touch), std::bad_weak_ptr);
    // The exception must come before the post. A task left in the queue would reach an object that
    // is gone when the test returns.
    EXPECT_EQ(queue->postedCount(), 0u);
}

TEST(EnqueueOmtq, AlwaysPostsEvenFromTheMainQueueAndKeepsCallOrder) {
    auto main = std::make_shared<ManualQueue>();
    auto shared = std::make_shared<SharedData>(main, serialQueue(), serialQueue());
    auto manager = std::make_shared<ManagerInternal>(*shared);
    auto notifications = std::make_shared<Notifications>();
    {
        // Makes the test thread count as the main queue, the very situation in which TRunOnMainTQ
        // would run the call inline.
        MainQueueIdScope scope;
        enqueueOmtqMemberFunctionWithParams(shared, manager, &ManagerOmtq::addLibrary_, "lib-1");
        // Calls to two objects are interleaved on purpose: they share one queue, and the calls for
        // each object must still arrive in the order they were made.
        enqueueOmtqMemberFunctionNoParams(shared, notifications, &NotificationsOmtq::start_);
        enqueueOmtqMemberFunctionWithParams(shared, notifications, &NotificationsOmtq::received_, "body");
        enqueueOmtqMemberFunctionWithParams(shared, manager, &ManagerOmtq::addLibrary_, std::string("lib-2"));
    }
    // Still the two names it was created with, so none of the calls ran while the scope was
    // active.
    EXPECT_EQ(manager->half.names, (std::vector<std::string>{"a", "b"}));
    // Four calls were made above, and each of them became a task of its own.
    EXPECT_EQ(main->runAll(), 4u);
    EXPECT_EQ(manager->half.names, (std::vector<std::string>{"a", "b", "lib-1", "lib-2"}));
    EXPECT_EQ(notifications->events, (std::vector<std::string>{"start", "body"}));
}

TEST(Filter, KeepsMatchingElementsInOrderOnTheGivenQueue) {
    using Element = std::shared_ptr<int>;
    const std::vector<Element> elements{std::make_shared<int>(1), std::make_shared<int>(2),
                                        std::make_shared<int>(3), std::make_shared<int>(4)};
    auto queue = std::make_shared<ManualQueue>();
    const EnhancedTaskQueue record(queue, kBackgroundTaskQueueId);
    using Predicate = std::function<bool(const std::shared_ptr<const int>&)>;
    struct Case {
        const char* label;
        // The elements are pointers, so the comparison with expected checks that the same objects
        // come back and not copies of them. For "every second", 2 and 4 pass the test on the
        // remainder, which are elements[1] and elements[3].
        std::vector<Element> input;
        // An empty predicate is a legal input and means that nothing is filtered out.
        Predicate predicate;
        std::vector<Element> expected;
        bool valid;
    } const cases[] = {
        {"no predicate keeps all", elements, Predicate(), elements, true},
        {"every second",
         elements,
         [](const std::shared_ptr<const int>& e) { return *e % 2 == 0; },
         {elements[1], elements[3]},
         true},
        {"empty input", {}, [](const std::shared_ptr<const int>&) { return true; }, {}, true},
        {"throwing predicate",
         elements,
         [](const std::shared_ptr<const int>& e) -> bool { throw std::runtime_error("predicate"); },
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The optional tells "not called yet" apart from a delivered error or an empty list.
        std::optional<ValueOrError<std::vector<Element>>> delivered;
        TFilterOnBGQueue(c.input, c.predicate, &record,
                         Completion<std::vector<Element>>(
                             [&](const ValueOrError<std::vector<Element>>& result) { delivered = result; }));
        // Holds for the empty input too: the answer is never given from inside the call.
        EXPECT_FALSE(delivered);
        // No other queue is handed over, and running this one is enough to get the result, so the
        // completion runs on it as well.
        queue->runAll();
        ASSERT_TRUE(delivered);
        EXPECT_EQ(delivered->isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(delivered->value(), c.expected);
        } else {
            // One throwing predicate fails the whole result; no partial list is delivered.
            EXPECT_EQ(delivered->error(), predefinedError(kErrorNone));
        }
    }
}

} // namespace
