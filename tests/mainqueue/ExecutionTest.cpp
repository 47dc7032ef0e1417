// Queue ids and blocking execution on queue records.

#include "../support/CapturingLogger.h"
#include "Fakes.h"

#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace fakes;
using namespace _orvexLumoLib;
using testsupport::Signal;

namespace {

// Reads the id on a thread that no queue has touched. The join comes before the return, so the
// write to the local has finished by then. 99 is none of the records' ids 0, 1 and 2, so a read
// that never happened would show.
std::uint32_t idOnFreshThread() {
    std::uint32_t id = 99;
    std::thread([&] { id = currentTaskQueueId; }).join();
    return id;
}

// The record's wrapper has to catch whatever a task throws, or the exception would end the queue's
// thread. All tasks here share one serial queue, so once the last has run, both throwing tasks are
// over and their log records can be read without another wait.
TEST(QueueIds, WhatEscapesATaskIsLoggedAndGoesNoFurther) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    auto queue = serialQueue();
    SharedData shared(queue);
    shared.backgroundQueue.enqueue([] { throw std::runtime_error("boom"); });
    // An int carries no text, so the check for this one stops at "threw", while the runtime_error
    // above must also bring its "boom" into the message.
    shared.backgroundQueue.enqueue([] { throw 7; });
    bool ranAfter = false;
    runOn(shared.backgroundQueue, [&] { ranAfter = true; });
    EXPECT_TRUE(ranAfter);
    const auto records = logger.recordsInDomain("orvexLumoLib.queues");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].message.find("a task of queue 2 threw: boom"), std::string::npos)
        << records[0].message;
    EXPECT_NE(records[1].message.find("a task of queue 2 threw"), std::string::npos) << records[1].message;
}

// The id belongs to the running task's record, not to the thread. The raw queue under the three
// records is used here to look at the thread between wrapped tasks, where the id must be back at
// kNoTaskQueueId.
TEST(QueueIds, EachRecordsTasksRunWithItsIdAndTheThreadGetsItsOwnBack) {
    EXPECT_EQ(idOnFreshThread(), kNoTaskQueueId);
    auto queue = serialQueue();
    SharedData shared(queue);
    struct Case {
        const EnhancedTaskQueue* record;
        std::uint32_t expected;
    } const cases[] = {{&shared.mainQueue, 0}, {&shared.callbackQueue, 1}, {&shared.backgroundQueue, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Starting at 99 tells a read that never ran from one that found an id.
        std::uint32_t inside = 99, afterwards = 99, afterThrow = 99;
        runOn(*c.record, [&] { inside = currentTaskQueueId; });
        c.record->enqueue([] { throw std::runtime_error("dropped by the record"); });
        // An empty task is dropped the same way.
        c.record->enqueue(Task());
        Signal done;
        // Raw tasks on the same thread see what the wrappers left behind.
        queue->enqueue([&] { afterThrow = currentTaskQueueId; });
        // A task that ends normally, placed between the two raw reads: the first read follows a
        // throw and an empty task, the second follows this plain one.
        runOn(*c.record, [] {});
        // Last in the serial order, so its signal also covers the earlier write to afterThrow.
        // Both locals are captured by reference and may be read once the wait returns.
        queue->enqueue([&] {
            afterwards = currentTaskQueueId;
            done.set();
        });
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(inside, c.expected);
        EXPECT_EQ(afterThrow, kNoTaskQueueId);
        EXPECT_EQ(afterwards, kNoTaskQueueId);
    }
}

// A task's captures end while the thread still counts as the record's: a last reference let go there is
// let go on the queue, where it must not wait for another queue.
TEST(QueueIds, WhatATaskHoldsIsLetGoUnderItsRecordsId) {
    auto queue = serialQueue();
    SharedData shared(queue);
    // The destructor notes the id current on whichever thread lets the object go, so the last
    // store tells where the last reference ended.
    struct Held {
        std::shared_ptr<std::atomic<std::uint32_t>> seen;
        ~Held() { *seen = currentTaskQueueId; }
    };
    for (const EnhancedTaskQueue* record :
         {&shared.mainQueue, &shared.callbackQueue, &shared.backgroundQueue}) {
        SCOPED_TRACE(record->id);
        // The temporary Held that the capture is built from stores this thread's id here as it
        // ends. That happens before the promise is set, so the store made by the queue's copy
        // comes later and is the one that stays.
        auto seen = std::make_shared<std::atomic<std::uint32_t>>(99);
        auto posted = std::make_shared<std::promise<void>>();
        // The task waits until this thread's copies of it are gone, so that the queue's copy is the last.
        record->enqueue([held = std::make_shared<Held>(Held{seen}), posted = posted->get_future().share()] {
            posted.wait();
        });
        posted->set_value();
        // An empty task behind the first on the same serial queue: when it has run, the first has
        // finished and its captures are gone, so the value can be read.
        runOn(*record, [] {});
        EXPECT_EQ(seen->load(), record->id);
    }
}

// With one queue in all roles, a thread can serve the main queue and still carry the callback id
// 1. Comparing ids alone therefore cannot tell whether a wait for another record would be a wait
// for the same thread.
TEST(QueueIds, TwoRecordsOverOneQueueShareItsThreadWithTheirOwnIds) {
    SharedData shared(serialQueue());
    std::thread::id mainThread, callbackThread;
    std::uint32_t mainId = 99, callbackId = 99;
    runOn(shared.callbackQueue, [&] {
        callbackId = currentTaskQueueId;
        callbackThread = std::this_thread::get_id();
    });
    runOn(shared.mainQueue, [&] {
        mainId = currentTaskQueueId;
        mainThread = std::this_thread::get_id();
    });
    EXPECT_EQ(callbackId, kCallbackTaskQueueId);
    EXPECT_EQ(mainId, kMainTaskQueueId);
    EXPECT_EQ(mainThread, callbackThread);
}

TEST(QueueIds, MainQueueIdScopeMarksTheThreadUntilItEndsOrIsRestored) {
    ASSERT_EQ(currentTaskQueueId, kNoTaskQueueId);
    {
        MainQueueIdScope scope;
        EXPECT_EQ(currentTaskQueueId, kMainTaskQueueId);
        scope.restore();
        EXPECT_EQ(currentTaskQueueId, kNoTaskQueueId);
        // A marker value: if the scope's end wrote the id a second time, this would be replaced by
        // kNoTaskQueueId and the check below would fail.
        currentTaskQueueId = kCallbackTaskQueueId;
    }
    // A restored scope leaves the id alone when it ends.
    EXPECT_EQ(currentTaskQueueId, kCallbackTaskQueueId);
    // The id outlives the test on this thread, so it is put back by hand before the next scope
    // saves it as the value to return to.
    currentTaskQueueId = kNoTaskQueueId;
    // Leaving by an exception must put the id back too, which relies on the scope's destructor
    // running during unwinding.
    try {
        MainQueueIdScope scope;
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(currentTaskQueueId, kNoTaskQueueId);
    // For logging, a thread outside the records gets 3, the number after the records' own 0 to 2.
    EXPECT_EQ(currentTaskQueueIdForLogging(), 3);
}

// A call from the record's own task must run in place, since posting it to the serial queue and
// waiting would block the very thread that has to run it. Run in place, an exception keeps its
// type; carried across queues, the same runtime_error arrives as an ErrorPtr, as the next test
// shows.
TEST(BlockingExecution, RunsDirectlyOnItsOwnRecordAndPassesExceptionsThroughUnchanged) {
    auto queue = serialQueue();
    SharedData shared(queue, serialQueue(), serialQueue());
    bool sameThread = false;
    bool runtimeErrorArrived = false;
    runOn(shared.mainQueue, [&] {
        const auto caller = std::this_thread::get_id();
        sameThread = executeFunctionNoParams<bool>(shared.mainQueue,
                                                   [&] { return std::this_thread::get_id() == caller; });
        try {
            executeFunctionNoParams<bool>(shared.mainQueue,
                                          []() -> bool { throw std::runtime_error("own"); });
        } catch (const std::runtime_error&) {
            runtimeErrorArrived = true;
        }
    });
    EXPECT_TRUE(sameThread);
    EXPECT_TRUE(runtimeErrorArrived);
}

TEST(BlockingExecution, CarriesValuesAndErrorsBackToTheCallersThread) {
    SharedData shared(serialQueue(), serialQueue(), serialQueue());
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(executeFunctionNoParams<std::string>(
                  shared.mainQueue,
                  [&] { return std::string(std::this_thread::get_id() == caller ? "caller" : "queue"); }),
              "queue");

    // Compared by pointer below: the caller must get this very object, not an equal one made anew.
    const ErrorPtr own = createError(kErrorSyncInProgress, {});
    try {
        executeFunctionNoParams<int>(shared.mainQueue, [&]() -> int { throw own; });
        ADD_FAILURE() << "no error thrown";
    } catch (const ErrorPtr& error) {
        EXPECT_EQ(error, own);
    }
    // Anything else becomes the shared error of code 0, as does a missing work.
    for (auto work :
         {std::function<int()>([]() -> int { throw std::runtime_error("x"); }), std::function<int()>()}) {
        try {
            executeFunctionNoParams<int>(shared.mainQueue, work);
            ADD_FAILURE() << "no error thrown";
        } catch (const ErrorPtr& error) {
            EXPECT_EQ(error, predefinedError(kErrorNone));
        }
    }
    // A thrown empty error pointer must not pass for a success.
    try {
        // A null ErrorPtr reads as "no error" wherever errors are returned as values, so a thrown
        // one is replaced by a real error with code 30.
        executeFunctionNoParams<int>(shared.mainQueue, []() -> int { throw ErrorPtr(); });
        ADD_FAILURE() << "no error thrown";
    } catch (const ErrorPtr& error) {
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), 30);
    }
    bool ran = false;
    // The call returns after the task has run, which is why a plain bool captured by reference is
    // enough.
    executeTask(shared.mainQueue, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

// When the result type is itself ErrorPtr, a thrown error and a returned one reach the caller
// alike, as the return value, and null means success. Callers of such functions need no try block,
// but must look at the result.
TEST(BlockingExecution, AnErrorResultIsReturnedNotThrown) {
    SharedData shared(serialQueue(), serialQueue(), serialQueue());
    const ErrorPtr own = createError(kErrorSyncInProgress, {});
    EXPECT_EQ(executeFunctionNoParams<ErrorPtr>(shared.mainQueue, [&]() -> ErrorPtr { throw own; }), own);
    EXPECT_EQ(executeFunctionNoParams<ErrorPtr>(shared.mainQueue, [&] { return own; }), own);
    EXPECT_EQ(executeFunctionNoParams<ErrorPtr>(shared.mainQueue, [] { return ErrorPtr(); }), nullptr);
    // Something thrown that is no ErrorPtr must still come back non-null, or the failure would
    // read as success.
    EXPECT_EQ(executeFunctionNoParams<ErrorPtr>(shared.mainQueue, []() -> ErrorPtr { throw 7; }),
              predefinedError(kErrorNone));
}

// Several threads wait on one main queue at once, and each must get back the error its own task
// threw. The final comparison is of pointers, so a mixed-up or copied error would show.
TEST(BlockingExecution, ErrorObjectsKeepTheirIdentityAcrossThreads) {
    SharedData shared(serialQueue(), serialQueue(), serialQueue());
    constexpr int kCallers = 6;
    // Sized in advance, so the elements stay in place while threads use them. Thread i touches
    // index i alone, and its error is stored before it starts, so no lock is needed.
    std::vector<ErrorPtr> thrown(kCallers), caught(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        thrown[i] = createErrorWithMessage(kErrorSyncInProgress, std::to_string(i).c_str(), {});
        callers.emplace_back([&, i] {
            try {
                executeTask(shared.mainQueue, [&] { throw thrown[i]; });
            } catch (const ErrorPtr& error) {
                caught[i] = error;
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(caught, thrown);
}

// A refused task throws out of enqueue, while a dropped one vanishes without a word. In both cases
// no result will ever come, and the caller must get the shared error of code 0 instead of waiting
// on.
TEST(BlockingExecution, ATaskThatCannotRunFailsTheCallerInsteadOfBlockingIt) {
    for (auto queue : {std::shared_ptr<OrvexMox::TaskQueue>(std::make_shared<RefusingQueue>()),
                       std::shared_ptr<OrvexMox::TaskQueue>(std::make_shared<DroppingQueue>())}) {
        SharedData shared(queue);
        try {
            executeFunctionNoParams<int>(shared.mainQueue, [] { return 1; });
            ADD_FAILURE() << "no error thrown";
        } catch (const ErrorPtr& error) {
            EXPECT_EQ(error, predefinedError(kErrorNone));
        }
        // With an error result, the same failure is returned rather than thrown.
        EXPECT_EQ(executeFunctionNoParams<ErrorPtr>(shared.mainQueue, [] { return ErrorPtr(); }),
                  predefinedError(kErrorNone));
    }
}

TEST(BlockingExecution, WaitingOnAnotherRecordOfTheSameQueueRunsInPlace) {
    // Before initialisation all three records wrap one queue: a completion on the callback record
    // that calls a main-queue getter would otherwise wait for itself.
    auto shared = std::make_shared<SharedData>(serialQueue());
    auto node = std::make_shared<Node>(shared);
    std::uint32_t idInside = 99, idAfter = 99, nodeId = 99;
    runOn(shared->callbackQueue, [&] {
        idInside =
            executeFunctionNoParams<std::uint32_t>(shared->mainQueue, [] { return currentTaskQueueId; });
        nodeId = TReturnOnMainTQ(node.get(), &Node::queueId);
        idAfter = currentTaskQueueId;
    });
    // Although the work ran in place on the callback record's thread, it saw the main id 0, as it
    // would have after a post, and the thread has its callback id 1 again afterwards.
    EXPECT_EQ(idInside, kMainTaskQueueId);
    EXPECT_EQ(nodeId, kMainTaskQueueId);
    EXPECT_EQ(idAfter, kCallbackTaskQueueId);
}

// The template argument chooses the check: 1 asks the manager's checkUsable before the member
// runs, 0 skips it. The calls come from a thread outside the queues, so the members run on the
// main queue while this thread waits.
TEST(OmtqExecution, ChecksTheManagerWhenAskedAndCopiesResultsOut) {
    auto shared = std::make_shared<SharedData>(serialQueue(), serialQueue(), serialQueue());
    ManagerInternal manager(*shared);
    const ManagerInternal& constManager = manager;
    manager.half.count = 5;

    EXPECT_EQ(executeOmtqMemberFunctionNoParams<1>(shared, &constManager, &ManagerOmtq::count_), 5);
    EXPECT_EQ(executeOmtqMemberFunctionNoParams<0>(shared, &constManager, &ManagerOmtq::queueId_), 0u);
    // names_ returns a reference into the main-queue half. The caller takes a vector of its own,
    // so later changes on the main queue do not reach it.
    std::vector<std::string> names =
        executeOmtqMemberFunctionNoParams<0>(shared, &constManager, &ManagerOmtq::names_);
    EXPECT_EQ(names, manager.half.names);
    EXPECT_NE(&names, &manager.half.names);
    EXPECT_EQ(executeOmtqMemberFunctionWithParams<1>(shared, &constManager, &ManagerOmtq::joined_, "x",
                                                     std::string("y")),
              "x+y");
    // The call waits for the member although it returns nothing, so the count can be read directly
    // on the next line: 5 + 2 = 7.
    executeOmtqVoidMemberFunctionWithParams<1>(shared, &manager, &ManagerOmtq::add_, 2);
    EXPECT_EQ(manager.half.count, 7);

    const ErrorPtr own = createError(kErrorSyncInProgress, {});
    // An error that is a member's stored result comes back as a value, unlike the one fail_ throws
    // below, which is thrown again on this thread.
    manager.half.lastError = own;
    EXPECT_EQ(executeOmtqMemberFunctionNoParams<0>(shared, &constManager, &ManagerOmtq::lastError_), own);
    try {
        executeOmtqVoidMemberFunctionNoParams<1>(shared, &manager, &ManagerOmtq::fail_);
        ADD_FAILURE() << "no error thrown";
    } catch (const ErrorPtr& error) {
        EXPECT_EQ(error->code(), 35);
    }

    // Shut is tested before initialized, so a manager that is both shut and uninitialized reports
    // 16, not 14.
    struct Case {
        bool shut;
        bool initialized;
        int expected;
    } const refusals[] = {{false, false, 14}, {true, true, 16}, {true, false, 16}};
    for (const Case& c : refusals) {
        shared->shut = c.shut;
        manager.half.initialized = c.initialized;
        // count_ raises this counter on entry, so an unchanged value shows that the refusal came
        // before the member ran, not after.
        const int callsBefore = manager.half.calls;
        try {
            executeOmtqMemberFunctionNoParams<1>(shared, &constManager, &ManagerOmtq::count_);
            ADD_FAILURE() << "no error thrown";
        } catch (const ErrorPtr& error) {
            EXPECT_EQ(error, predefinedError(c.expected));
        }
        EXPECT_EQ(manager.half.calls, callsBefore);
        // Check 0 runs the member whatever the state.
        EXPECT_EQ(executeOmtqMemberFunctionNoParams<0>(shared, &constManager, &ManagerOmtq::count_), 7);
    }
}

// A representation has no check of its own, so with check 1 the shared data's shut flag decides.
// The type set before the shutdown must survive the refused call, which shows that the setter was
// not entered.
TEST(OmtqExecution, RefusesARepresentationOnceTheSharedDataIsShut) {
    auto shared = std::make_shared<SharedData>(serialQueue(), serialQueue(), serialQueue());
    RepresentationInternal representation;
    executeOmtqVoidMemberFunctionWithParams<1>(shared, &representation, &RepresentationOmtq::setType_,
                                               "text/plain");
    EXPECT_EQ(executeOmtqMemberFunctionNoParams<0>(shared, &std::as_const(representation),
                                                   &RepresentationOmtq::type_),
              "text/plain");
    shared->shut = true;
    try {
        executeOmtqVoidMemberFunctionWithParams<1>(shared, &representation, &RepresentationOmtq::setType_,
                                                   "x");
        ADD_FAILURE() << "no error thrown";
    } catch (const ErrorPtr& error) {
        EXPECT_EQ(error, predefinedError(kErrorManagerShut));
    }
    EXPECT_EQ(representation.half.type, "text/plain");
}

// This thread carries no queue id, so the calls are posted to the main queue and waited for. The
// id that queueId returns shows where the member ran.
TEST(ReturnOnMainQueue, CallsDirectlyOnTheMainQueueAndPostsFromElsewhere) {
    auto shared = std::make_shared<SharedData>(serialQueue(), serialQueue(), serialQueue());
    auto node = std::make_shared<Node>(shared);
    EXPECT_EQ(TReturnOnMainTQ(std::as_const(node).get(), &Node::queueId), kMainTaskQueueId);
    EXPECT_TRUE(TReturnOnMainTQ(node.get(), &Node::rename, "renamed"));
    EXPECT_EQ(TReturnOnMainTQ(node.get(), &Node::name), "renamed");
    // An error result comes back as the value.
    ErrorPtr error = TReturnOnMainTQ(node.get(), &Node::removeRepresentation, "r1");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), 26);
}

// A posted call has to keep its object alive until it runs, and takes a shared reference through
// _sharedSelf. A node on the stack has no owner to share with, so shared_from_this throws
// bad_weak_ptr.
TEST(ReturnOnMainQueue, AnObjectNobodyOwnsIsRefusedOffTheMainQueueAndCalledOnIt) {
    auto queue = std::make_shared<ManualQueue>();
    auto shared = std::make_shared<SharedData>(queue, serialQueue(), serialQueue());
    Node unowned(shared);
    EXPECT_THROW(TReturnOnMainTQ(&std::as_const(unowned), &Node::name), std::bad_weak_ptr);
    // The refusal comes before anything is posted, so no task is left holding a pointer to the
    // unowned node.
    EXPECT_EQ(queue->postedCount(), 0u);
    // Marks this thread as the main queue's, so the next call is made directly. It ends before the
    // caller goes on and needs no owning reference.
    MainQueueIdScope scope;
    EXPECT_EQ(TReturnOnMainTQ(&std::as_const(unowned), &Node::name), "node");
}

} // namespace
