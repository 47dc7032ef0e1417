// The manager end to end: initialised with the real messaging facade and resolver, it launches the
// stand-in library process (or finds one running), connects to its service and sends its requests;
// when the process dies, what waits fails with the SDK's codes and the manager connects to the process
// that takes its place.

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

namespace {

using namespace std::chrono_literals;
using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;
using State = processBackend::eBackEndState;
namespace corvid = orvex::corvid::api5;
namespace fs = std::filesystem;

using LibrariesResult = ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>;
using LibraryResult = ValueOrError<BackEndLibraryInfo>;

template <class T>
int32_t codeOf(const ValueOrError<T>& result) {
    return result.isValid() ? 0 : result.error()->code();
}

// Waits for a future the manager fulfils, up to a bound no answer of a working manager comes near.
template <class T>
ValueOrError<T> await(std::future<ValueOrError<T>> future, std::chrono::milliseconds bound = 30s) {
    if (future.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within " << bound.count() << " ms";
        return ValueOrError<T>(predefinedError(kErrorNone));
    }
    return future.get();
}

class ManagerEndToEnd : public ::testing::Test {
protected:
    // The resolver's launch wait and the span of its queries, short enough for a test.
    static constexpr int64_t kLaunchTimeoutMs = 8000;
    static constexpr int64_t kQueryTimeoutMs = 2000;

    void TearDown() override {
        if (manager) {
            manager->shutdown();
            const std::weak_ptr<ManagerInternal> released = manager;
            manager.reset();
            standins_test::eventually([&] { return released.expired(); });
        }
        if (dispatcher) {
            dispatcher->RemoveListener(&heard);
            corvid::ICorvidMessageDispatcher::ReleaseInstance();
        }
        for (const uint64_t process : libraryProcessesHeard()) {
            standins_test::killProcess(process);
        }
    }

    // The end point "LIBS" launches the stand-in on this test's data folder.
    void registerLibraryProcess(const std::vector<std::string>& extraArguments = {}) {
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
        dispatcher->AddListener(&heard);
    }

    ManagerImpl& impl() { return *static_cast<ManagerImpl*>(manager->omtq(0)); }

    template <class Work>
    auto onMain(Work work) {
        return executeFunctionNoParams<decltype(work())>(manager->sharedData->mainQueue, work);
    }

    State backEndState() {
        return onMain([&] { return impl().backEndStateIndex(); });
    }

    // Runs a back-end operation of the manager on its main queue; its answer, when it comes.
    template <class Result, class Call>
    std::future<Result> askBackEnd(Call call) {
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        executeTask(manager->sharedData->mainQueue,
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

    std::set<uint64_t> libraryProcessesHeard() const {
        std::set<uint64_t> processes;
        for (const standins_test::Received& received : heard.all()) {
            if (received.sourceName == "LIBS") {
                processes.insert(received.sourceProcessId);
            }
        }
        return processes;
    }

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
    lumo::test::TempFolder data;
    std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc =
        orvexLumoLib::createInterProcessCommunicationAndControl();
    std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings =
        SharedStorageConfigurationSettings::create("lumo-end-to-end", ipcc, {}, true, false, nullptr, 3,
                                                   kLaunchTimeoutMs, kQueryTimeoutMs);
    std::shared_ptr<OrvexMox::TaskQueue> mainQueue =
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue =
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<OrvexMox::TaskQueue> callbackQueue =
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<ManagerInternal> manager = ManagerInternal::create();
    corvid::ICorvidMessageDispatcher* dispatcher = nullptr;
    standins_test::RecordingListener heard;
};

TEST_F(ManagerEndToEnd, LaunchesTheLibraryProcessConnectsAndFetchesTheLibraries) {
    registerLibraryProcess();
    initialize();
    EXPECT_EQ(backEndState(), State::kInitializedButNotConnected);
    EXPECT_FALSE(ipcc->isEndpointRunning("LIBS")) << "initialising connects to nothing";

    const LibrariesResult first = await(fetchLibraries());
    ASSERT_TRUE(first.isValid()) << codeOf(first);
    EXPECT_EQ(backEndState(), State::kConnected);
    EXPECT_EQ(manager->sharedData->apiMaxVersion, 15);

    const LibraryResult added = await(addLibrary("End To End"));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    EXPECT_EQ(added.value().name(), "End To End");
    const LibrariesResult listed = await(fetchLibraries());
    EXPECT_TRUE(containsLibrary(listed, added.value().id()));
    const LibraryResult fetched = await(fetchLibrary(added.value().id()));
    ASSERT_TRUE(fetched.isValid()) << codeOf(fetched);
    EXPECT_EQ(fetched.value().name(), "End To End");
    // The service refuses an id it does not know, and the manager says so.
    EXPECT_EQ(codeOf(await(fetchLibrary("no-such-library"))), 23);
    EXPECT_EQ(libraryProcessesHeard().size(), 1u);
}

TEST_F(ManagerEndToEnd, AKilledProcessFailsWhatWaitsAndTheManagerConnectsToTheNextOne) {
    // Running before the manager asks: it is found, not launched.
    auto process = std::make_unique<lumo::test::LibraryProcess>(
        data.path(), std::vector<std::string>{"--fault-mode"}, true);
    process->waitUntilReady();
    registerLibraryProcess();
    initialize();
    const LibraryResult added = await(addLibrary("Survivor"));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    EXPECT_EQ(backEndState(), State::kConnected);

    // A request the service holds while the process dies.
    lumo::test::HttpClient http = process->client();
    ASSERT_EQ(http.send("POST", "/_test/faults",
                        R"({"method":"GET","path":"/libraries/held","action":"withhold","holdMs":60000})")
                  .status,
              200);
    auto held = fetchLibrary("held");
    std::this_thread::sleep_for(300ms);
    const auto killedAt = std::chrono::steady_clock::now();
    process->kill();
    const LibraryResult failed = await(std::move(held), 10s);
    EXPECT_EQ(codeOf(failed), 21);
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 10s);
    // A request sent to the dead process fails at once with the same code.
    EXPECT_EQ(codeOf(await(fetchLibrary(added.value().id()), 10s)), 21);
    EXPECT_EQ(backEndState(), State::kConnected);

    // Its successor announces itself; the manager takes its address and token and carries on.
    process = std::make_unique<lumo::test::LibraryProcess>(data.path(), std::vector<std::string>{}, true);
    process->waitUntilReady();
    LibraryResult again(predefinedError(kErrorNone));
    EXPECT_TRUE(standins_test::eventually([&] {
        again = await(fetchLibrary(added.value().id()), 10s);
        return again.isValid();
    }));
    ASSERT_TRUE(again.isValid()) << codeOf(again);
    EXPECT_EQ(again.value().name(), "Survivor") << "nothing the service kept was lost";
    EXPECT_EQ(backEndState(), State::kConnected);
}

// A service that is still starting answers 503: the list is asked for again until it comes.
TEST_F(ManagerEndToEnd, TheListIsAskedForAgainWhileTheServiceStarts) {
    registerLibraryProcess({"--startup-delay-ms", "1500"});
    initialize();
    const LibrariesResult listed = await(fetchLibraries());
    EXPECT_TRUE(listed.isValid()) << codeOf(listed);
}

// Shutting down never waits for the list's next try: the caller hears 16 at once.
TEST_F(ManagerEndToEnd, ShutdownDoesNotWaitForARetryOfTheList) {
    registerLibraryProcess({"--startup-delay-ms", "20000"});
    initialize();
    auto waiting = fetchLibraries();
    EXPECT_TRUE(standins_test::eventually([&] { return backEndState() == State::kConnected; }));
    std::this_thread::sleep_for(300ms);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->shutdown(), nullptr);
    EXPECT_EQ(codeOf(await(std::move(waiting), 5s)), 16);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

} // namespace
