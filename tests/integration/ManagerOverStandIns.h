/*
 * Runs a real manager against a library process in another program and turns its callbacks into
 * futures a test can wait for. A test first writes the registry with `registerLibraryProcess()`,
 * then calls `initialize()`, and only then sends requests, since it is a request and not the
 * start-up that makes the manager connect. Requests hop onto the manager's main queue, and
 * `await()` puts a time bound on their answers. Meanwhile a listener records the messages of the
 * library processes, from which `TearDown()` learns what to kill once the manager is shut down.
 */
#pragma once

// A manager made as the process-wide one is, over the real messaging facade and resolver, the broker
// and the stand-in library process, in a messaging home of its own.

#include "LibraryProcessHarness.h"
#include "ipc/LibraryProcessMessages.h"
#include "manager/ManagerImpl.h"
#include "manager/SharedData.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/TaskQueue.h>
#include <TestSupport.h>
#include <corvid/CorvidMessage.h>
#include <future>
#include <gtest/gtest.h>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <set>

namespace integration_test {

using namespace std::chrono_literals;
using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;
using State = processBackend::eBackEndState;
namespace corvid = orvex::corvid::api5;
namespace fs = std::filesystem;

using LibrariesResult = ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>;
using LibraryResult = ValueOrError<BackEndLibraryInfo>;

// Reads `error()` only from an invalid result; 0 stands for success, so tests can compare one
// number either way.
template <class T>
int32_t codeOf(const ValueOrError<T>& result) {
    return result.isValid() ? 0 : result.error()->code();
}

// Waits for a future the manager fulfils, up to a bound no answer of a working manager comes near.
template <class T>
ValueOrError<T> await(std::future<ValueOrError<T>> future, std::chrono::milliseconds bound = 30s) {
    // The future is taken by value because `get()` can be called only once; a caller with a named
    // future has to move it in.
    if (future.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within " << bound.count() << " ms";
        // The failure is already recorded; this value only lets the test run on to its own checks.
        return ValueOrError<T>(predefinedError(kErrorNone));
    }
    return future.get();
}

class ManagerOverStandIns : public ::testing::Test {
protected:
    // The resolver's launch wait and the span of its queries, short enough for a test.
    static constexpr int64_t kLaunchTimeoutMs = 8000;
    static constexpr int64_t kQueryTimeoutMs = 2000;

    // The order matters. The manager is shut down before the processes are killed, because a
    // running manager has a dead library process launched again. Either pointer may be null here:
    // a test can give up `manager`, and `dispatcher` stays null if `initialize()` did not get that
    // far.
    void TearDown() override {
        if (manager) {
            manager->shutdown();
            // Other owners, such as work still queued, may outlive this reference, so the wait
            // gives them time to let go before the fixture's members are destroyed.
            const std::weak_ptr<ManagerInternal> released = manager;
            manager.reset();
            standins_test::eventually([&] { return released.expired(); });
        }
        if (dispatcher) {
            // The dispatcher holds the address of `heard`, so the listener must be removed before
            // that member is destroyed.
            dispatcher->RemoveListener(&heard);
            corvid::ICorvidMessageDispatcher::ReleaseInstance();
        }
        for (const uint64_t process : libraryProcessesHeard()) {
            standins_test::killProcess(process);
        }
    }

    // The end point "LIBS" launches the stand-in on this test's data folder.
    void registerLibraryProcess(const std::vector<std::string>& extraArguments = {}) {
        // Each extra argument becomes a JSON string of its own, so an option and its value are two
        // elements: {"--startup-delay-ms", "1500"} adds `, "--startup-delay-ms", "1500"` after the
        // poll timeout.
        std::string arguments = "\"--data\", " + standins_test::jsonString(data.path().string()) +
                                ", \"--poll-timeout-ms\", \"2000\"";
        for (const std::string& argument : extraArguments) {
            arguments += ", " + standins_test::jsonString(argument);
        }
        home.writeRegistry(
            "{\"LIBS\": {\"program\": " +
            standins_test::jsonString(standins_test::helperProgram("LumoLibraryProcess").string()) +
            ", \"arguments\": [" + arguments + "]}}");
    }

    void initialize() {
        auto result = await(manager->initialize("Lumo End To End", "1.0", settings, mainQueue,
                                                backgroundQueue, callbackQueue, false, {}));
        ASSERT_TRUE(result.isValid()) << codeOf(result);
        // A listener of this process's own tells which processes answer the resolver.
        ASSERT_EQ(corvid::ICorvidMessageDispatcher::GetInstance(&dispatcher), corvid::kCorvidMessageNoError);
        // Added before the test's first request, so that the answers this request brings from the
        // library process are heard and its id can be found later.
        dispatcher->AddListener(&heard);
    }

    // The cast has no run-time check, so `manager` must really be a `ManagerImpl`. The helpers
    // below use the reference on the main queue.
    ManagerImpl& impl() { return *static_cast<ManagerImpl*>(manager->omtq(0)); }

    // Hands back what `work` returns, so the caller waits for the main queue to reach it. The
    // queue comes from the manager's shared data, not from the fixture's member, which a test may
    // have replaced.
    template <class Work>
    auto onMain(Work work) {
        return executeFunctionNoParams<decltype(work())>(manager->currentSharedData()->mainQueue, work);
    }

    State backEndState() {
        return onMain([&] { return impl().backEndStateIndex(); });
    }

    // Runs a back-end operation of the manager on its main queue; its answer, when it comes.
    template <class Result, class Call>
    std::future<Result> askBackEnd(Call call) {
        // Shared because the completion outlives this call and may be copied, while a
        // `std::promise` can only be moved. It must be called at most once, as a second
        // `set_value` throws.
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        // The outer lambda refers to locals of this frame, so it relies on `executeTask` having
        // run it by the time it returns. The inner one keeps its own copy of the promise pointer,
        // since the answer may come later.
        executeTask(manager->currentSharedData()->mainQueue,
                    [&] { call(impl(), [promise](Result result) { promise->set_value(result); }); });
        return future;
    }

    std::future<LibrariesResult> fetchLibraries() {
        return askBackEnd<LibrariesResult>(
            [](ManagerImpl& backEnd, auto completion) { backEnd.fetchLibrariesFromBackEnd(completion); });
    }

    std::future<LibraryResult> fetchLibrary(const std::string& id) {
        return askBackEnd<LibraryResult>(
            [&](ManagerImpl& backEnd, auto completion) { backEnd.fetchLibraryFromBackEnd(id, completion); });
    }

    std::future<LibraryResult> addLibrary(const std::string& name) {
        return askBackEnd<LibraryResult>([&](ManagerImpl& backEnd, auto completion) {
            backEnd.addLibraryToBackEnd(name, "", completion);
        });
    }

    // A set, so many messages from one process count once: after a kill and a new launch its size
    // is 2. A process that sent nothing while the listener was on is not in it.
    std::set<uint64_t> libraryProcessesHeard() const {
        std::set<uint64_t> processes;
        for (const standins_test::Received& received : heard.all()) {
            if (received.sourceName == "LIBS") {
                processes.insert(received.sourceProcessId);
            }
        }
        return processes;
    }

    // A failed result counts as not holding the library; the check must come before `value()` is
    // dereferenced.
    static bool containsLibrary(const LibrariesResult& result, const std::string& id) {
        if (!result.isValid()) {
            return false;
        }
        for (const BackEndLibraryInfo& library : *result.value()) {
            if (library.id() == id) {
                return true;
            }
        }
        return false;
    }

    standins_test::ScopedMessagingHome home; // first: the environment is set before any thread starts
    // Declared ahead of the manager, its queues and `ipcc`, so the folder is destroyed after them.
    lumo::test::TempFolder data;
    std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc =
        orvexLumoLib::createInterProcessCommunicationAndControl();
    std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings =
        SharedStorageConfigurationSettings::create("lumo-end-to-end", ipcc, {}, true, false, nullptr, 3,
                                                   kLaunchTimeoutMs, kQueryTimeoutMs);
    // `initialize()` hands these three queues to the manager, so a test that wants others must
    // replace them before the start-up.
    std::shared_ptr<OrvexMox::TaskQueue> mainQueue =
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue =
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<OrvexMox::TaskQueue> callbackQueue =
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<ManagerInternal> manager = ManagerInternal::create();
    corvid::ICorvidMessageDispatcher* dispatcher = nullptr;
    // Declared last and so destroyed first, which is why `TearDown()` has to take it off the
    // dispatcher.
    standins_test::RecordingListener heard;
};

} // namespace integration_test
