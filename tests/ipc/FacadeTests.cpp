// The facade over the real messaging and control stand-ins, on a messaging home of each test's own.

#include "../support/CapturingLogger.h"
#include "../support/LogSearch.h"
#include "../support/Signal.h"
#include "IpcTestSupport.h"
#include "ipc/InterProcessCommunicationAndControlImpl.h"
#include "ipc/LibraryProcessMessages.h"

#include <TestSupport.h>
#include <atomic>
#include <corvid/CorvidMessage.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

using namespace ipc_test;
using orvexLumoLib::InterProcessCommunicationAndControlImpl;
namespace fs = std::filesystem;
namespace corvid = orvex::corvid::api5;

// The name under which this process is an end point; its own messages come back with it as their
// sender.
constexpr char kAppId[] = "lumo-ipc-test";

// Holds copies of what the delegate was given, so a test can look at them after the callback has
// returned.
struct Heard {
    std::string type;
    std::string payload;
    orvexLumoLib::MessageSender sender;
};

// Keeps the messages it is given in order of arrival. They may arrive on another thread than the
// test's, so the list is touched under the mutex alone.
class RecordingDelegate : public orvexLumoLib::InterProcessControlMessageDelegate {
public:
    void onMessage(const std::string& type, const std::string& payload,
                   const orvexLumoLib::MessageSender& sender) override {
        {
            std::lock_guard lock(mutex);
            heard.push_back({type, payload, sender});
        }
        // Notified after the lock is let go, so a woken waiter need not block on the mutex at
        // once.
        changed.notify_all();
    }
    // Searches the whole list from its start and removes nothing, so a message that came before
    // the call is found too, and of two with the same type the earlier is returned. The condition
    // is checked even with a limit of 0 ms, which turns the call into a plain question whether the
    // type has come. The result is empty when the time runs out.
    std::optional<Heard> waitForType(const std::string& type, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex);
        std::optional<Heard> found;
        changed.wait_for(lock, limit, [&] {
            for (const Heard& h : heard) {
                if (h.type == type) {
                    found = h;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Heard> heard;
};

class ThrowingDelegate : public orvexLumoLib::InterProcessControlMessageDelegate {
public:
    void onMessage(const std::string&, const std::string&, const orvexLumoLib::MessageSender&) override {
        // Counted before the throw, so that a test can tell that the message did arrive.
        ++calls;
        throw std::runtime_error("a delegate that throws");
    }
    std::atomic<int> calls{0};
};

// Keeps any broker from starting in the home, as another broker would that holds it.
class BrokerLock {
public:
    // Takes the lock without waiting. If another holds it the object is still built, so a test
    // must check held() before it relies on the lock.
    explicit BrokerLock(const fs::path& file) {
#if defined(_WIN32)
        // A share mode of 0 refuses every other open of the file while this handle is open.
        handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        // Close-on-exec matters here: a program started by the test would otherwise inherit the
        // descriptor, and the lock would outlast the close in the destructor.
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
        }
#endif
    }
    ~BrokerLock() {
#if defined(_WIN32)
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
#else
        // Closing the descriptor also releases the lock, as it is the one descriptor for that open
        // file.
        if (fd >= 0) {
            ::close(fd);
        }
#endif
    }
    bool held() const {
#if defined(_WIN32)
        return handle != INVALID_HANDLE_VALUE;
#else
        return fd >= 0;
#endif
    }

private:
#if defined(_WIN32)
    HANDLE handle = INVALID_HANDLE_VALUE;
#else
    int fd = -1;
#endif
};

class FacadeTest : public ::testing::Test {
protected:
    // Runs after the locals of the test are gone, so a BrokerLock taken there no longer stands in
    // the way of the initialise below.
    void TearDown() override {
        // Peers end on this, the facade's own message.
        ipcc->initialize("", kAppId, "1");
        // Must come before the shut-down, after which a send gives -1 and would reach no peer. The
        // initialise above is there for tests that have shut the facade down themselves.
        ipcc->sendMessage("test.Quit", "");
        ipcc->shutdown();
    }

    fs::path file(const std::string& name) const { return home.path() / name; }

    // Being first it is also destroyed last, so the home outlives the facade that works in it.
    standins_test::ScopedMessagingHome home; // first, so that the environment is set before any thread
    std::shared_ptr<InterProcessCommunicationAndControlImpl> ipcc =
        std::make_shared<InterProcessCommunicationAndControlImpl>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(FacadeTest, NothingIsReachedBeforeInitialiseOrAfterShutdown) {
    // LIBS is registered, so the refusals below come from the facade having no messaging, not from
    // an unknown end point.
    home.writeRegistry(registryOf({peerEntry("LIBS", {})}));
    const auto unreachable = [&] {
        // The facade's own answer when it holds no dispatcher. It differs from
        // kCorvidMessageNotConnected, which comes back when a dispatcher is held but not connected
        // yet; later tests tell the two apart.
        EXPECT_EQ(ipcc->sendMessage("test.Nothing", "x"), -1);
        EXPECT_FALSE(ipcc->checkEndpoint("LIBS"));
        EXPECT_FALSE(ipcc->isEndpointRunning("LIBS"));
        EXPECT_FALSE(ipcc->launchEndpoint("LIBS", false, ""));
    };
    unreachable();
    ASSERT_TRUE(ipcc->initialize("ignored", kAppId, "1"));
    EXPECT_TRUE(ipcc->checkEndpoint("LIBS"));
    ipcc->shutdown();
    unreachable();
    ipcc->shutdown(); // twice is harmless
    ASSERT_TRUE(ipcc->initialize("ignored", kAppId, "1")) << "initialises again after a shut-down";
}

TEST_F(FacadeTest, InitialiseReturnsOnceMessagesTravel) {
    home.writeRegistry(registryOf({peerEntry("LIBS", {})}));
    ASSERT_TRUE(ipcc->initialize("ignored", kAppId, "1"));
    EXPECT_EQ(ipcc->sendMessage("test.Nothing", "x"), 0) << "ready as soon as initialise returns";
    EXPECT_TRUE(ipcc->initialize("ignored", kAppId, "1")) << "a second initialise only waits for readiness";
    EXPECT_TRUE(ipcc->checkEndpoint("LIBS"));
    // Initialised or not, an end point missing from the registry is refused.
    EXPECT_FALSE(ipcc->checkEndpoint("NOPE"));
    EXPECT_TRUE(ipcc->isEndpointRunning(kAppId)) << "this process is an end point itself";
}

TEST_F(FacadeTest, MessagingThatNeverBecomesReadyIsLetGo) {
    BrokerLock lock(home.path() / "broker.lock");
    ASSERT_TRUE(lock.held());
    // A facade of its own with a small limit on the wait, so that the failure comes within
    // seconds. The fixture's facade is left for TearDown.
    auto impatient = std::make_shared<InterProcessCommunicationAndControlImpl>(5);
    impatient->setMessageDelegate(delegate);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(impatient->initialize("ignored", kAppId, "1"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // It is -1, not the not-connected code, that shows the dispatcher was released after the
    // failed wait.
    EXPECT_EQ(impatient->sendMessage("test.Nothing", "x"), -1) << "nothing is held";
    EXPECT_FALSE(impatient->checkEndpoint("LIBS"));
}

TEST_F(FacadeTest, LaunchesARegisteredEndPointAndSeesItRun) {
    home.writeRegistry(registryOf({peerEntry("PEER", {"--record", file("launches").string()})}));
    ASSERT_TRUE(ipcc->initialize("ignored", kAppId, "1"));
    EXPECT_FALSE(ipcc->isEndpointRunning("PEER"));
    EXPECT_FALSE(ipcc->launchEndpoint("NOPE", false, ""));
    ASSERT_TRUE(ipcc->launchEndpoint("PEER", false, ""));
    // A successful launch is not taken to mean that the peer is up already, so both its running
    // state and its record are waited for.
    EXPECT_TRUE(standins_test::eventually([&] { return ipcc->isEndpointRunning("PEER"); }));
    EXPECT_TRUE(standins_test::eventually([&] { return linesIn(file("launches")) == 1; }));
}

TEST_F(FacadeTest, SendsAndHearsMessagesWithTheSenderTheMessagingStamps) {
    const fs::path answer = file("answer.json");
    // Written before the peer is launched, so that the answer is there whenever the peer comes to
    // read it.
    writeText(answer, "{\"serviceToken\": \"t\"}");
    home.writeRegistry(registryOf({peerEntry("PEER", {"--answer-file", answer.string()})}));
    ipcc->setMessageDelegate(delegate);
    ASSERT_TRUE(ipcc->initialize("ignored", kAppId, "1"));
    ASSERT_TRUE(ipcc->launchEndpoint("PEER", false, ""));
    // Waits for the peer, so that the request is not sent before there is anyone to answer it.
    ASSERT_TRUE(standins_test::eventually([&] { return ipcc->isEndpointRunning("PEER"); }));

    ASSERT_EQ(
        ipcc->sendMessage(_orvexLumoLib::kQueryRequestMessageType, _orvexLumoLib::queryRequestPayload()), 0);
    const auto reply = delegate->waitForType(_orvexLumoLib::kQueryResponseMessageType);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, "{\"serviceToken\": \"t\"}");
    // The sender comes from what the messaging stamped on the message, not from what the peer says
    // of itself in it.
    EXPECT_EQ(reply->sender.endpoint, "PEER") << "the peer claimed to be LIBS";
    EXPECT_FALSE(reply->sender.thisProcess);

    // This process's own messages reach the delegate too, as sent by this end point.
    const auto own = delegate->waitForType(_orvexLumoLib::kQueryRequestMessageType);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->payload, "{\"apiVersion\": 3}");
    EXPECT_EQ(own->sender.endpoint, kAppId);
    EXPECT_TRUE(own->sender.thisProcess);
    ASSERT_EQ(ipcc->sendMessage("test.Empty", ""), 0);
    const auto empty = delegate->waitForType("test.Empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->payload, "");

    // A message without payload or source, as the messaging library may carry.
    corvid::ICorvidMessageDispatcher* dispatcher = nullptr;
    // Each GetInstance here is paired with a ReleaseInstance. The facade has its own hold, so
    // releasing this one does not end its messaging.
    ASSERT_EQ(corvid::ICorvidMessageDispatcher::GetInstance(&dispatcher), corvid::kCorvidMessageNoError);
    // Sent past the facade, so that no source is filled in.
    EXPECT_EQ(dispatcher->Send(corvid::CorvidMessage("test.Plain")), 0);
    corvid::ICorvidMessageDispatcher::ReleaseInstance();
    const auto plain = delegate->waitForType("test.Plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->payload, "");
    EXPECT_EQ(plain->sender.endpoint, "");
    // Whether a message is this process's own is told by its source. This one has none, so it
    // counts as foreign although it was sent from here.
    EXPECT_FALSE(plain->sender.thisProcess);
}

TEST_F(FacadeTest, DelegateCanBeReplacedRemovedAndMayThrow) {
    auto& logger = OrvexTest::CapturingLogger::install();
    // Records of earlier tests would otherwise add to the count below.
    logger.clear();
    auto throwing = std::make_shared<ThrowingDelegate>();
    ipcc->setMessageDelegate(throwing);
    ASSERT_TRUE(ipcc->initialize("ignored", kAppId, "1"));
    ASSERT_EQ(ipcc->sendMessage("test.First", ""), 0);
    // The first message must have reached the throwing delegate before the swap; otherwise it
    // could go to the recording one and nothing would throw.
    ASSERT_TRUE(standins_test::eventually([&] { return throwing->calls == 1; }));
    ipcc->setMessageDelegate(delegate);
    ASSERT_EQ(ipcc->sendMessage("test.Second", ""), 0);
    EXPECT_TRUE(delegate->waitForType("test.Second")) << "delivery goes on after a throw";
    EXPECT_EQ(OrvexTest::countRecordsContaining(
                  logger, "the message delegate threw on test.First: a delegate that throws"),
              1u);
    // A listener after the facade's on this process's dispatcher hears each message once the facade has.
    corvid::ICorvidMessageDispatcher* dispatcher = nullptr;
    ASSERT_EQ(corvid::ICorvidMessageDispatcher::GetInstance(&dispatcher), corvid::kCorvidMessageNoError);
    standins_test::RecordingListener after;
    dispatcher->AddLocalListener(&after);
    ipcc->setMessageDelegate(nullptr);
    ASSERT_EQ(ipcc->sendMessage("test.Third", ""), 0);
    // Once this listener has the message, the facade has already dealt with it while it had no
    // delegate. Without the wait, the delegate set again below could still receive it.
    EXPECT_TRUE(after.waitForType("test.Third"));
    // The listener is a local and was handed over as a plain pointer, so it is taken off before it
    // goes out of scope.
    dispatcher->RemoveLocalListener(&after);
    corvid::ICorvidMessageDispatcher::ReleaseInstance();
    ipcc->setMessageDelegate(delegate);
    ASSERT_EQ(ipcc->sendMessage("test.Fourth", ""), 0);
    ASSERT_TRUE(delegate->waitForType("test.Fourth"));
    // The fourth message has arrived by now and the third was sent before it, so one look without
    // waiting is enough.
    EXPECT_FALSE(delegate->waitForType("test.Third", 0ms)) << "dropped without a delegate";
    EXPECT_EQ(throwing->calls, 1);
}

// A shut-down on one thread never releases the messaging under a call in progress on another.
TEST_F(FacadeTest, CallsRaceShutdownAndInitialiseSafely) {
    home.writeRegistry(registryOf({peerEntry("LIBS", {})}));
    ipcc->setMessageDelegate(delegate);
    ASSERT_TRUE(ipcc->initialize("ignored", kAppId, "1"));
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::thread caller([&] {
        while (!stop) {
            const int32_t sent = ipcc->sendMessage("test.Race", "x");
            // Three results are expected during the race: 0 when sent, -1 between a shut-down and
            // the next initialise, and not connected while an initialise still waits.
            if (sent != 0 && sent != -1 && sent != corvid::kCorvidMessageNotConnected) {
                ++unexpected;
            }
            // The answers depend on the moment and are not checked; the calls are there to overlap
            // with the shut-downs.
            ipcc->checkEndpoint("LIBS");
            ipcc->isEndpointRunning("NOPE");
        }
    });
    for (int i = 0; i < 5; ++i) {
        ipcc->shutdown();
        // Set between the shut-down and the next initialise, so that the delegate is in place
        // before any message can arrive.
        ipcc->setMessageDelegate(delegate);
        EXPECT_TRUE(ipcc->initialize("ignored", kAppId, "1"));
    }
    stop = true;
    caller.join();
    EXPECT_EQ(unexpected, 0);
}

// The resolver's start-up waits for the messaging's readiness on timers: a serial background queue, or
// every thread of the pool, goes on with other work meanwhile, and the start-up ends once the messaging
// is ready.
class ResolverStartUpTest : public FacadeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ResolverStartUpTest, HoldsNoBackgroundThreadWhileTheMessagingIsNotReady) {
    home.writeRegistry(registryOf({peerEntry("LIBS", {})}));
    auto brokerLock = std::make_unique<BrokerLock>(home.path() / "broker.lock");
    ASSERT_TRUE(brokerLock->held());
    ResolverRig rig(ipcc, 8000, 1000, GetParam());
    rig.startInitialize();
    // The not-connected code, unlike -1, shows that the start-up has obtained the dispatcher and
    // is now waiting. Probes queued earlier could run before the start-up held anything and would
    // prove nothing.
    ASSERT_TRUE(standins_test::eventually([&] {
        return ipcc->sendMessage("test.Early", "") == corvid::kCorvidMessageNotConnected;
    })) << "the start-up holds the messaging";
    // More probes than the pool has threads.
    testsupport::Counter probes;
    // On the serial queue a single blocked task would hold up all 12; on the pool, 12 are enough
    // to need a thread that a blocked start-up would occupy.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(rig.sharedData->backgroundQueue.enqueue([&probes] { probes.arrive(); }));
    }
    EXPECT_TRUE(probes.waitFor(12, 2s)) << "the background queue waits for the messaging";
    // Still no result after the probes have run, so they ran during the wait and not after it.
    EXPECT_EQ(rig.notify->initializationCount(), 0u) << "not ready yet";
    // From here on a broker can take the lock, and the start-up can come to its end.
    brokerLock.reset();
    const auto error = rig.notify->initialization();
    ASSERT_TRUE(error);
    // The outer optional says that the start-up has ended; the null inside it says that it ended
    // without an error.
    EXPECT_EQ(*error, nullptr);
}

// Bool() runs the test with false, the pool, and with true, the serial queue.
INSTANTIATE_TEST_SUITE_P(Queues, ResolverStartUpTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& queue) {
                             return queue.param ? "SerialBackgroundQueue" : "BackgroundPool";
                         });

// An initialise that still waits for readiness holds the messaging it obtained; a shut-down and a new
// initialise meanwhile must leave the new one hearing messages once the old hold is let go.
TEST_F(FacadeTest, AnEarlierInitialiseStillWaitingDoesNotDeafenANewOne) {
    auto brokerLock = std::make_unique<BrokerLock>(home.path() / "broker.lock");
    ASSERT_TRUE(brokerLock->held());
    ipcc->setMessageDelegate(delegate);
    std::atomic<bool> firstReady{false};
    std::thread first([&] { firstReady = ipcc->initialize("ignored", kAppId, "1"); });
    // The dispatcher is held (sends are refused as not connected, not for want of one).
    ASSERT_TRUE(standins_test::eventually(
        [&] { return ipcc->sendMessage("test.Early", "") == corvid::kCorvidMessageNotConnected; }));
    // Needed because the first initialise's hold gives the same not-connected code. Once the flag
    // is set, the shut-down has let go of that hold, so the code can come from the second
    // initialise alone.
    std::atomic<bool> shut{false};
    std::atomic<bool> secondReady{false};
    std::thread second([&] {
        ipcc->shutdown();
        shut = true;
        ipcc->setMessageDelegate(delegate);
        secondReady = ipcc->initialize("ignored", kAppId, "1");
    });
    // Only once the second initialise holds the messaging may a broker start.
    ASSERT_TRUE(standins_test::eventually(
        [&] { return shut && ipcc->sendMessage("test.Early", "") == corvid::kCorvidMessageNotConnected; }));
    brokerLock.reset();
    // Both threads are joined before the results are read, so neither flag can still change.
    second.join();
    first.join();
    ASSERT_TRUE(secondReady);
    EXPECT_FALSE(firstReady) << "the first wait ends with the messaging it obtained";
    ASSERT_EQ(ipcc->sendMessage("test.Heard", ""), 0);
    // The send above gives 0 whether or not the facade still listens; receiving the message is
    // what shows that it does.
    EXPECT_TRUE(delegate->waitForType("test.Heard", 5s)) << "the facade no longer hears";
}

// An initialise whose wait runs out after a shut-down and a newer initialise lets go of nothing of
// the newer one: its messaging, its controller and the delegate set for it stay.
TEST_F(FacadeTest, AStaleInitialiseLeavesANewerOneAlone) {
    home.writeRegistry(registryOf({peerEntry("LIBS", {})}));
    auto brokerLock = std::make_unique<BrokerLock>(home.path() / "broker.lock");
    ASSERT_TRUE(brokerLock->held());
    // About 6.5 s of waiting: long enough for a broker to start once the lock is let go.
    auto facade = std::make_shared<InterProcessCommunicationAndControlImpl>(80);
    facade->setMessageDelegate(delegate);
    // Starts as true, so that the false expected below must come from the initialise itself. The
    // flag of the newer one starts as false for the same reason.
    std::atomic<bool> staleReady{true};
    std::thread stale([&] { staleReady = facade->initialize("ignored", kAppId, "1"); });
    ASSERT_TRUE(standins_test::eventually(
        [&] { return facade->sendMessage("test.Early", "") == corvid::kCorvidMessageNotConnected; }));
    facade->shutdown();
    facade->setMessageDelegate(delegate);
    std::atomic<bool> newerReady{false};
    std::thread newer([&] { newerReady = facade->initialize("ignored", kAppId, "1"); });
    // No flag is needed here: the shut-down ran on this thread and has returned, so sends give -1
    // until the newer initialise obtains the dispatcher.
    ASSERT_TRUE(standins_test::eventually(
        [&] { return facade->sendMessage("test.Early", "") == corvid::kCorvidMessageNotConnected; }));
    // Joined while the lock is still held, so the stale wait can't end by the messaging becoming
    // ready.
    stale.join();
    EXPECT_FALSE(staleReady);
    // A result of -1 here would mean that the stale initialise, on giving up, had released the
    // dispatcher of the newer one.
    EXPECT_EQ(facade->sendMessage("test.Early", ""), corvid::kCorvidMessageNotConnected)
        << "the newer initialise's messaging was let go";
    EXPECT_TRUE(facade->checkEndpoint("LIBS")) << "the newer initialise's controller was let go";
    brokerLock.reset();
    newer.join();
    ASSERT_TRUE(newerReady);
    ASSERT_EQ(facade->sendMessage("test.Heard", ""), 0);
    EXPECT_TRUE(delegate->waitForType("test.Heard", 5s)) << "the delegate was dropped";
    // TearDown shuts down the fixture's own facade, not this one.
    facade->shutdown();
}

} // namespace
