// The manager's start-ups and shut-downs over the stand-ins: a start-up that meets another one under way,
// what a shut-down leaves for the next start-up, a retry of the library list against a shut-down, and
// restarts while other threads query the manager.

#include "FaultsOverStandIns.h"
#include "representation/RepresentationImpl.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace integration_test;
using Lifecycle = FaultsOverStandIns;

std::shared_ptr<OrvexMox::TaskQueue> serialQueue() {
    return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
}

// Holds a queue's thread with a job that waits until it is released, or until the object goes.
class HeldQueue {
public:
    explicit HeldQueue(OrvexMox::TaskQueue& queue) {
        queue.enqueue([opened = opened_] { opened.wait_for(30s); });
    }
    ~HeldQueue() { release(); }
    HeldQueue(const HeldQueue&) = delete;
    HeldQueue& operator=(const HeldQueue&) = delete;
    void release() {
        std::call_once(released_, [this] { open_.set_value(); });
    }

private:
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
    std::once_flag released_;
};

// The log lines of requests that met a fault of `action`.
size_t faultsMet(const fs::path& log, const std::string& action, const std::string& method,
                 const std::string& path) {
    const std::string line = "fault " + action + ": " + method + " " + path + "\n";
    const std::string text = lumo::test::readFile(log);
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
        ++count;
    }
    return count;
}

TEST_F(Lifecycle, AStartUpThatMeetsAnotherUnderWayIsRefusedAndChangesNothing) {
    // Running before the manager asks: with one background thread, a launch would wait out its bound.
    lumo::test::LibraryProcess process(data.path(), {}, true);
    process.waitUntilReady();
    registerLibraryProcess();
    // The first start-up's work on the background queue waits until the test lets it go.
    backgroundQueue = serialQueue();
    HeldQueue held(*backgroundQueue);
    auto first = manager->initialize("Lumo End To End", "1.0", settings, mainQueue, backgroundQueue,
                                     callbackQueue, false, {});
    const std::shared_ptr<SharedData> started = manager->currentSharedData();
    ASSERT_FALSE(manager->isInitialized());

    std::promise<ValueOrError<bool>> completed;
    auto second =
        manager->initialize("Second", "2.0", settings, serialQueue(), serialQueue(), serialQueue(), false,
                            [&completed](const ValueOrError<bool>& result) { completed.set_value(result); });
    EXPECT_EQ(codeOf(await(std::move(second), 5s)), kErrorManagerAlreadyInitialized);
    EXPECT_EQ(codeOf(await(completed.get_future(), 5s)), kErrorManagerAlreadyInitialized);
    EXPECT_EQ(manager->currentSharedData().get(), started.get()) << "the running start-up keeps its queues";

    held.release();
    const ValueOrError<bool> result = await(std::move(first));
    ASSERT_TRUE(result.isValid()) << codeOf(result);
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_EQ(manager->currentSharedData().get(), started.get());
    // The one start-up runs on: its queues serve the requests.
    const LibrariesResult listed = await(fetchLibraries());
    EXPECT_TRUE(listed.isValid()) << codeOf(listed);
}

TEST_F(Lifecycle, ASyncUnderWayEndsWithTheShutdown) {
    registerFaultyLibraryProcess();
    initialize();
    ASSERT_TRUE(await(fetchLibraries()).isValid());
    // The stand-in has nothing to sync: it is told to report a sync under way until told otherwise.
    addFault(R"({"method":"POST","path":"/notifications/libraries/sync","action":"status","status":200,)"
             R"("body":{"state":"syncing","timestamp":1},"count":0})");
    ASSERT_TRUE(standins_test::eventually([&] { return manager->isSyncInProgress(); }));
    const ErrorPtr refused = manager->sync();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->code(), kErrorSyncInProgress);

    EXPECT_EQ(manager->shutdown(), nullptr);
    EXPECT_FALSE(manager->isSyncInProgress());
    const ValueOrError<bool> again = await(manager->initialize(
        "Lumo End To End", "1.0", settings, serialQueue(), serialQueue(), serialQueue(), false, {}));
    ASSERT_TRUE(again.isValid()) << codeOf(again);
    EXPECT_FALSE(manager->isSyncInProgress());
    EXPECT_EQ(manager->sync(), nullptr);
    EXPECT_EQ(manager->lastSyncError(), nullptr);
    EXPECT_TRUE(manager->librariesWithSyncErrors().empty());
}

TEST_F(Lifecycle, ARetryOfTheLibraryListSendsNothingOnceAShutdownHasBeenAskedFor) {
    const ShortListRetries shortRetries;
    // Long enough for the test to hold the main queue before the first retry's wait ends.
    setListRetryDelayUnit(300ms);
    registerFaultyLibraryProcess();
    initialize();
    ASSERT_TRUE(await(fetchLibraries()).isValid());
    addFault(R"({"method":"GET","path":"/libraries","action":"status","status":503,"count":0})");
    auto waiting = fetchLibraries();
    ASSERT_TRUE(faultMet("status", "GET", "/libraries"));

    // The shut-down is asked for while the main queue is busy; the retry's wait ends meanwhile.
    std::optional<HeldQueue> held(std::in_place, *mainQueue);
    std::promise<ErrorPtr> shutDown;
    std::thread shutter([&] { shutDown.set_value(manager->shutdown()); });
    std::this_thread::sleep_for(listRetryDelayUnit() * 4);
    held.reset();
    auto shutDownResult = shutDown.get_future();
    ASSERT_EQ(shutDownResult.wait_for(10s), std::future_status::ready);
    shutter.join();
    EXPECT_EQ(shutDownResult.get(), nullptr);

    EXPECT_EQ(codeOf(await(std::move(waiting), 5s)), kErrorManagerShut);
    std::this_thread::sleep_for(listRetryDelayUnit() * 3);
    EXPECT_EQ(faultsMet(logFile(), "status", "GET", "/libraries"), 1u)
        << "no attempt is sent after the shut-down was asked for";
}

// The manager here is the process-wide one, whose shared data the representation factories read.
TEST_F(Lifecycle, RestartsWhileOtherThreadsQueryTheManager) {
    registerFaultyLibraryProcess();
    std::shared_ptr<ManagerInternal> own = std::exchange(manager, ManagerInternal::sharedInstance());
    own.reset();
    if (manager->isInitialized()) {
        manager->shutdown();
    }

    const std::shared_ptr<ManagerInternal> processWide = manager;
    std::atomic<bool> stop{false};
    std::atomic<int> listed{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> queries;
    // Stops and joins the queries however the test ends.
    const std::shared_ptr<void> joined(nullptr, [&](void*) {
        stop = true;
        for (std::thread& query : queries) {
            query.join();
        }
    });
    for (int i = 0; i < 2; ++i) {
        queries.emplace_back([&, processWide] {
            while (!stop) {
                const auto result = await(processWide->libraries({}, {}), 20s);
                if (result.isValid()) {
                    ++listed;
                } else if (const int32_t code = codeOf(result);
                           code != kErrorManagerNotInitialized && code != kErrorManagerShut) {
                    ADD_FAILURE() << "the list failed with " << code;
                    ++unexpected;
                }
                processWide->isInitialized();
            }
        });
    }
    queries.emplace_back([&, processWide] {
        while (!stop) {
            std::shared_ptr<OrvexMox::Error> error;
            const auto made = RepresentationImpl::createFromUrl("image/png", "https://example.com/a.png",
                                                                true, 1, 1, &error);
            EXPECT_NE(made, nullptr) << (error ? error->code() : 0);
            std::this_thread::sleep_for(1ms);
        }
    });

    for (int restart = 0; restart < 3; ++restart) {
        mainQueue = serialQueue();
        backgroundQueue = OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal);
        callbackQueue = serialQueue();
        const ValueOrError<bool> started = await(manager->initialize(
            "Lumo End To End", "1.0", settings, mainQueue, backgroundQueue, callbackQueue, false, {}));
        ASSERT_TRUE(started.isValid()) << codeOf(started);
        if (!dispatcher) {
            // Tells which library process answered, to end it with the test.
            ASSERT_EQ(corvid::ICorvidMessageDispatcher::GetInstance(&dispatcher),
                      corvid::kCorvidMessageNoError);
            dispatcher->AddListener(&heard);
        }
        const int before = listed;
        EXPECT_TRUE(standins_test::eventually([&] { return listed > before; })) << "restart " << restart;
        EXPECT_EQ(manager->shutdown(), nullptr);
    }
    EXPECT_EQ(unexpected, 0);
    // The process-wide manager is left shut down, not released.
    manager.reset();
}

} // namespace
