/*
 * Covers the state that the parts of a manager share: three task queues with fixed ids, a logger,
 * the runtime switches and a pair of HTTP sessions. Each test installs a temporary folder first,
 * because construction with settings looks there for the switches file and one left on the machine
 * must not interfere. Most then build the object on queues that are run by hand. A session or an
 * error goes in through setHttpSession and comes out through two accessors, which may be called
 * from other threads meanwhile.
 */
#include "../support/FakeHTTPSession.h"
#include "SettingsTestSupport.h"
#include "manager/SharedData.h"

#include <OrvexMox/Error.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>
#include <thread>

using namespace _orvexLumoLib;
using settingstest::TemporaryFolderScope;
using testsupport::ManualQueue;

namespace {

// Every value differs from its default, including level 1 against 4, so each one shows whether the
// file was read.
constexpr char kEverySwitch[] = R"({"lumoLibraryProcessSettings": {"logNotificationRequests": true,
    "logURLAndToken": true, "enableCharlesProxy": true}, "loggingSettings": {"enabled": true, "logLevel": 1}})";

// Stands in where only the sink's identity is compared, so what it is given can be dropped.
class NullLogger : public orvexLumoLib::Logger {
public:
    void flush() override {}
    void log(uint32_t, const char*, const char*, uint64_t, const char*, uint64_t) override {}
};

// Gives each role a queue of its own that nothing here runs. The switches file has to be written
// before this call, as it is read during construction.
std::shared_ptr<SharedData> sharedDataWith(std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings) {
    return std::make_shared<SharedData>(std::make_shared<ManualQueue>(), std::make_shared<ManualQueue>(),
                                        std::make_shared<ManualQueue>(), std::move(settings));
}

// Makes a new object on each call, so that two sessions can be told apart by pointer.
std::shared_ptr<OrvexMox::HTTPSession> fakeSession() {
    return std::make_shared<OrvexTest::FakeHTTPSession>(OrvexTest::FakeHTTPSession::Delivery::Inline);
}

} // namespace

TEST(SharedData, QueuesCarryTheirRolesIds) {
    const TemporaryFolderScope temporary;
    const auto main = std::make_shared<ManualQueue>();
    const auto background = std::make_shared<ManualQueue>();
    const auto callback = std::make_shared<ManualQueue>();
    const SharedData shared(main, background, callback, settingstest::hostSettings());
    EXPECT_EQ(shared.mainQueue.queue, main);
    // The ids do not follow the constructor's argument order: main is 0, background, passed
    // second, is 2, and callback, passed third, is 1.
    EXPECT_EQ(shared.mainQueue.id, 0u);
    EXPECT_EQ(shared.backgroundQueue.queue, background);
    EXPECT_EQ(shared.backgroundQueue.id, 2u);
    EXPECT_EQ(shared.callbackQueue.queue, callback);
    EXPECT_EQ(shared.callbackQueue.id, 1u);
    EXPECT_FALSE(shared.shut);

    // A job runs with its role's id.
    std::vector<uint32_t> ids;
    for (const auto* record : {&shared.mainQueue, &shared.backgroundQueue, &shared.callbackQueue}) {
        record->enqueue([&ids] { ids.push_back(currentTaskQueueId); });
    }
    // Nothing has run so far, and the order of these calls decides the order of the results: main,
    // background, callback gives 0, 2, 1. Each job reads the id while it runs, so the value comes
    // from the queue it was posted through.
    main->runAll();
    background->runAll();
    callback->runAll();
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 2, 1}));
}

TEST(SharedData, TheDefaultOneServesEveryRoleFromOneQueueAndReadsNoFile) {
    const TemporaryFolderScope temporary;
    // The file is there and would change every switch, so the defaults found below show that it
    // was not opened.
    temporary.write(kRunTimeSettingsFileName, kEverySwitch);
    const SharedData shared;
    ASSERT_TRUE(shared.mainQueue.queue);
    EXPECT_EQ(shared.backgroundQueue.queue, shared.mainQueue.queue);
    EXPECT_EQ(shared.callbackQueue.queue, shared.mainQueue.queue);
    EXPECT_EQ(shared.mainQueue.id, 0u);
    EXPECT_EQ(shared.backgroundQueue.id, 2u);
    EXPECT_EQ(shared.callbackQueue.id, 1u);
    EXPECT_FALSE(shared.settings);
    // The logger exists even though its sink is null, so code holding this object can log without
    // checking for one.
    ASSERT_TRUE(shared.logger);
    EXPECT_FALSE(shared.logger->sink);
    EXPECT_FALSE(shared.runTimeSettings.loggingSettings.enabled);
    EXPECT_EQ(shared.runTimeSettings.loggingSettings.logLevel, 4);
    EXPECT_FALSE(shared.runTimeSettings.lumoLibraryProcessSettings.logURLAndToken);

    // One thread in three roles, in posting order.
    std::promise<std::vector<uint32_t>> seen;
    // Shared with the jobs, which may still be waiting in the queue if the test ends early.
    auto ids = std::make_shared<std::vector<uint32_t>>();
    shared.callbackQueue.enqueue([ids] { ids->push_back(currentTaskQueueId); });
    shared.mainQueue.enqueue([ids] { ids->push_back(currentTaskQueueId); });
    // Posted last on the one queue, so the other two jobs are done when this one copies the list
    // and hands it over. Posting callback, main, background gives 1, 0, 2.
    shared.backgroundQueue.enqueue([ids, &seen] {
        ids->push_back(currentTaskQueueId);
        seen.set_value(*ids);
    });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<uint32_t>{1, 0, 2}));
}

TEST(SharedData, ReadsTheRuntimeSettingsOnceWithTheProxyOnlyWhereTheHostAllowsIt) {
    // The proxy needs both the file's switch and the host's consent, while the remaining switches
    // follow the file alone: with every switch set and no consent, the proxy is off and the others
    // are on. One flag covers those others because no row sets them apart.
    const struct {
        const char* file; // null: no file
        bool hostAllows;
        bool proxy;
        bool otherSwitches;
    } cases[] = {
        {nullptr, true, false, false},
        {kEverySwitch, false, false, true},
        {kEverySwitch, true, true, true},
        {R"({"lumoLibraryProcessSettings": {"enableCharlesProxy": true}})", false, false, false},
        {"not json", true, false, false},
    };
    for (const auto& c : cases) {
        const TemporaryFolderScope temporary;
        if (c.file) {
            temporary.write(kRunTimeSettingsFileName, c.file);
        }
        // Has to come after the file is written; a file that appears later is not picked up by
        // this object.
        const auto shared = sharedDataWith(settingstest::hostSettings(nullptr, c.hostAllows));
        const auto& read = shared->runTimeSettings;
        const std::string name = std::string(c.file ? c.file : "no file") + (c.hostAllows ? ", allowed" : "");
        EXPECT_EQ(read.lumoLibraryProcessSettings.enableCharlesProxy, c.proxy) << name;
        EXPECT_EQ(read.lumoLibraryProcessSettings.logNotificationRequests, c.otherSwitches) << name;
        EXPECT_EQ(read.lumoLibraryProcessSettings.logURLAndToken, c.otherSwitches) << name;
        EXPECT_EQ(read.loggingSettings.enabled, c.otherSwitches) << name;
        EXPECT_EQ(read.loggingSettings.logLevel, c.otherSwitches ? 1 : 4) << name;

        // Later changes of the file wait for the next shared data.
        temporary.write(kRunTimeSettingsFileName, "{}");
        EXPECT_EQ(shared->runTimeSettings.loggingSettings.enabled, c.otherSwitches) << name;
    }
}

TEST(SharedData, LogsThroughTheSettingsLoggerFromWarningOn) {
    const TemporaryFolderScope temporary;
    const auto sink = std::make_shared<NullLogger>();
    const auto shared = sharedDataWith(settingstest::hostSettings(sink));
    ASSERT_TRUE(shared->logger);
    // Compares pointers: the logger must hold the host's own object, not a wrapper around it.
    EXPECT_EQ(shared->logger->sink, sink);
    EXPECT_EQ(shared->logger->level, 3);
    EXPECT_EQ(shared->settings->appId(), "app");
    EXPECT_EQ(shared->apiMinVersion, 0);
    EXPECT_EQ(shared->apiVersion, 0);
    EXPECT_EQ(shared->apiMaxVersion, 0);
}

TEST(SharedData, StoresTheServiceSessionWithAnEnhancedSessionOverIt) {
    const TemporaryFolderScope temporary;
    const auto shared = sharedDataWith(settingstest::hostSettings());
    // Before a session is set, both accessors answer with an error rather than a null session. The
    // braces copy the two errors, so they outlive the temporary results they were taken from.
    for (const auto& error : {shared->serviceSession().error(), shared->enhancedServiceSession().error()}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kErrorObjectNotInitializedBeforeUse);
    }

    const auto session = fakeSession();
    shared->setHttpSession(session);
    ASSERT_TRUE(shared->serviceSession().isValid());
    EXPECT_EQ(shared->serviceSession().value(), session);
    const auto enhanced = shared->enhancedServiceSession();
    ASSERT_TRUE(enhanced.isValid());
    ASSERT_TRUE(enhanced.value());
    EXPECT_FALSE(enhanced.value()->isSuspended());

    // A failure replaces both, with its error.
    const auto failure = createError(kErrorBackEndUnreachable, {});
    shared->setHttpSession(failure);
    // The comparison is by pointer: callers get the very error that was stored, from both
    // accessors.
    EXPECT_EQ(shared->serviceSession().error(), failure);
    EXPECT_EQ(shared->enhancedServiceSession().error(), failure);

    // A success without a session gives no enhanced session either.
    shared->setHttpSession(std::shared_ptr<OrvexMox::HTTPSession>());
    EXPECT_FALSE(shared->enhancedServiceSession().isValid());
}

TEST(SharedData, DestructionSuspendsTheEnhancedSession) {
    const TemporaryFolderScope temporary;
    auto shared = sharedDataWith(settingstest::hostSettings());
    shared->setHttpSession(fakeSession());
    // Keeps the enhanced session alive beyond its owner, so that its state can still be read after
    // the destruction.
    const auto enhanced = shared->enhancedServiceSession().value();
    shared.reset();
    EXPECT_TRUE(enhanced->isSuspended());
}

TEST(SharedData, SessionsCanBeReadOnOtherThreadsWhileTheyAreReplaced) {
    const TemporaryFolderScope temporary;
    const auto shared = sharedDataWith(settingstest::hostSettings());
    const auto sessions = std::vector<std::shared_ptr<OrvexMox::HTTPSession>>{fakeSession(), fakeSession()};
    // Atomic because the readers poll it while the test's thread writes it; a plain bool would be
    // a data race.
    std::atomic<bool> done{false};
    std::atomic<int> strays{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto read = shared->serviceSession();
                // Read only to overlap with the replacement; its value is not judged.
                const auto enhanced = shared->enhancedServiceSession();
                // A reader may start before the first session is set and then gets an error, which
                // is no stray. What counts is a valid result that is neither of the two sessions.
                if (read.isValid() && read.value() != sessions[0] && read.value() != sessions[1]) {
                    ++strays;
                }
                (void)enhanced;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        // Alternates between the two, so each round replaces a session with a different one.
        shared->setHttpSession(sessions[i % 2]);
    }
    // Must precede the joins, since the readers loop until they see it.
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(strays, 0);
}
