/*
 * Drives `Initialize` and `Terminate` against the fake manager: the counting of sessions, the
 * registration of the listener, and start-ups that come late, fail, are refused or race a
 * shut-down. A start-up goes on after `Initialize` has returned, so its effects are polled with
 * `eventually`; `Terminate` waits for the shut-down, except when the host's listener calls it, so
 * the state can be read right after it. Gates in the fake fix the order of events. The session
 * count lives outside the fixture, so each test has to bring it back to zero for the next one.
 */
#include "HostLifecycle.h"
#include "HostNotifications.h"
#include "HostTestFixture.h"

#include <dovizoz/Config.h>
#include <thread>

namespace host_test {
namespace {

using namespace LumoLibManager;

class LifecycleTest : public HostTest {
protected:
    // The fake manager comes up at once: a start-up that ran out of its bound would be the machine's
    // slowness, not the SDK's. The tests of the bound itself shorten it.
    void SetUp() override {
        // The base sets the short bound, so the longer one has to be set after this call.
        HostTest::SetUp();
        detail::setHostWaitBoundForTesting(5s);
    }
    // Counts the host listener's calls.
    std::shared_ptr<LibraryChangeListener> countingListener() {
        // The listener takes its own copy of the pointer instead of `this`, so a call that comes
        // late still finds its counter.
        return std::make_shared<LibraryChangeListener>([calls = calls] { ++*calls; });
    }
    // Looks every 5 ms and tests the condition before the clock, so there is one more look after
    // the last sleep even if the bound has passed by then.
    bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 5s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Atomic because the start-up calls the listener from another thread while the test reads the
    // count.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

TEST_F(LifecycleTest, TheFirstInitializeStartsAndTheMatchingTerminateStops) {
    SetLibraryChangeListener(countingListener());
    Initialize();
    ASSERT_TRUE(eventually([&] { return manager().registeredListener() != nullptr; }));
    // The host hears once that the libraries may have changed, with no change having happened.
    ASSERT_TRUE(eventually([&] { return *calls == 1; }));
    EXPECT_EQ(manager().registeredListener(), detail::HostNotifications::instance().managerListener());

    // The count goes from 1 to 2 and back to 1, and the manager is left alone both times; only the
    // step to 0 shuts it down.
    Initialize();
    Terminate();
    EXPECT_TRUE(manager().initialized);
    EXPECT_EQ(manager().shutdowns, 0);

    Terminate();
    EXPECT_FALSE(manager().initialized) << "the last Terminate returns once the manager has shut down";
    EXPECT_EQ(manager().shutdowns, 1);
    EXPECT_EQ(manager().registeredListener(), nullptr);
    EXPECT_EQ(manager().initializations, 1);
    // Still the one call from the start-up: neither the second `Initialize` nor the shut-down
    // tells the host anything.
    EXPECT_EQ(*calls, 1);
}

// The count goes 0, -1, 0, 1, and only the step to 1 starts the SDK. Were the early `Terminate`
// ignored, the first `Initialize` would already start it.
TEST_F(LifecycleTest, ATerminateWithoutInitializeOnlyCounts) {
    Terminate();
    Initialize(); // back to zero: nothing starts
    // There is no event to wait for when nothing should happen, so an unwanted start-up is given
    // time to show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(manager().initializations, 0);
    Initialize();
    ASSERT_TRUE(eventually([&] { return manager().initialized.load(); }));
    Terminate();
    EXPECT_FALSE(manager().initialized);
}

// The order matters: the start-up must have given up before the gate opens, or it would still see
// the manager come up in time and register the listener.
TEST_F(LifecycleTest, AnInitializationLaterThanTheBoundRegistersNothing) {
    detail::setHostWaitBoundForTesting(kShortBound);
    SetLibraryChangeListener(countingListener());
    manager().initializationGate = std::make_shared<testsupport::Signal>();
    Initialize();
    ASSERT_TRUE(eventually([&] { return manager().initializations == 1; }));
    detail::HostLifecycle::instance().waitForStepsForTesting(); // the start-up has given up its wait
    manager().initializationGate->set();                        // the manager comes up after all
    ASSERT_TRUE(eventually([&] { return manager().initialized.load(); }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(manager().registeredListener(), nullptr);
    EXPECT_EQ(*calls, 0);
    // The manager is up although the start-up no longer waited for it, so the shut-down still has
    // to take it down.
    Terminate();
    EXPECT_FALSE(manager().initialized);
}

TEST_F(LifecycleTest, AFailedInitializationRegistersNothingAndTheNextStartUpTriesAgain) {
    SetLibraryChangeListener(countingListener());
    manager().initializationResult = orvexLumoLib::ValueOrError<bool>(sdkError(40));
    Initialize();
    ASSERT_TRUE(eventually([&] { return manager().initializations == 1; }));
    // Returns once the start-up's step and the shut-down have run, so the absence of a listener
    // can be checked without polling.
    Terminate();
    EXPECT_EQ(manager().registeredListener(), nullptr);
    EXPECT_EQ(manager().shutdowns, 0) << "a manager that did not come up is not shut down";

    manager().initializationResult = true;
    // The count is back at zero, so this is a first `Initialize` again and asks the manager anew;
    // the earlier failure is not remembered.
    Initialize();
    ASSERT_TRUE(eventually([&] { return *calls == 1; }));
    Terminate();
}

// If the refused call were counted, the next `Initialize` would be the second, start nothing, and
// the wait for `initialized` would fail.
TEST_F(LifecycleTest, ARefusedStartUpIsNotCounted) {
    // The application name is set for the whole process, so it is kept here and put back before
    // anything else is started.
    const std::u16string name = dovizoz::config::GetApplicationName();
    dovizoz::config::SetApplicationName(u"");
    Initialize(); // "appId is empty"; nothing leaves the function
    dovizoz::config::SetApplicationName(name);
    const auto failures = sinks.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(failures[0].properties[0].second), 2);

    Initialize(); // counted as the first again
    ASSERT_TRUE(eventually([&] { return manager().initialized.load(); }));
    Terminate();
    EXPECT_FALSE(manager().initialized);
}

// The count goes 1, 0, 1, 0 while the first start-up hangs at the gate. The second start-up is
// still queued when its session ends, so it is dropped, and one initialisation and one shut-down
// remain.
TEST_F(LifecycleTest, StartUpsAndShutDownsRacingEachOtherLeaveTheSdkStopped) {
    // Long enough that the first start-up is still waiting when the rest has been counted.
    detail::setHostWaitBoundForTesting(3s);
    SetLibraryChangeListener(countingListener());
    manager().initializationGate = std::make_shared<testsupport::Signal>();
    Initialize();
    // The first start-up must have reached the manager before its session ends; otherwise it too
    // would be cancelled before it began.
    ASSERT_TRUE(eventually([&] { return manager().initializations == 1; }));

    // Its session ends while it waits; the next session starts and ends before its start-up began.
    std::thread firstSession([] { Terminate(); });
    // Gives the thread time to count its `Terminate`, so that the next `Initialize` takes the
    // count from 0 to 1 and not from 1 to 2.
    std::this_thread::sleep_for(50ms);
    // The shut-down under way may be held up for as long as the 3 s bound, so staying below 1 s
    // shows that this call did not queue behind it.
    const auto counted = timed([] { Initialize(); });
    EXPECT_LT(counted, 1s) << "Initialize does not wait for the shut-down under way";
    std::thread secondSession([] { Terminate(); });
    std::this_thread::sleep_for(50ms);
    manager().initializationGate->set(); // the first initialisation comes in now
    firstSession.join();
    secondSession.join();

    EXPECT_EQ(manager().initializations, 1) << "a start-up cancelled before it began does nothing";
    EXPECT_EQ(manager().shutdowns, 1) << "the manager that came up late is shut down";
    EXPECT_FALSE(manager().initialized);
    EXPECT_EQ(manager().registeredListener(), nullptr);
    EXPECT_EQ(*calls, 0) << "a session that ended before its manager came up tells the host nothing";
}

TEST_F(LifecycleTest, AManagerThatIsNotUpIsNotShutDownButTheSubExecutorStops) {
    manager().initializationResult = orvexLumoLib::ValueOrError<bool>(sdkError(40));
    SetLibraryChangeListener(countingListener());
    Initialize();
    ASSERT_TRUE(eventually([&] { return manager().initializations == 1; }));
    // Fetched before `Terminate`, so that the executor looked at afterwards is the one this
    // session used.
    const auto subExecutor = detail::HostNotifications::instance().subExecutor();
    Terminate();
    EXPECT_EQ(manager().unregistrations, 0);
    EXPECT_EQ(manager().shutdowns, 0);
    ASSERT_TRUE(subExecutor);
    EXPECT_TRUE(subExecutor->IsShutdown());
    detail::HostNotifications::instance().postNotification();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(*calls, 0) << "nothing runs on a stopped sub-executor";
}

// The gate is put in only after the start-up is complete, so it holds the shut-down alone.
// `Terminate` runs on its own thread because it blocks until the gate opens.
TEST_F(LifecycleTest, TerminateReturnsOnlyOnceTheShutDownHasRunAndTheNextStartUpWaitsForIt) {
    Initialize();
    ASSERT_TRUE(eventually([&] { return manager().registeredListener() != nullptr; }));
    manager().shutdownGate = std::make_shared<testsupport::Signal>();
    std::atomic<bool> returned{false};
    std::thread session([&] {
        Terminate();
        returned = true;
    });
    // However long the shut-down takes: a host may unload the library once Terminate has returned.
    std::this_thread::sleep_for(2 * kShortBound + 200ms);
    EXPECT_FALSE(returned);
    EXPECT_EQ(manager().shutdowns, 0);

    // A start-up counted now runs once the shut-down has ended, never beside it.
    std::thread next([] { Initialize(); });
    std::this_thread::sleep_for(50ms);
    // Still 1: the new session is counted, but its start-up stands behind the held shut-down.
    EXPECT_EQ(manager().initializations, 1);
    manager().shutdownGate->set();
    session.join();
    next.join();
    EXPECT_TRUE(returned);
    ASSERT_TRUE(eventually([&] { return manager().initializations == 2; }));
    EXPECT_EQ(manager().shutdowns, 1);
    ASSERT_TRUE(eventually([&] { return manager().registeredListener() != nullptr; }));
    Terminate();
    EXPECT_EQ(manager().shutdowns, 2);
}

TEST_F(LifecycleTest, ReadersThatOutliveTheirBoundDoNotHoldBackTheShutDown) {
    Initialize();
    ASSERT_TRUE(eventually([&] { return manager().registeredListener() != nullptr; }));
    // Shortened only now, so the start-up above keeps its 5 s while each hung call below gives up
    // after 300 ms.
    detail::setHostWaitBoundForTesting(kShortBound);
    auto element = manager().addFakeLibrary("lib", "Photos")->addFakeElement("e", kElementType_Audio);
    element->nameReader = std::make_shared<BlockingReader>();
    // More hung calls than the core library's input-output executor has threads.
    std::vector<std::thread> hosts;
    for (int i = 0; i < 24; ++i) {
        hosts.emplace_back([] { EXPECT_EQ(GetElementName("lib", "e"), ""); });
    }
    // Once all are joined, the 24 callers have their empty answers while the readers behind them
    // still block on the gate.
    for (std::thread& host : hosts) {
        host.join();
    }
    // On its own thread, so that the shut-down can be observed while the readers hang; the gate is
    // opened only after that check.
    std::thread session([] { Terminate(); });
    EXPECT_TRUE(eventually([&] { return manager().shutdowns == 1; }, 2s))
        << "the shut-down starts while the readers still hang";
    element->nameReader->gate->set();
    session.join();
    EXPECT_EQ(manager().shutdowns, 1);
}

// The start-up's step calls the listener, which takes the count from 1 to 0. `returned` turns true
// only if `Terminate` comes back inside that step; the shut-down follows once the step is over.
TEST_F(LifecycleTest, ATerminateFromTheHostsListenerDoesNotWaitForItself) {
    // Waiting for the shut-down, which runs after the step that calls the listener, would never end.
    const auto returned = std::make_shared<std::atomic<bool>>(false);
    SetLibraryChangeListener(std::make_shared<LibraryChangeListener>([returned] {
        Terminate();
        *returned = true;
    }));
    Initialize();
    ASSERT_TRUE(eventually([&] { return returned->load(); }));
    ASSERT_TRUE(eventually([&] { return manager().shutdowns == 1; }));
    EXPECT_FALSE(manager().initialized);
}

// Calls `notifyListener` directly, without a session, so the listener runs on this thread and the
// counts can be compared at once.
TEST_F(LifecycleTest, TheListenerIsReplacedAndClearedAndAnEmptyOneIsNone) {
    auto& notifications = detail::HostNotifications::instance();
    SetLibraryChangeListener(countingListener());
    notifications.notifyListener();
    EXPECT_EQ(*calls, 1);

    auto other = std::make_shared<std::atomic<int>>(0);
    SetLibraryChangeListener(std::make_shared<LibraryChangeListener>([other] { ++*other; }));
    notifications.notifyListener();
    EXPECT_EQ(*calls, 1);
    EXPECT_EQ(*other, 1);

    SetLibraryChangeListener(nullptr);
    notifications.notifyListener();
    SetLibraryChangeListener(std::make_shared<LibraryChangeListener>());
    EXPECT_EQ(notifications.listener(), nullptr) << "a listener without a callable is no listener";
    notifications.notifyListener();
    SetLibraryChangeListener(countingListener());
    ResetLibraryChangeListener();
    notifications.notifyListener();
    // Three notifications went out since the last check, one each after the null, the empty and
    // the reset listener, and none reached a counter.
    EXPECT_EQ(*calls, 1);
    EXPECT_EQ(*other, 1);

    // A listener that throws is not the SDK's problem.
    SetLibraryChangeListener(
        std::make_shared<LibraryChangeListener>([] { throw std::runtime_error("host"); }));
    // Passes by returning: an exception that got out of this call would fail the test.
    notifications.notifyListener();
}

// The library notifications come with null arguments, so the bridge has to tell the host without
// looking at the library. The thirteen others must leave the count at 4.
TEST_F(LifecycleTest, TheBridgePassesOnTheLibraryNotificationsOnly) {
    SetLibraryChangeListener(countingListener());
    const auto& bridge = detail::HostNotifications::instance().managerListener();
    bridge->libraryAdded(nullptr);
    bridge->libraryRemoved(nullptr);
    bridge->libraryUpdated(nullptr);
    bridge->libraryEvent(nullptr);
    EXPECT_EQ(*calls, 4);
    bridge->elementAdded(nullptr);
    bridge->elementRemoved(nullptr);
    bridge->elementUpdated(nullptr);
    bridge->groupAdded(nullptr);
    bridge->groupRemoved(nullptr);
    bridge->groupUpdated(nullptr);
    bridge->elementsInGroupUpdated(nullptr, nullptr);
    bridge->syncStarted();
    bridge->syncError("", nullptr);
    bridge->syncFinished();
    bridge->syncProgress("", 1);
    bridge->syncInitiated();
    bridge->syncCompleted(nullptr, {}, {});
    EXPECT_EQ(*calls, 4);
}

} // namespace
} // namespace host_test
