// The resolver over the real messaging, control and broker stand-ins, with the library process (or a
// test peer in its place) launched from the end-point registry of each test's own messaging home.

#include "HttpClient.h"
#include "IpcTestSupport.h"
#include "LibraryProcessHarness.h"
#include "ipc/LibraryProcessMessages.h"

#include <TestSupport.h>
#include <atomic>
#include <corvid/CorvidMessage.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <set>
#include <thread>

namespace {

using namespace ipc_test;
using namespace _orvexLumoLib;
namespace fs = std::filesystem;
namespace corvid = orvex::corvid::api5;

uint16_t portOf(const std::string& address) {
    const size_t colon = address.rfind(':');
    return static_cast<uint16_t>(std::stoi(address.substr(colon + 1)));
}

// The facade the resolver is given: the real one, counting the queries sent through it.
class CountingQueries : public orvexLumoLib::InterProcessCommunicationAndControl {
public:
    explicit CountingQueries(std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> inner)
        : inner_(std::move(inner)) {}

    bool initialize(const std::string& appName, const std::string& appId,
                    const std::string& appVersion) override {
        return inner_->initialize(appName, appId, appVersion);
    }
    void shutdown() override { inner_->shutdown(); }
    bool checkEndpoint(const std::string& endpointName) override {
        return inner_->checkEndpoint(endpointName);
    }
    bool isEndpointRunning(const std::string& endpointName) override {
        return inner_->isEndpointRunning(endpointName);
    }
    bool launchEndpoint(const std::string& endpointName, bool flag, const std::string& arguments) override {
        return inner_->launchEndpoint(endpointName, flag, arguments);
    }
    int32_t sendMessage(const std::string& type, const std::string& payload) override {
        if (type == kQueryRequestMessageType) {
            ++queries_;
        }
        return inner_->sendMessage(type, payload);
    }
    void setMessageDelegate(
        const std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate>& delegate) override {
        inner_->setMessageDelegate(delegate);
    }

    size_t queries() const { return queries_.load(); }

private:
    std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> inner_;
    std::atomic<size_t> queries_{0};
};

class ResolverStandInTest : public ::testing::Test {
protected:
    // Launch wait and query time-out; the query interval is a fiftieth of the latter.
    void start(int64_t launchMs = 8000, int64_t queryMs = 1000) {
        rig = std::make_unique<ResolverRig>(counting, launchMs, queryMs);
        const auto error = rig->initialize();
        ASSERT_TRUE(error);
        ASSERT_EQ(*error, nullptr) << (*error)->description();
        // A second listener on this process's dispatcher tells which processes answer.
        ASSERT_EQ(corvid::ICorvidMessageDispatcher::GetInstance(&dispatcher), corvid::kCorvidMessageNoError);
        dispatcher->AddListener(&heard);
    }

    void TearDown() override {
        rig.reset();
        if (dispatcher) {
            corvid::SuiteMessage quit("test.Quit");
            quit.SetSource(dispatcher->GetEndPoint());
            dispatcher->Send(quit);
            dispatcher->RemoveListener(&heard);
            for (const uint64_t process : processesHeard()) {
                standins_test::killProcess(process);
            }
            corvid::ICorvidMessageDispatcher::ReleaseInstance();
        }
        ipcc->shutdown();
    }

    std::set<uint64_t> processesHeard(const std::string& sender = "") const {
        std::set<uint64_t> processes;
        for (const standins_test::Received& received : heard.all()) {
            if (sender.empty() || received.sourceName == sender) {
                processes.insert(received.sourceProcessId);
            }
        }
        return processes;
    }

    // The process whose answer carried `token`. This listener may hear the answer after the resolver.
    uint64_t processAnswering(const std::string& token) {
        const auto answer = heard.waitFor([&](const standins_test::Received& received) {
            return received.type == kQueryResponseMessageType &&
                   received.payload.find("\"" + token + "\"") != std::string::npos;
        });
        return answer ? answer->sourceProcessId : 0;
    }

    ProcessInfo resolved(std::chrono::milliseconds limit = 30s) {
        const auto result = rig->request(limit);
        EXPECT_TRUE(result) << "no answer";
        if (!result) {
            return {};
        }
        EXPECT_TRUE(result->isValid()) << codeOf(*result);
        return result->isValid() ? result->value() : ProcessInfo{};
    }

    // The service answers at the address with the token, and refuses another token. The address comes
    // before the service is ready (it answers 503 meanwhile); the process says when it is.
    void expectWorkingService(const ProcessInfo& info) {
        ASSERT_FALSE(info.serviceHostname.empty());
        const uint64_t process = processAnswering(info.serviceToken);
        ASSERT_NE(process, 0u);
        ASSERT_TRUE(heard.waitFor([&](const standins_test::Received& received) {
            return received.type == kServiceInitializedMessageType && received.sourceProcessId == process;
        })) << "no "
            << kServiceInitializedMessageType;
        lumo::test::HttpClient http(portOf(info.serviceHostname), info.serviceToken);
        const lumo::test::HttpAnswer answer = http.send("GET", "/libraries");
        EXPECT_EQ(answer.status, 200) << answer.body;
        rapidjson::Document body;
        body.Parse(answer.body.c_str());
        EXPECT_FALSE(body.HasParseError()) << answer.body;
        EXPECT_NE(http.sendWithToken(std::string("wrong"), "GET", "/libraries").status, 200);
    }

    void launchAndWait(const std::string& endpoint) {
        ASSERT_TRUE(ipcc->launchEndpoint(endpoint, false, ""));
        ASSERT_TRUE(standins_test::eventually([&] { return ipcc->isEndpointRunning(endpoint); }));
    }

    fs::path file(const std::string& name) const { return home.path() / name; }

    standins_test::ScopedMessagingHome home; // first, so that the environment is set before any thread
    lumo::test::TempFolder data;
    std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc =
        orvexLumoLib::createInterProcessCommunicationAndControl();
    std::shared_ptr<CountingQueries> counting = std::make_shared<CountingQueries>(ipcc);
    std::unique_ptr<ResolverRig> rig;
    corvid::ICorvidMessageDispatcher* dispatcher = nullptr;
    standins_test::RecordingListener heard;
};

TEST_F(ResolverStandInTest, LaunchesTheLibraryProcessAndObtainsAWorkingAddressAndToken) {
    home.writeRegistry(registryOf({libraryProcessEntry(data.path(), {})}));
    start();
    ASSERT_FALSE(ipcc->isEndpointRunning("LIBS"));
    const ProcessInfo info = resolved();
    EXPECT_EQ(info.serviceHostname.rfind("http://127.0.0.1:", 0), 0u) << info.serviceHostname;
    EXPECT_FALSE(info.serviceToken.empty());
    EXPECT_EQ(info.apiVersion, 3);
    EXPECT_EQ(info.apiMinVersion, 6);
    EXPECT_EQ(info.apiMaxVersion, 15);
    expectWorkingService(info);
    EXPECT_EQ(processesHeard("LIBS").size(), 1u);
}

TEST_F(ResolverStandInTest, AsksAProcessThatIsAlreadyRunningWithoutLaunchingAnother) {
    home.writeRegistry(registryOf({libraryProcessEntry(data.path(), {})}));
    start();
    launchAndWait("LIBS");
    const ProcessInfo first = resolved();
    expectWorkingService(first);
    const ProcessInfo again = resolved();
    EXPECT_EQ(again, first) << "asked again, answered again";
    EXPECT_EQ(processesHeard("LIBS").size(), 1u);
}

TEST_F(ResolverStandInTest, LaunchesAgainAfterTheShutDownNotificationAndAfterBeingKilled) {
    home.writeRegistry(registryOf({libraryProcessEntry(
        data.path(), {"--fault-mode", "--stop-grace-ms", "100", "--startup-delay-ms", "1000"})}));
    start();
    const ProcessInfo first = resolved();
    expectWorkingService(first);

    // Stopped, it says so; the resolver launches it again and reports the new process unasked.
    lumo::test::HttpClient(portOf(first.serviceHostname), first.serviceToken).send("POST", "/_test/stop");
    const auto relaunched = rig->notify->result(1, 30s);
    ASSERT_TRUE(relaunched);
    ASSERT_TRUE(relaunched->isValid()) << codeOf(*relaunched);
    const ProcessInfo second = relaunched->value();
    EXPECT_NE(second.serviceToken, first.serviceToken);
    expectWorkingService(second);

    // Killed, it says nothing; the next request finds it gone and launches it.
    const uint64_t process = processAnswering(second.serviceToken);
    ASSERT_NE(process, 0u);
    ASSERT_TRUE(standins_test::killProcess(process));
    ASSERT_TRUE(standins_test::eventually([&] { return !ipcc->isEndpointRunning("LIBS"); }));
    const ProcessInfo third = resolved();
    EXPECT_NE(third.serviceToken, second.serviceToken);
    expectWorkingService(third);
}

TEST_F(ResolverStandInTest, UpdateWordsOfTheLibraryProcess) {
    home.writeRegistry(registryOf({libraryProcessEntry(data.path(), {"--update-required", "server"})}));
    start();
    auto result = rig->request(30s);
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 46);
}

TEST_F(ResolverStandInTest, AnswersAreReadAndJudged) {
    home.writeRegistry(registryOf({peerEntry("LIBS", {})}));
    // A query every 50 ms, so that answers are often still on their way when the request ends.
    start(1000, 2500);
    launchAndWait("LIBS");
    const std::pair<std::string, int32_t> cases[] = {
        {R"({"serviceHostname": "http://127.0.0.1:7", "serviceToken": "t", "apiVersion": 4.5, "apiMaxVersion": "9"})",
         0},
        {R"({"serviceHostname": "http://127.0.0.1:7"})", 43},
        {R"({"updateRequired": "client", "serviceHostname": "http://127.0.0.1:7", "serviceToken": "t"})", 45},
        {R"({"updateRequired": "server"})", 46},
        {R"({"updateRequired": "tomorrow"})", 43},
        {R"({"serviceHostname": "http://203.0.113.9:7", "serviceToken": "t"})", 43},
        {R"(["http://127.0.0.1:7"])", 43},
        // Not JSON: no answer at all, so the queries run out.
        {R"(serviceHostname=http://127.0.0.1:7)", 20},
    };
    // The peer answers every query; late answers of one case must be in before the next case's answer
    // is set, or they would be taken for it.
    const auto answersHeard = [&] {
        size_t answers = 0;
        for (const standins_test::Received& received : heard.all()) {
            answers += received.type == kQueryResponseMessageType ? 1 : 0;
        }
        return answers;
    };
    for (const auto& [payload, code] : cases) {
        ASSERT_TRUE(standins_test::eventually([&] { return answersHeard() == counting->queries(); }))
            << answersHeard() << " answers to " << counting->queries() << " queries";
        ipcc->sendMessage("test.Answer", payload);
        ASSERT_TRUE(heard.waitFor([&](const standins_test::Received& received) {
            return received.type == "test.AnswerTaken" && received.payload == payload;
        })) << payload;
        const auto result = rig->request();
        ASSERT_TRUE(result) << payload;
        EXPECT_EQ(codeOf(*result), code) << payload;
        if (code == 0) {
            EXPECT_EQ(result->value(), (ProcessInfo{"http://127.0.0.1:7", "t", 5, 3, 3}));
        }
    }
}

TEST_F(ResolverStandInTest, ProcessesThatNeverAnswerFailWithinTheBound) {
    home.writeRegistry(registryOf({peerEntry("LIBS", {})}));
    start(1000, 500);
    // Running and silent: a query every 10 ms, 1000 / 10 + 50 of them.
    launchAndWait("LIBS");
    auto begin = std::chrono::steady_clock::now();
    auto result = rig->request();
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 20);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1400ms);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 6s);

    // Launched and silent (the program never shows up as "LIBS"): the launch wait.
    ipcc->sendMessage("test.Quit", "");
    ASSERT_TRUE(standins_test::eventually([&] { return !ipcc->isEndpointRunning("LIBS"); }));
    home.writeRegistry(registryOf({peerEntry("LIBS", {}, "SILENT")}));
    begin = std::chrono::steady_clock::now();
    result = rig->request();
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 42);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 6s);
}

TEST_F(ResolverStandInTest, NotInstalledWithoutTheEndPoint) {
    home.writeRegistry(registryOf({peerEntry("PEER", {})}));
    auto rigWithout = std::make_unique<ResolverRig>(ipcc, 1000, 500);
    const auto error = rigWithout->initialize();
    ASSERT_TRUE(error);
    ASSERT_NE(*error, nullptr);
    EXPECT_EQ((*error)->code(), 41);
}

// Another process that claims to be the library process is not believed: neither its answers, nor its
// announcements, nor its shut-down notification.
TEST_F(ResolverStandInTest, AMessagePosingAsTheLibraryProcessIsIgnored) {
    const fs::path answer = file("answer.json");
    writeText(answer, answerPayload("http://127.0.0.1:6666", "stolen"));
    home.writeRegistry(
        registryOf({peerEntry("LIBS", {"--record", file("launches").string()}),
                    peerEntry("POSER", {"--answer-file", answer.string(), "--send", "service.Initialized",
                                        "--send", "service.ShutdownNotification"})}));
    // Queries for 4.5 s: long enough for the poser to start and speak.
    start(4000, 500);
    launchAndWait("LIBS");
    rig->onMain([&] { rig->resolver->requestProcessInfo_(); });
    launchAndWait("POSER");
    const auto result = rig->notify->result(0);
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 20) << "the silent library process, not the poser, decides";
    EXPECT_EQ(linesIn(file("launches")), 1u) << "the poser's shut-down notification launched nothing";
    EXPECT_TRUE(rig->sink->contains("from end point \"POSER\""));
}

} // namespace
