// The messaging and control stand-ins across real processes: this test program is one dispatcher,
// corvid_test_peer processes launched through the registry are the others.

#include "Home.h"
#include "Process.h"
#include "RepeatedLines.h"
#include "TestSupport.h"

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <corvid/CorvidControl.h>
#include <corvid/CorvidMessage.h>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

using namespace orvex::corvid::api5;
using namespace standins_test;
using namespace std::chrono_literals;

// How long a fresh broker waits for its first client: the broker's own, far above a test home's idle
// lifetime of 100 ms.
constexpr auto kFirstClientWait = 3000ms;

struct BrokerFile {
    uint16_t port = 0;
    std::string secret;
    uint64_t processId = 0;
};

std::optional<BrokerFile> readBrokerFile(const std::filesystem::path& home) {
    std::ifstream in(home / "broker");
    if (!in) {
        return std::nullopt;
    }
    BrokerFile file;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "port") {
            file.port = static_cast<uint16_t>(std::stoul(value));
        } else if (key == "secret") {
            file.secret = value;
        } else if (key == "pid") {
            file.processId = std::stoull(value);
        }
    }
    return file.port ? std::optional<BrokerFile>(file) : std::nullopt;
}

class CorvidTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ICorvidMessageDispatcher::SetConfig("TEST", "1.0"), kCorvidMessageNoError);
        ASSERT_EQ(ICorvidMessageDispatcher::GetInstance(&dispatcher), kCorvidMessageNoError);
        ASSERT_NE(dispatcher, nullptr);
        dispatcher->AddListener(&listener);
        ASSERT_EQ(ICorvidController::GetInstance(&controller), kCorvidControlNoError);
        ASSERT_NE(controller, nullptr);
    }

    void TearDown() override { releaseMessaging(); }

    // Stops the messaging threads of this process; once they are gone, the test may change the
    // environment that they read.
    void releaseMessaging() {
        if (dispatcher) {
            sendText(dispatcher, "test.Quit", "");
            dispatcher->RemoveListener(&listener);
            dispatcher->RemoveLocalListener(&listener);
            ICorvidMessageDispatcher::ReleaseInstance();
            dispatcher = nullptr;
        }
        if (controller) {
            ICorvidController::ReleaseInstance();
            controller = nullptr;
        }
    }

    void registerPeers(const std::vector<std::string>& names) {
        std::string json = "{";
        for (const std::string& name : names) {
            json += (json.size() > 1 ? ", " : "") + peerRegistryEntry(name);
        }
        home.writeRegistry(json + "}");
    }

    // Launches the registered peer and waits for its announcement.
    std::optional<Received> launchPeer(const std::string& name) {
        CorvidControlErrorCode error = kCorvidControlLaunchFailed;
        if (!controller->Launch(name.c_str(), false, "", &error) || error != kCorvidControlNoError) {
            return std::nullopt;
        }
        return listener.waitFor(
            [&](const Received& r) { return r.type == "test.Ready" && r.sourceName == name; });
    }

    bool waitReady() {
        return eventually([&] { return dispatcher->IsReady(); });
    }

    // Sends `type` again and again until an answer of `replyType` with `replyPayload` arrives: after a
    // broker change, the peers reconnect at their own pace.
    bool requestUntilAnswered(const std::string& type, const std::string& payload,
                              const std::string& replyType, const std::string& replyPayload) {
        return eventually([&] {
            sendText(dispatcher, type, payload);
            return listener
                .waitFor([&](const Received& r) { return r.type == replyType && r.payload == replyPayload; },
                         100ms)
                .has_value();
        });
    }

    ScopedMessagingHome home;
    RecordingListener listener;
    ICorvidMessageDispatcher* dispatcher = nullptr;
    ICorvidController* controller = nullptr;
};

TEST_F(CorvidTest, TwoProcessesExchangeMessagesBothWays) {
    ASSERT_TRUE(waitReady());
    registerPeers({"PEER"});
    const std::optional<Received> ready = launchPeer("PEER");
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->suite);
    EXPECT_EQ(ready->payload, "PEER");
    EXPECT_NE(ready->sourceProcessId, 0u);
    EXPECT_NE(ready->sourceProcessId, ownProcessId());

    ASSERT_EQ(sendText(dispatcher, "test.Echo", "ping \xC3\xA9"), kCorvidMessageNoError);
    const std::optional<Received> echo = listener.waitForType("test.EchoReply");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->payload, "PEER:ping \xC3\xA9");
    EXPECT_EQ(echo->sourceName, "PEER");
    EXPECT_EQ(echo->sourceProcessId, ready->sourceProcessId);

    // A message of a type only travels as such.
    const EndPoint own = dispatcher->GetEndPoint();
    std::string ownName(own.GetNameSize(), '\0');
    own.GetName(ownName.data());
    EXPECT_EQ(ownName, "TEST");
    EXPECT_EQ(own.GetProcessId(), ownProcessId());
}

TEST_F(CorvidTest, OneMessageReachesEveryOtherDispatcherAndLocalListenersOnly) {
    ASSERT_TRUE(waitReady());
    RecordingListener local;
    dispatcher->AddLocalListener(&local);
    registerPeers({"A", "B"});
    ASSERT_TRUE(launchPeer("A"));
    ASSERT_TRUE(launchPeer("B"));
    local.clear();

    // A sender that claims another end point is still known by the one it connected as.
    SuiteMessage message("test.Echo");
    message.SetSource(EndPoint("SOMEONE-ELSE", 1));
    message.SetPayload("all");
    ASSERT_EQ(dispatcher->Send(message), kCorvidMessageNoError);
    ASSERT_TRUE(listener.waitFor([](const Received& r) { return r.payload == "A:all"; }));
    ASSERT_TRUE(listener.waitFor([](const Received& r) { return r.payload == "B:all"; }));

    // Our own message reached the local listener, with our true end point, but not the other set.
    const std::optional<Received> own = local.waitForType("test.Echo", 5s);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->sourceName, "TEST");
    EXPECT_EQ(own->payload, "all");
    for (const Received& r : listener.all()) {
        EXPECT_NE(r.type, "test.Echo");
    }
    dispatcher->RemoveLocalListener(&local);
}

TEST_F(CorvidTest, ReadinessAndSendResults) {
    SuiteMessage message("test.Nothing");
    if (!dispatcher->IsReady()) {
        EXPECT_EQ(dispatcher->Send(message), kCorvidMessageNotConnected);
    }
    ASSERT_TRUE(waitReady());
    EXPECT_TRUE(dispatcher->IsConnected());
    EXPECT_EQ(dispatcher->Send(message), kCorvidMessageNoError);
    EXPECT_EQ(dispatcher->Send(SuiteMessage("")), kCorvidMessageInvalidArgument);
    EXPECT_EQ(dispatcher->Send(SuiteMessage(std::string(kCorvidMaxTypeSize + 1, 't').c_str())),
              kCorvidMessagePayloadTooLarge);

    // A second GetInstance shares the one dispatcher; the configuration stays while it lives.
    ICorvidMessageDispatcher* second = nullptr;
    ASSERT_EQ(ICorvidMessageDispatcher::GetInstance(&second), kCorvidMessageNoError);
    EXPECT_EQ(second, dispatcher);
    EXPECT_EQ(ICorvidMessageDispatcher::SetConfig("OTHER", "2"), kCorvidMessageAlreadyConfigured);
    EXPECT_EQ(ICorvidMessageDispatcher::SetConfig("", "2"), kCorvidMessageInvalidArgument);
    EXPECT_EQ(ICorvidMessageDispatcher::ReleaseInstance(), kCorvidMessageNoError);
    EXPECT_TRUE(dispatcher->IsReady());
}

// Calls each message through `onMessage`.
class CallbackListener : public ICorvidMessageListener {
public:
    explicit CallbackListener(std::function<void()> onMessage)
        : onMessage_(std::move(onMessage)) {}
    void OnMessage(const CorvidMessage&) override { onMessage_(); }

private:
    std::function<void()> onMessage_;
};

TEST_F(CorvidTest, ListenerRemovalWaitsForARunningCallAndListenersMayRemoveThemselves) {
    ASSERT_TRUE(waitReady());
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blockingCalls{0};
    CallbackListener blocking([&] {
        if (blockingCalls++ == 0) {
            entered.set_value();
            released.wait();
        }
    });
    std::atomic<int> selfRemovingCalls{0};
    std::unique_ptr<CallbackListener> selfRemoving;
    selfRemoving = std::make_unique<CallbackListener>([&] {
        ++selfRemovingCalls;
        dispatcher->RemoveLocalListener(selfRemoving.get());
        throw std::runtime_error("a listener that fails");
    });
    ASSERT_EQ(dispatcher->AddLocalListener(selfRemoving.get()), kCorvidMessageNoError);
    ASSERT_EQ(dispatcher->AddLocalListener(&blocking), kCorvidMessageNoError);
    ASSERT_EQ(dispatcher->AddLocalListener(nullptr), kCorvidMessageInvalidArgument);

    ASSERT_EQ(sendText(dispatcher, "test.First", ""), kCorvidMessageNoError);
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    auto removal = std::async(std::launch::async, [&] { dispatcher->RemoveLocalListener(&blocking); });
    EXPECT_EQ(removal.wait_for(100ms), std::future_status::timeout); // still inside the listener
    release.set_value();
    EXPECT_EQ(removal.wait_for(10s), std::future_status::ready);

    // Neither listener hears anything more; the one that threw did not stop the delivery to the other.
    ASSERT_EQ(sendText(dispatcher, "test.Second", ""), kCorvidMessageNoError);
    RecordingListener after;
    dispatcher->AddLocalListener(&after);
    ASSERT_EQ(sendText(dispatcher, "test.Third", ""), kCorvidMessageNoError);
    ASSERT_TRUE(after.waitForType("test.Third"));
    EXPECT_EQ(blockingCalls, 1);
    EXPECT_EQ(selfRemovingCalls, 1);
    dispatcher->RemoveLocalListener(&after);
}

TEST_F(CorvidTest, ReleasedDispatcherDisconnectsAndStaysSafeToCall) {
    ASSERT_TRUE(waitReady());
    ICorvidMessageDispatcher* released = dispatcher;
    dispatcher->RemoveListener(&listener);
    ASSERT_EQ(ICorvidMessageDispatcher::ReleaseInstance(), kCorvidMessageNoError);
    dispatcher = nullptr;
    EXPECT_FALSE(released->IsReady());
    EXPECT_EQ(sendText(released, "test.Late", ""), kCorvidMessageNotConnected);
    EXPECT_EQ(ICorvidMessageDispatcher::ReleaseInstance(), kCorvidMessageNoInstance);
    EXPECT_TRUE(eventually([&] { return !controller->IsRunning("TEST", nullptr); }));
}

TEST_F(CorvidTest, ControllerLaunchesRegisteredEndpointAndSeesItRunUntilItEnds) {
    ASSERT_TRUE(waitReady());
    registerPeers({"PEER"});
    CorvidControlErrorCode error = kCorvidControlLaunchFailed;
    EXPECT_TRUE(controller->IsKnown("PEER", &error));
    EXPECT_EQ(error, kCorvidControlNoError);
    EXPECT_FALSE(controller->IsKnown("NOBODY", &error));
    EXPECT_EQ(error, kCorvidControlUnknownEndpoint);
    EXPECT_FALSE(controller->IsRunning("PEER", &error));
    EXPECT_TRUE(controller->IsRunning("TEST", nullptr)); // we are connected under our application id

    // Ends by itself.
    ASSERT_TRUE(launchPeer("PEER"));
    EXPECT_TRUE(controller->IsRunning("PEER", &error));
    EXPECT_EQ(error, kCorvidControlNoError);
    ASSERT_EQ(sendText(dispatcher, "test.Quit", "PEER"), kCorvidMessageNoError);
    EXPECT_TRUE(eventually([&] { return !controller->IsRunning("PEER", nullptr); }));

    // Killed.
    listener.clear();
    const std::optional<Received> ready = launchPeer("PEER");
    ASSERT_TRUE(ready);
    EXPECT_TRUE(controller->IsRunning("PEER", nullptr));
    ASSERT_TRUE(killProcess(ready->sourceProcessId));
    EXPECT_TRUE(eventually([&] { return !controller->IsRunning("PEER", nullptr); }));
}

TEST_F(CorvidTest, ControllerRefusals) {
    CorvidControlErrorCode error = kCorvidControlNoError;
    // No registry at all knows nothing.
    EXPECT_FALSE(controller->IsKnown("PEER", &error));
    EXPECT_EQ(error, kCorvidControlUnknownEndpoint);
    EXPECT_FALSE(controller->Launch("PEER", false, "", &error));
    EXPECT_EQ(error, kCorvidControlUnknownEndpoint);
    EXPECT_FALSE(controller->Launch(nullptr, false, "", &error));
    EXPECT_EQ(error, kCorvidControlInvalidArgument);

    home.writeRegistry("{\"GONE\": {\"program\": " + jsonString((home.path() / "no-such-program").string()) +
                       "}}");
    EXPECT_TRUE(controller->IsKnown("GONE", &error));
    // A caller that keeps retrying hears why once.
    ::testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_FALSE(controller->Launch("GONE", false, "", &error));
        EXPECT_EQ(error, kCorvidControlLaunchFailed);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string line = "Corvid control: cannot launch GONE";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;

    const std::pair<const char*, CorvidControlErrorCode> registries[] = {
        {"not json", kCorvidControlRegistryUnreadable},
        {"[]", kCorvidControlRegistryUnreadable},
        {"{\"X\": {\"arguments\": []}}", kCorvidControlRegistryUnreadable},
        {"{\"X\": {\"program\": 5}}", kCorvidControlRegistryUnreadable},
        {"{\"X\": {\"program\": \"p\", \"arguments\": \"a b\"}}", kCorvidControlRegistryUnreadable},
        {"{\"Y\": {\"program\": \"p\"}}", kCorvidControlUnknownEndpoint},
    };
    for (const auto& [registry, expected] : registries) {
        home.writeRegistry(registry);
        EXPECT_FALSE(controller->IsKnown("X", &error)) << registry;
        EXPECT_EQ(error, expected) << registry;
    }
    // A registry nested far deeper than any is unreadable, not followed down the stack; brackets inside
    // its texts do not count.
    const size_t depth = 1'000'000;
    home.writeRegistry("{\"X\": {\"program\": \"p\", \"n\": " + std::string(depth, '[') +
                       std::string(depth, ']') + "}}");
    EXPECT_FALSE(controller->IsKnown("X", &error));
    EXPECT_EQ(error, kCorvidControlRegistryUnreadable);
    home.writeRegistry("{\"X\": {\"program\": \"" + std::string(100, '[') + "\"}}");
    EXPECT_TRUE(controller->IsKnown("X", &error));
}

// A launch the system refuses for a passing reason is tried once more, and the log says so; one refused
// for a lasting reason, or twice, fails with the last reason.
TEST(LaunchRetry, APassingRefusalIsTriedOnceMore) {
    struct Case {
        std::vector<std::pair<bool, bool>> outcomes; // started, passing; one per try
        bool started;
        size_t tries;
        size_t logLines;
    };
    const Case cases[] = {
        {{{true, false}}, true, 1, 0},
        {{{false, true}, {true, false}}, true, 2, 1},
        {{{false, true}, {false, true}}, false, 2, 1},
        {{{false, false}}, false, 1, 0},
    };
    for (const Case& c : cases) {
        size_t tries = 0;
        std::vector<std::string> log;
        std::string error;
        const bool started = orvex::corvid::detail::startTryingAgainOnce(
            [&](std::string* why, bool* passing) {
                const auto [ok, passes] = c.outcomes.at(tries++);
                *why = "refused " + std::to_string(tries);
                *passing = passes;
                return ok;
            },
            [&](const std::string& line) { log.push_back(line); }, &error);
        EXPECT_EQ(started, c.started);
        EXPECT_EQ(tries, c.tries);
        ASSERT_EQ(log.size(), c.logLines);
        if (!log.empty()) {
            EXPECT_EQ(log[0], "refused 1; trying once more");
        }
        if (!started) {
            EXPECT_EQ(error, "refused " + std::to_string(tries));
        }
    }
}

TEST_F(CorvidTest, LaunchPassesTheArgumentTextAsOneArgument) {
    ASSERT_TRUE(waitReady());
    // The peer takes its end-point name from its first argument: the registry gives none here.
    home.writeRegistry(
        "{\"SPACED\": {\"program\": " + jsonString(helperProgram("corvid_test_peer").string()) + "}}");
    CorvidControlErrorCode error = kCorvidControlLaunchFailed;
    ASSERT_TRUE(controller->Launch("SPACED", false, "two words \"quoted\"", &error));
    const std::optional<Received> ready = listener.waitForType("test.Ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->sourceName, "two words \"quoted\"");
    EXPECT_EQ(ready->payload, "two words \"quoted\"");
}

TEST_F(CorvidTest, DispatchersThatStartTogetherAllMeetOnOneBroker) {
    // Nobody waits for a broker here: each of the four processes may start one at the same moment.
    registerPeers({"P1", "P2", "P3"});
    for (const char* name : {"P1", "P2", "P3"}) {
        ASSERT_TRUE(controller->Launch(name, false, "", nullptr));
    }
    for (const char* name : {"P1", "P2", "P3"}) {
        EXPECT_TRUE(requestUntilAnswered("test.Echo", "meet", "test.EchoReply", std::string(name) + ":meet"))
            << name;
    }
}

TEST_F(CorvidTest, BrokerKilledMidRunIsReplacedAndEveryoneReconnects) {
    ASSERT_TRUE(waitReady());
    registerPeers({"PEER"});
    ASSERT_TRUE(launchPeer("PEER"));
    const std::optional<BrokerFile> first = readBrokerFile(home.path());
    ASSERT_TRUE(first);
    ASSERT_TRUE(killProcess(first->processId));

    ASSERT_TRUE(eventually([&] {
        const std::optional<BrokerFile> now = readBrokerFile(home.path());
        return now && now->processId != first->processId && dispatcher->IsReady();
    }));
    EXPECT_TRUE(requestUntilAnswered("test.Echo", "again", "test.EchoReply", "PEER:again"));
    EXPECT_TRUE(controller->IsRunning("PEER", nullptr));
}

TEST_F(CorvidTest, LargestPayloadTravelsAndOneByteMoreIsRefused) {
    ASSERT_TRUE(waitReady());
    registerPeers({"PEER"});
    ASSERT_TRUE(launchPeer("PEER"));
    const std::string largest(kCorvidMaxPayloadSize, 'x');
    ASSERT_EQ(sendText(dispatcher, "test.Size", largest), kCorvidMessageNoError);
    EXPECT_TRUE(listener.waitFor([](const Received& r) {
        return r.type == "test.SizeReply" && r.payload == "PEER:" + std::to_string(kCorvidMaxPayloadSize);
    }));
    EXPECT_EQ(sendText(dispatcher, "test.Size", largest + "x"), kCorvidMessagePayloadTooLarge);
    // The refusal leaves the connection working.
    ASSERT_EQ(sendText(dispatcher, "test.Size", "small"), kCorvidMessageNoError);
    EXPECT_TRUE(listener.waitFor([](const Received& r) { return r.payload == "PEER:5"; }));
}

// A client of our own that speaks the broker's protocol directly.
class RawClient {
public:
    explicit RawClient(uint16_t port)
        : socket_(io_) {
        socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    }

    void send(uint8_t kind, const std::string& body) {
        std::string frame;
        const uint32_t size = static_cast<uint32_t>(body.size());
        for (int shift = 0; shift < 32; shift += 8) {
            frame.push_back(static_cast<char>(size >> shift));
        }
        frame.push_back(static_cast<char>(kind));
        boost::asio::write(socket_, boost::asio::buffer(frame + body));
    }

    void hello(const std::string& secret, const std::string& name) {
        std::string body;
        auto u32 = [&](uint32_t v) {
            for (int shift = 0; shift < 32; shift += 8) {
                body.push_back(static_cast<char>(v >> shift));
            }
        };
        auto text = [&](const std::string& t) {
            u32(static_cast<uint32_t>(t.size()));
            body += t;
        };
        u32(1);
        body.push_back(1); // dispatcher
        text(secret);
        text(name);
        text("1");
        u32(1234);
        u32(0);
        send(1, body);
    }

    // The kind of the next frame, or nothing when the broker closes the connection.
    std::optional<uint8_t> nextKind(std::string* bodyOut = nullptr) {
        uint8_t header[5];
        boost::system::error_code ec;
        boost::asio::read(socket_, boost::asio::buffer(header), ec);
        if (ec) {
            return std::nullopt;
        }
        const uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (uint32_t(header[3]) << 24);
        std::string body(size, '\0');
        boost::asio::read(socket_, boost::asio::buffer(body), ec);
        if (bodyOut) {
            *bodyOut = body;
        }
        return ec ? std::nullopt : std::optional<uint8_t>(header[4]);
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
};

TEST_F(CorvidTest, BrokerServesOnlyLoopbackClientsThatKnowItsSecret) {
    ASSERT_TRUE(waitReady());
    const std::optional<BrokerFile> broker = readBrokerFile(home.path());
    ASSERT_TRUE(broker);
    EXPECT_EQ(broker->secret.size(), 64u);
#if !defined(_WIN32)
    struct stat info {};
    ASSERT_EQ(::stat((home.path() / "broker").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    RawClient wrongSecret(broker->port);
    wrongSecret.hello(std::string(64, '0'), "INTRUDER");
    EXPECT_EQ(wrongSecret.nextKind(), std::nullopt);
    EXPECT_FALSE(controller->IsRunning("INTRUDER", nullptr));

    RawClient noHello(broker->port);
    noHello.send(3, "garbage");
    EXPECT_EQ(noHello.nextKind(), std::nullopt);

    RawClient rightSecret(broker->port);
    rightSecret.hello(broker->secret, "RAW");
    EXPECT_EQ(rightSecret.nextKind(), std::optional<uint8_t>(2));
    EXPECT_TRUE(controller->IsRunning("RAW", nullptr));
    ASSERT_EQ(sendText(dispatcher, "test.ToRaw", "hi"), kCorvidMessageNoError);
    EXPECT_EQ(rightSecret.nextKind(), std::optional<uint8_t>(4));

    // Bound to the loopback address itself, not to every address.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket other(io);
    boost::system::error_code ec;
    other.connect({boost::asio::ip::make_address_v4("127.0.0.2"), broker->port}, ec);
    EXPECT_TRUE(ec);
}

// An end point that the registry names runs once: while one process holds its name, another that
// connects under it is told why it is refused and is never heard; it joins once the first has gone.
// Names that the registry does not know take any number of connections.
TEST_F(CorvidTest, ARegisteredEndPointTakesOneConnectionAtATime) {
    ASSERT_TRUE(waitReady());
    registerPeers({"SOLO"});
    const std::optional<Received> first = launchPeer("SOLO");
    ASSERT_TRUE(first);
    const std::optional<BrokerFile> broker = readBrokerFile(home.path());
    ASSERT_TRUE(broker);

    RawClient impostor(broker->port);
    impostor.hello(broker->secret, "SOLO");
    std::string reason;
    EXPECT_EQ(impostor.nextKind(&reason), std::optional<uint8_t>(7));
    EXPECT_EQ(reason, "the end point \"SOLO\" is connected already (process " +
                          std::to_string(first->sourceProcessId) +
                          "); a registered end point takes one connection at a time");
    EXPECT_EQ(impostor.nextKind(), std::nullopt) << "closed after the refusal";
    // A name is a C string at every end point's interface: one with a NUL in it would pass for the
    // name before the NUL wherever it is read as one, and is refused like an empty name.
    for (const std::string& disguised : {std::string("SOLO\0", 5), std::string("SOLO\0x", 6)}) {
        RawClient truncated(broker->port);
        truncated.hello(broker->secret, disguised);
        EXPECT_EQ(truncated.nextKind(), std::nullopt) << disguised.size();
    }

    // A second process of the end point, launched as the controller launches it.
    const std::filesystem::path refusal = home.path() / "refusal";
    ASSERT_TRUE(controller->Launch("SOLO", false, refusal.string().c_str(), nullptr));
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(refusal); }));
    sendText(dispatcher, "test.Echo", "x");
    ASSERT_TRUE(listener.waitFor([](const Received& r) { return r.type == "test.EchoReply"; }));
    for (const Received& r : listener.all()) {
        if (r.sourceName == "SOLO") {
            EXPECT_EQ(r.sourceProcessId, first->sourceProcessId) << r.type << " from the second process";
        }
    }
    // Once the first has gone, the second takes the name.
    sendText(dispatcher, "test.Quit", "SOLO");
    const std::optional<Received> second = listener.waitFor([&](const Received& r) {
        return r.type == "test.Ready" && r.sourceName == "SOLO" &&
               r.sourceProcessId != first->sourceProcessId;
    });
    EXPECT_TRUE(second);

    // This process's own name is not registered: others may connect under it.
    RawClient sameName(broker->port);
    sameName.hello(broker->secret, "TEST");
    EXPECT_EQ(sameName.nextKind(), std::optional<uint8_t>(2));
    RawClient another(broker->port);
    another.hello(broker->secret, "TEST");
    EXPECT_EQ(another.nextKind(), std::optional<uint8_t>(2));
}

TEST_F(CorvidTest, FreshBrokerWaitsForItsFirstClientLongerThanItsIdleLifetime) {
    // A broker of a home of its own, started the way a dispatcher starts one, with nobody connecting.
    releaseMessaging();
    ScopedMessagingHome brokerHome;
    ASSERT_EQ(ICorvidController::GetInstance(&controller), kCorvidControlNoError);
    brokerHome.writeRegistry(
        "{\"BROKER\": {\"program\": " + jsonString(helperProgram("OrvexIPCBroker").string()) + "}}");
    ASSERT_TRUE(controller->Launch("BROKER", false, "", nullptr));
    ASSERT_TRUE(eventually([&] { return readBrokerFile(brokerHome.path()).has_value(); }));

    // Well past the idle lifetime of the homes of the tests, the broker still waits for its starter.
    std::this_thread::sleep_for(400ms);
    const std::optional<BrokerFile> broker = readBrokerFile(brokerHome.path());
    ASSERT_TRUE(broker);
    {
        RawClient client(broker->port);
        client.hello(broker->secret, "LATE");
        EXPECT_EQ(client.nextKind(), std::optional<uint8_t>(2));
    }
    // Once its client has gone, the short idle lifetime holds again: the broker goes before the wait for
    // a first client could have passed once more.
    const auto left = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return !readBrokerFile(brokerHome.path()); }, 2 * kFirstClientWait));
    EXPECT_LT(std::chrono::steady_clock::now() - left, kFirstClientWait);
}

// A dispatcher looking for the broker, or any other program, may have its address file open just as it
// ends: the broker does not leave the file behind to name a broker that has gone.
TEST_F(CorvidTest, BrokerRemovesItsAddressThoughAReaderHoldsItAsTheBrokerEnds) {
    ASSERT_TRUE(waitReady());
    {
        std::ifstream reader(home.path() / "broker");
        ASSERT_TRUE(reader);
        releaseMessaging(); // the broker's only client
        // Several idle lifetimes, within which the broker comes to remove the file.
        std::this_thread::sleep_for(500ms);
    }
    const auto released = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return !readBrokerFile(home.path()); }, 2 * kFirstClientWait));
    EXPECT_LT(std::chrono::steady_clock::now() - released, kFirstClientWait);
}

// Windows refuses to replace or remove a file that another process has open, for as long as it has.
TEST(CorvidHomeTest, AddressIsReplacedAndRemovedOnceAReaderLetsGoOfIt) {
    using namespace orvex::corvid::detail;
    ScopedMessagingHome home;
    const std::filesystem::path file = home.path() / kBrokerAddressFileName;
    BrokerAddress address{1111, std::string(64, 'a'), 1};
    ASSERT_TRUE(writeBrokerAddress(home.path(), address));
    // Holds the file open for a moment, once it is open.
    auto holdFor = [&](std::chrono::milliseconds moment) {
        auto opened = std::make_shared<std::promise<void>>();
        std::future<void> isOpen = opened->get_future();
        std::thread reader([&file, moment, opened] {
            std::ifstream in(file);
            opened->set_value();
            std::this_thread::sleep_for(moment);
        });
        isOpen.wait();
        return reader;
    };

    std::thread reader = holdFor(200ms);
    address.port = 2222;
    EXPECT_TRUE(writeBrokerAddress(home.path(), address));
    reader.join();
    const std::optional<BrokerAddress> written = readBrokerAddress(home.path());
    ASSERT_TRUE(written);
    EXPECT_EQ(written->port, 2222);

    reader = holdFor(200ms);
    EXPECT_TRUE(removeFile(file));
    reader.join();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(removeFile(file)) << "nothing to remove";
}

TEST_F(CorvidTest, PeerThatStopsReadingIsDroppedWithoutHoldingUpTheOthers) {
    ASSERT_TRUE(waitReady());
    registerPeers({"PEER"});
    ASSERT_TRUE(launchPeer("PEER"));
    const std::optional<BrokerFile> broker = readBrokerFile(home.path());
    ASSERT_TRUE(broker);
    RawClient stalled(broker->port);
    stalled.hello(broker->secret, "STALLED");
    ASSERT_EQ(stalled.nextKind(), std::optional<uint8_t>(2));

    // More than the broker lets wait for one reader; the peer keeps answering all along.
    const std::string big(kCorvidMaxPayloadSize, 'b');
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(
            eventually([&] { return sendText(dispatcher, "test.Size", big) == kCorvidMessageNoError; }));
        EXPECT_TRUE(listener.waitFor([&](const Received& r) {
            return r.type == "test.SizeReply" && r.payload == "PEER:" + std::to_string(big.size());
        }));
        listener.clear();
    }
    EXPECT_TRUE(eventually([&] { return !controller->IsRunning("STALLED", nullptr); }));
}

} // namespace

// Said the first time, then once per interval with how often it was held back; each cause on its own.
TEST(RepeatedLines, EachLineIsSaidOnceThenOncePerInterval) {
    using orvex::corvid::detail::RepeatedLines;
    RepeatedLines::Clock::time_point now{};
    RepeatedLines lines(std::chrono::minutes(10), [&now] { return now; });
    EXPECT_EQ(lines.take("a"), "a");
    EXPECT_EQ(lines.take("b"), "b");
    EXPECT_EQ(lines.take("a"), std::nullopt);
    now += std::chrono::minutes(9);
    EXPECT_EQ(lines.take("a"), std::nullopt);
    now += std::chrono::minutes(1);
    EXPECT_EQ(lines.take("a"), "a (2 more times since it was last said)");
    EXPECT_EQ(lines.take("b"), "b");
    EXPECT_EQ(lines.take("a"), std::nullopt);
    now += std::chrono::minutes(10);
    EXPECT_EQ(lines.take("b"), "b");
}
