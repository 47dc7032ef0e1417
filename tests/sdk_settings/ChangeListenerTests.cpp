/*
 * Checks how change events travel from the listener set to the listeners. Posting an event puts
 * jobs on the callback queue, and a listener is called only when such a job runs: one job per
 * listener for tree changes, one job for the whole set for sync notifications, or one job for a
 * single chosen listener. The fixture uses a queue that waits for runAll, so a test can look at
 * the state before and after delivery. Both listeners write to one log, whose order shows who
 * heard what and when.
 */
#include "SettingsTestSupport.h"
#include "manager/ChangeListenerDelivery.h"

#include <OrvexMox/Error.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>
#include <stdexcept>

using namespace _orvexLumoLib;
using orvexLumoLib::ChangeListener;
using settingstest::TemporaryFolderScope;
using testsupport::ManualQueue;

namespace {

using Calls = std::vector<std::pair<int, std::string>>;

// Records every call as (its own number, operation) into a log shared by the listeners of a test.
class RecordingListener : public ChangeListener {
public:
    // The log is shared, not owned by one listener, so calls to different listeners end up in a
    // single sequence that can be compared as a whole.
    RecordingListener(int ownNumber, std::shared_ptr<Calls> log)
        : number(ownNumber)
        , calls(std::move(log)) {}

    void libraryAdded(const std::shared_ptr<orvexLumoLib::Library>&) override { record("libraryAdded"); }
    void libraryRemoved(const std::shared_ptr<orvexLumoLib::Library>&) override { record("libraryRemoved"); }
    void libraryUpdated(const std::shared_ptr<orvexLumoLib::Library>&) override { record("libraryUpdated"); }
    void libraryEvent(const std::shared_ptr<orvexLumoLib::Library>&) override { record("libraryEvent"); }
    void elementAdded(const std::shared_ptr<orvexLumoLib::Element>&) override { record("elementAdded"); }
    void elementRemoved(const std::shared_ptr<orvexLumoLib::Element>&) override { record("elementRemoved"); }
    void elementUpdated(const std::shared_ptr<orvexLumoLib::Element>&) override { record("elementUpdated"); }
    void groupAdded(const std::shared_ptr<const orvexLumoLib::Group>&) override { record("groupAdded"); }
    void groupRemoved(const std::shared_ptr<const orvexLumoLib::Group>&) override { record("groupRemoved"); }
    void groupUpdated(const std::shared_ptr<const orvexLumoLib::Group>&) override { record("groupUpdated"); }
    void syncStarted() override { record("syncStarted"); }
    // The library id goes into the entry, so the log also proves that this argument arrived; the
    // error itself is not recorded.
    void syncError(const char* libraryId, const std::shared_ptr<OrvexMox::Error>&) override {
        record(std::string("syncError ") + libraryId);
    }
    void syncFinished() override { record("syncFinished"); }
    void syncProgress(const char*, uint64_t) override { record("syncProgress"); }
    void syncInitiated() override { record("syncInitiated"); }
    void syncCompleted(const std::shared_ptr<OrvexMox::Error>&,
                       const std::vector<std::shared_ptr<orvexLumoLib::Library>>&,
                       const UnknownLibraryErrors&) override {
        // Recorded before the throw, so that the call which fails still shows up in the log.
        record("syncCompleted");
        if (throwOnSyncCompleted) {
            throw std::runtime_error("listener fault");
        }
    }

    // Not constant, because SetUp exchanges the numbers of the two listeners when their addresses
    // are in the other order.
    int number;
    bool throwOnSyncCompleted = false;

private:
    void record(std::string operation) { calls->emplace_back(number, std::move(operation)); }
    std::shared_ptr<Calls> calls;
};

// The sync-completed calls of one listener, as the manager makes them.
void syncCompletedCalls(ChangeListener& listener) {
    // A listener that throws here gets neither of the two calls below, and that is what the test
    // with the listener fault relies on.
    listener.syncCompleted({}, {}, {});
    listener.syncError("lib-1", createError(kErrorStorageQuotaExceeded, {}));
    listener.syncFinished();
}

class ChangeListeners : public ::testing::Test {
protected:
    void SetUp() override {
        callback = std::make_shared<ManualQueue>();
        shared =
            std::make_shared<SharedData>(std::make_shared<ManualQueue>(), std::make_shared<ManualQueue>(),
                                         callback, settingstest::hostSettings());
        // Two listeners, numbered in the set's order (by address).
        first = std::make_shared<RecordingListener>(1, calls);
        second = std::make_shared<RecordingListener>(2, calls);
        // The heap gives no promise about the order of the two addresses. If the object numbered 2
        // lies lower, the pointers are swapped so that it becomes first, and then the numbers, so
        // that first is again number 1.
        if (second < first) {
            std::swap(first, second);
            std::swap(first->number, second->number);
        }
        // Inserted in the wrong order on purpose, so that finding first at the front proves
        // sorting and not the order of insertion.
        insertChangeListener(shared->listeners, second);
        insertChangeListener(shared->listeners, first);
    }

    // Declared ahead of shared: members are built in this order and destroyed in reverse, so the
    // scope is there before SharedData is made and outlives the fixture's hold on it.
    TemporaryFolderScope temporary;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<ManualQueue> callback;
    std::shared_ptr<SharedData> shared;
    std::shared_ptr<RecordingListener> first;
    std::shared_ptr<RecordingListener> second;
};

int32_t codeOf(const std::function<void()>& call) {
    try {
        call();
        // Stands for a call that returned without throwing.
        return -1;
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error->code();
    }
}

} // namespace

TEST_F(ChangeListeners, TheSetHoldsEachListenerOnceInAddressOrder) {
    EXPECT_EQ(codeOf([&] { insertChangeListener(shared->listeners, first); }),
              kErrorListenerAlreadyRegistered);
    EXPECT_EQ(codeOf([&] { insertChangeListener(shared->listeners, nullptr); }), kErrorInvalidArgument);
    ASSERT_EQ(shared->listeners.size(), 2u);
    EXPECT_EQ(*shared->listeners.begin(), first);

    // A null library is enough, since RecordingListener logs the operation and never touches the
    // object.
    postToEachListener(*shared, [](ChangeListener& listener) { listener.libraryAdded(nullptr); });
    callback->runAll();
    EXPECT_EQ(*calls, (Calls{{1, "libraryAdded"}, {2, "libraryAdded"}}));

    // Never inserted, so erasing it has to fail even though the set is not empty.
    const auto stranger = std::make_shared<RecordingListener>(3, calls);
    EXPECT_EQ(codeOf([&] { eraseChangeListener(shared->listeners, stranger); }), kErrorListenerNotRegistered);
    EXPECT_EQ(codeOf([&] { eraseChangeListener(shared->listeners, first); }), -1);
    // The same call succeeded just before; the second one fails because the listener is already
    // gone.
    EXPECT_EQ(codeOf([&] { eraseChangeListener(shared->listeners, first); }), kErrorListenerNotRegistered);
    EXPECT_EQ(shared->listeners.size(), 1u);
}

TEST_F(ChangeListeners, TreeChangesReachEachListenerThroughAJobOfItsOwn) {
    postToEachListener(*shared, [](ChangeListener& listener) { listener.elementAdded(nullptr); });
    EXPECT_EQ(callback->pending(), 2u);
    // Nothing is called on the thread that made the change.
    EXPECT_TRUE(calls->empty());
    EXPECT_EQ(callback->runAll(), 2u);
    EXPECT_EQ(*calls, (Calls{{1, "elementAdded"}, {2, "elementAdded"}}));
}

TEST_F(ChangeListeners, SyncNotificationsReachAllListenersThroughOneJob) {
    first->throwOnSyncCompleted = true;
    postToAllListeners(*shared, syncCompletedCalls);
    EXPECT_EQ(callback->pending(), 1u);
    // The fault has to be caught inside the job, between the two listeners. If it escaped, second
    // would miss all three of its calls.
    EXPECT_EQ(callback->runAll(), 1u);
    // The first listener's fault ends its own calls; the second still hears the whole sync.
    EXPECT_EQ(
        *calls,
        (Calls{{1, "syncCompleted"}, {2, "syncCompleted"}, {2, "syncError lib-1"}, {2, "syncFinished"}}));

    calls->clear();
    first->throwOnSyncCompleted = false;
    postToAllListeners(*shared, syncCompletedCalls);
    callback->runAll();
    // One listener hears its whole sequence before the next one starts; the calls are not
    // interleaved step by step.
    EXPECT_EQ(*calls, (Calls{{1, "syncCompleted"},
                             {1, "syncError lib-1"},
                             {1, "syncFinished"},
                             {2, "syncCompleted"},
                             {2, "syncError lib-1"},
                             {2, "syncFinished"}}));
}

TEST_F(ChangeListeners, OneListenerCanBeToldAlone) {
    // Although both listeners are registered, only the one passed in is called, and its two calls
    // share one job in the order written.
    postToListener(*shared, second, [](ChangeListener& listener) {
        listener.syncStarted();
        listener.syncInitiated();
    });
    EXPECT_EQ(callback->runAll(), 1u);
    EXPECT_EQ(*calls, (Calls{{2, "syncStarted"}, {2, "syncInitiated"}}));
}

TEST_F(ChangeListeners, AJobCallsTheListenersItHoldsWhateverTheSetBecomes) {
    postToEachListener(*shared, [](ChangeListener& listener) { listener.groupAdded(nullptr); });
    postToAllListeners(*shared, [](ChangeListener& listener) { listener.syncStarted(); });
    // Joins after the posts but before the queue runs. Number 3 is absent from the log because a
    // job takes its listeners when it is posted, not when it runs.
    const auto late = std::make_shared<RecordingListener>(3, calls);
    insertChangeListener(shared->listeners, late);
    // The shut-down empties the set: posted jobs still run, later events reach nobody.
    EXPECT_FALSE(shared->setShut(true));
    EXPECT_TRUE(shared->shut);
    EXPECT_TRUE(shared->listeners.empty());
    // The set is empty by now, so these two posts have nobody to call, and neither groupRemoved
    // nor syncFinished appears in the log.
    postToEachListener(*shared, [](ChangeListener& listener) { listener.groupRemoved(nullptr); });
    postToAllListeners(*shared, [](ChangeListener& listener) { listener.syncFinished(); });
    callback->runAll();
    EXPECT_EQ(*calls, (Calls{{1, "groupAdded"}, {2, "groupAdded"}, {1, "syncStarted"}, {2, "syncStarted"}}));
}

TEST_F(ChangeListeners, AListenerNeedNotOverrideTheElementsInGroupEvent) {
    // RecordingListener overrides the other events but not this one, so the base class answers.
    // Both jobs run and the log stays empty.
    postToEachListener(*shared,
                       [](ChangeListener& listener) { listener.elementsInGroupUpdated(nullptr, nullptr); });
    EXPECT_EQ(callback->runAll(), 2u);
    EXPECT_TRUE(calls->empty());
}
