// The resolver's rules with a facade double: the test decides what is running, what is launched and
// which messages arrive from whom.

#include "IpcTestSupport.h"
#include "ipc/LibraryProcessMessages.h"

#include <TestSupport.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace ipc_test;
using namespace _orvexLumoLib;

// Runs the resolver against a fake messaging layer whose flags and hooks decide whether the
// library process is known, running, launchable and answering. A test usually sets the fake up
// first, then builds a rig around it, initialises it and either waits for a request's result or
// posts the request and delivers messages by hand. Outcomes are read from the rig's notify object,
// which keeps reported results by index and count, and from its log sink. The timing tests depend
// on which limit ends first: the launch wait or the number of queries.
TEST(ResolverTiming, QueriesPerRequestFollowFromTheTimeouts) {
    struct Case {
        int64_t launch, interval, extra;
        int64_t launchWait, queryInterval, attempts;
    };
    // Attempts are launch wait divided by interval, plus the extra, after both times are raised to
    // at least 1: 10000 / 200 + 50 = 100. An interval of 40 / 50 is 0 in integer division, becomes
    // 1, and gives 10000 / 1 + 50 = 10050. In the last row 100 / 1000 - 200 is negative, and the
    // attempts stop at 1.
    const Case cases[] = {
        {10000, 10000 / 50, 50, 10000, 200, 100}, // the defaults: a query every 200 ms, 100 of them
        {10000, 40 / 50, 50, 10000, 1, 10050},    // a query time-out below 50 ms
        {0, 0, 50, 1, 1, 51},
        {-5, -3, 50, 1, 1, 51},
        {100, 1000, -200, 100, 1000, 1},
    };
    for (const Case& c : cases) {
        const ProcessInfoResolver resolver(c.launch, c.interval, c.extra);
        EXPECT_EQ(resolver.launchWaitMs(), c.launchWait) << c.launch;
        EXPECT_EQ(resolver.queryIntervalMs(), c.queryInterval) << c.interval;
        EXPECT_EQ(resolver.maxQueryAttempts(), c.attempts) << c.launch << "/" << c.interval;
    }
}

class ResolverTest : public ::testing::Test {
protected:
    // Launch wait 400 ms, a query every 10 ms, 90 queries per request.
    void makeRig(int64_t launchMs = 400, int64_t queryMs = 500) {
        // The figures follow from the defaults: 500 / 50 gives the 10 ms interval, and 400 / 10 +
        // 50 gives 90 queries, about 900 ms in all. A silent launch therefore meets its wait well
        // before its queries run out.
        rig = std::make_unique<ResolverRig>(ipcc, launchMs, queryMs);
    }
    // Returns void because ASSERT_* leaves the enclosing function with a plain return.
    void initialized() {
        makeRig();
        const auto error = rig->initialize();
        // Two levels: an empty optional means that no outcome was reported, while a null error
        // inside it means success.
        ASSERT_TRUE(error);
        ASSERT_EQ(*error, nullptr);
    }
    void answerEveryQuery(const std::string& payload, const std::string& sender = "LIBS") {
        // Payload and sender are captured by value because the hook outlives this call. A later
        // call replaces the hook, and onQuery(nullptr) takes it away.
        ipcc->onQuery([this, payload, sender] { ipcc->deliver(kQueryResponseMessageType, payload, sender); });
    }

    // Exists before the test body runs, so that a test can set its flags before makeRig hands it
    // to the resolver.
    std::shared_ptr<FakeIpcc> ipcc = std::make_shared<FakeIpcc>();
    std::unique_ptr<ResolverRig> rig;
};

TEST_F(ResolverTest, InitialisationReportsTheMessagingAndTheEndPoint) {
    initialized();
    EXPECT_EQ(ipcc->shutdowns(), 0u);

    // The rig is given the fake when it is built, so each scenario replaces the fake first and the
    // rig after it.
    ipcc = std::make_shared<FakeIpcc>();
    ipcc->initializeResult = false;
    makeRig();
    auto error = rig->initialize();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)->code(), 40);
    EXPECT_TRUE(rig->sink->contains("Failed to initialize IPCC-1"));

    ipcc = std::make_shared<FakeIpcc>();
    ipcc->known = false;
    makeRig();
    error = rig->initialize();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)->code(), 41);
    EXPECT_EQ(ipcc->shutdowns(), 1u) << "the messaging is let go";
    // Every request after a failed initialisation fails with its error.
    auto result = rig->request();
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 41);

    // A missing messaging object gives the same code 40 as one that fails to initialise; only the
    // number in the log line, 0 instead of 1, tells them apart.
    ipcc = nullptr;
    makeRig();
    error = rig->initialize();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)->code(), 40);
    EXPECT_TRUE(rig->sink->contains("Failed to initialize IPCC-0"));
}

TEST_F(ResolverTest, EveryFailureToReachTheLibraryProcessSaysWhatToDo) {
    struct Case {
        std::function<void(FakeIpcc&)> breakIt;
        int code;
        const char* advice;
    };
    // Each row breaks a later step: starting the messaging, finding the end point, launching the
    // process. The last needs both flags, since a running process is queried without any launch.
    const Case cases[] = {
        {[](FakeIpcc& m) { m.initializeResult = false; }, 40,
         "this user can write the messaging's home folder"},
        {[](FakeIpcc& m) { m.known = false; }, 41, "names no end point \"LIBS\". Set CORVID_MESSAGING_HOME"},
        {[](FakeIpcc& m) {
             m.running = false;
             m.launchAccepted = false;
         },
         42, "check that the program the end-point registry names exists and runs"},
    };
    for (const Case& c : cases) {
        ipcc = std::make_shared<FakeIpcc>();
        c.breakIt(*ipcc);
        makeRig();
        // The outcome is not checked here because it differs by row: a refused launch shows only
        // at the request, after an initialisation that succeeds.
        rig->initialize();
        auto result = rig->request();
        ASSERT_TRUE(result);
        EXPECT_EQ(codeOf(*result), c.code);
        // A host that keeps asking meets the same failure each time, and hears the advice once.
        result = rig->request();
        ASSERT_TRUE(result);
        EXPECT_EQ(codeOf(*result), c.code);
        const auto lines = rig->sink->all();
        // Counts over the initialisation and both requests together, so advice repeated at any of
        // them makes the count 2.
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [&](const auto& line) { return line.message.find(c.advice) != std::string::npos; }),
            1)
            << c.code;
    }
}

TEST_F(ResolverTest, RequestBeforeInitialisationFinished) {
    ipcc->holdInitialize();
    makeRig();
    // Posted directly instead of through rig->initialize(), which returns the outcome: there is
    // none while the messaging is held.
    rig->onMain([&] { rig->resolver->initialize_("Lumo IPC Test", "1.0", rig->sharedData, rig->notify); });
    auto result = rig->request();
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 80);
    ipcc->releaseInitialize();
    ASSERT_TRUE(rig->notify->initialization());
}

// Once every job that holds the resolver has run, nothing else holds it: let go of the test's own
// reference and wait for that.
bool allJobsRan(std::shared_ptr<ProcessInfoResolver>& resolver) {
    // A weak pointer watches the resolver without keeping it alive, so it expires when the last
    // job drops its reference.
    const std::weak_ptr<ProcessInfoResolver> watched = resolver;
    // The parameter is a reference, so this empties the rig's own pointer. Callers must not use
    // rig->resolver afterwards.
    resolver.reset();
    return standins_test::eventually([&] { return watched.expired(); }, 5s);
}

TEST_F(ResolverTest, ShutdownWhileInitialisingReportsShut) {
    ipcc->holdInitialize();
    makeRig();
    rig->onMain([&] { rig->resolver->initialize_("Lumo IPC Test", "1.0", rig->sharedData, rig->notify); });
    rig->shutdown();
    // The error has to arrive while the messaging is still held, so it comes from the shut-down
    // and not from the initialisation ending.
    auto error = rig->notify->initialization();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)->code(), 16);
    // Nothing more is reported, neither the initialisation's own end nor a request.
    rig->onMain([&] { rig->resolver->requestProcessInfo_(); });
    ipcc->releaseInitialize();
    ASSERT_TRUE(allJobsRan(rig->resolver));
    // Checked only after all jobs have run: the released initialisation has ended by then, and a
    // second report from it would show here.
    EXPECT_EQ(rig->notify->initializationCount(), 1u);
    EXPECT_EQ(rig->notify->resultCount(), 0u);
}

TEST_F(ResolverTest, RunningProcessIsQueriedAndItsAnswerReported) {
    initialized();
    answerEveryQuery(answerPayload());
    auto result = rig->request();
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->isValid()) << codeOf(*result);
    EXPECT_EQ(result->value(), (ProcessInfo{"http://127.0.0.1:4711", "t0k", 15, 6, 15}));
    EXPECT_EQ(ipcc->launches(), 0u);
}

TEST_F(ResolverTest, RunningProcessThatNeverAnswersFailsOnceItsQueriesAreSpent) {
    initialized();
    const auto start = std::chrono::steady_clock::now();
    auto result = rig->request();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 20);
    EXPECT_EQ(ipcc->queries(), static_cast<size_t>(rig->resolver->maxQueryAttempts()));
    // 90 queries 10 ms apart.
    EXPECT_GE(elapsed, 800ms);
    EXPECT_LT(elapsed, 10s);
}

TEST_F(ResolverTest, LaunchedProcessThatStaysSilentFailsAtTheLaunchWait) {
    ipcc->running = false;
    initialized();
    const auto start = std::chrono::steady_clock::now();
    auto result = rig->request();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 42);
    EXPECT_EQ(ipcc->launches(), 1u);
    EXPECT_GE(elapsed, 400ms);
    // About 400 / 10 = 40 queries fit into the launch wait, fewer than the 90 allowed. That is why
    // the code is 42 and not the 20 of spent queries.
    EXPECT_LT(ipcc->queries(), static_cast<size_t>(rig->resolver->maxQueryAttempts())) << "queries were left";
    // The refusal of a launch fails at once.
    ipcc->launchAccepted = false;
    result = rig->request();
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 42);
}

TEST_F(ResolverTest, AnnouncedProcessIsQueriedAgainAndNoLongerFailsAtTheLaunchWait) {
    ipcc->running = false;
    initialized();
    // Posted without waiting for a result, because the test itself must deliver the messages that
    // lead to one.
    rig->onMain([&] { rig->resolver->requestProcessInfo_(); });
    ASSERT_TRUE(ipcc->waitForLaunches(1));
    ASSERT_TRUE(ipcc->deliver(kServiceInitializedMessageType, ""));
    // Past the launch wait: the announcement counts as an answer to it.
    std::this_thread::sleep_for(600ms);
    // An empty job lets those queued before it finish, so that a failure already on its way is
    // counted.
    rig->onMain([] {});
    EXPECT_EQ(rig->notify->resultCount(), 0u);
    ipcc->deliver(kQueryResponseMessageType, answerPayload());
    auto result = rig->notify->result(0);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isValid());
}

TEST_F(ResolverTest, QueryThatCannotBeSentFails) {
    initialized();
    ipcc->sendResult = 5;
    auto result = rig->request();
    ASSERT_TRUE(result);
    // An unusable answer gives 43 as well; 20 is for queries that were sent and stayed unanswered.
    EXPECT_EQ(codeOf(*result), 43);
}

TEST_F(ResolverTest, EveryAskedAnswerIsReportedEvenWhenNothingChanged) {
    initialized();
    answerEveryQuery(answerPayload());
    for (int i = 0; i < 3; ++i) {
        auto result = rig->request();
        ASSERT_TRUE(result) << "request " << i << " left without an answer";
        EXPECT_TRUE(result->isValid());
    }
    ipcc->onQuery(nullptr);
    // An unasked answer is news only when it differs from the last one reported.
    ipcc->deliver(kQueryResponseMessageType, answerPayload());
    ipcc->deliver(kQueryResponseMessageType, answerPayload("http://127.0.0.1:4712", "n3w"));
    // Results 0 to 2 belong to the three requests. Had the unchanged answer been reported, it
    // would sit at index 3 with the old host name and the count would reach 5.
    auto changed = rig->notify->result(3);
    ASSERT_TRUE(changed);
    ASSERT_TRUE(changed->isValid());
    EXPECT_EQ(changed->value().serviceHostname, "http://127.0.0.1:4712");
    rig->onMain([] {});
    EXPECT_EQ(rig->notify->resultCount(), 4u);
}

TEST_F(ResolverTest, AnswersAreJudged) {
    initialized();
    // The update field decides before the address does: "client" gives 45 although host and token
    // are there, "server" gives 46 without them. An unknown word, a payload that is not an object
    // and a host other than the loopback address all give 43.
    const std::pair<std::string, int32_t> cases[] = {
        {R"({"serviceHostname": "http://127.0.0.1:9", "serviceToken": "t", "apiVersion": 4.5})", 0},
        {R"({})", 43},
        {R"({"updateRequired": "client", "serviceHostname": "http://127.0.0.1:9", "serviceToken": "t"})", 45},
        {R"({"updateRequired": "server"})", 46},
        {R"({"updateRequired": "someday"})", 43},
        {R"([1, 2])", 43},
        {R"({"serviceHostname": "http://192.0.2.7:9", "serviceToken": "t"})", 43},
    };
    for (const auto& [payload, code] : cases) {
        answerEveryQuery(payload);
        auto result = rig->request();
        ASSERT_TRUE(result) << payload;
        EXPECT_EQ(codeOf(*result), code) << payload;
        if (code == 0) {
            // Neither number is in the payload: a version of 4.5 does not spoil the answer, which
            // is reported with 5 and 3 instead.
            EXPECT_EQ(result->value().apiVersion, 5);
            EXPECT_EQ(result->value().apiMinVersion, 3);
        }
    }
}

TEST_F(ResolverTest, ForwardsEveryMessageWithItsSenderExceptAnswersThatAreNotJson) {
    initialized();
    std::mutex mutex;
    std::vector<std::string> forwarded;
    rig->resolver->setMessageForwarder(
        [&](const std::string& type, const std::string& payload, const orvexLumoLib::MessageSender& sender) {
            // The forwarder may run on another thread than the test body, so both sides lock
            // before touching the list.
            std::lock_guard lock(mutex);
            forwarded.push_back(type + "|" + payload + "|" + sender.endpoint);
        });
    rig->onMain([&] { rig->resolver->requestProcessInfo_(); });
    ASSERT_TRUE(ipcc->deliver(kLibraryDeletedMessageType, "lib-1"));
    ASSERT_TRUE(ipcc->deliver(kEditElementRequestMessageType, "{}", "OTHERAPP"));
    // Delivered but not forwarded, and it does not end the pending request either: result 0 comes
    // from the valid answer that follows.
    ASSERT_TRUE(ipcc->deliver(kQueryResponseMessageType, "not json"));
    ASSERT_TRUE(ipcc->deliver(kQueryResponseMessageType, answerPayload()));
    ASSERT_TRUE(rig->notify->result(0));
    // Removes the forwarder only; the resolver still receives messages, so the next delivery
    // succeeds without reaching the list.
    rig->onMain([&] { rig->resolver->removeMessageListener_(); });
    ASSERT_TRUE(ipcc->deliver(kLibraryDeletedMessageType, "lib-2"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(forwarded, (std::vector<std::string>{
                             std::string(kLibraryDeletedMessageType) + "|lib-1|LIBS",
                             std::string(kEditElementRequestMessageType) + "|{}|OTHERAPP",
                             kQueryResponseMessageType + "|" + answerPayload() + "|LIBS",
                         }));
}

TEST_F(ResolverTest, TheLibraryProcessIsOnlyBelievedFromItsOwnEndPoint) {
    ipcc->running = false;
    initialized();
    rig->onMain([&] { rig->resolver->requestProcessInfo_(); });
    ASSERT_TRUE(ipcc->waitForLaunches(1));
    // The name must match exactly: another name, an empty one, different case and a longer name
    // with the right start are all refused.
    for (const std::string sender : {"POSER", "", "libs", "LIBS2"}) {
        ipcc->deliver(kQueryResponseMessageType, answerPayload("http://127.0.0.1:6666", "stolen"), sender);
        ipcc->deliver(kServiceInitializedMessageType, "", sender);
        ipcc->deliver(kServiceShutdownNotificationMessageType, "", sender);
    }
    // The silent launch fails at its wait: no answer was taken, no announcement counted, nothing was
    // launched again.
    auto result = rig->notify->result(0);
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 42);
    EXPECT_EQ(ipcc->launches(), 1u);
    EXPECT_TRUE(rig->sink->contains("from end point \"POSER\""));
}

// A launch wait left from an earlier launch must not fail a later request that a later launch serves.
TEST_F(ResolverTest, LaunchWaitOfAnEarlierLaunchDoesNotFailALaterRequest) {
    ipcc->running = false;
    // With a 2000 ms wait the queries number 2000 / 10 + 50 = 250, about 2.5 s. The second
    // request, made at 1.2 s, thus has queries left until about 3.7 s, and neither of its own
    // limits falls before the check at 2.5 s.
    makeRig(2000, 500);
    ASSERT_TRUE(rig->initialize());
    const auto start = std::chrono::steady_clock::now();
    answerEveryQuery(answerPayload());
    auto first = rig->request();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->isValid());
    ipcc->onQuery(nullptr);
    // The process went away; the second request launches again at about 1.2 s, so that the first
    // launch's wait ends (at 2 s) while the second one waits (until about 3.2 s).
    std::this_thread::sleep_until(start + 1200ms);
    rig->onMain([&] { rig->resolver->requestProcessInfo_(); });
    ASSERT_TRUE(ipcc->waitForLaunches(2));
    std::this_thread::sleep_until(start + 2500ms);
    rig->onMain([] {});
    EXPECT_EQ(rig->notify->resultCount(), 1u) << "the first launch's wait failed the second request";
    ipcc->deliver(kQueryResponseMessageType, answerPayload());
    auto second = rig->notify->result(1);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isValid()) << codeOf(*second);
}

TEST_F(ResolverTest, ShutdownNotificationRelaunchesAtMostOncePerLaunchWait) {
    initialized();
    answerEveryQuery(answerPayload());
    ASSERT_TRUE(rig->request());
    // Taken after the first request was answered, so a higher count later can only come from the
    // relaunch.
    const size_t queries = ipcc->queries();
    for (int i = 0; i < 5; ++i) {
        ipcc->deliver(kServiceShutdownNotificationMessageType, "");
    }
    ASSERT_TRUE(ipcc->waitForLaunches(1));
    rig->onMain([] {});
    // Five notifications arrive within one 400 ms launch wait: the first launches, the other four
    // are refused and logged.
    EXPECT_EQ(ipcc->launches(), 1u);
    EXPECT_GT(ipcc->queries(), queries) << "a query goes out with the launch";
    EXPECT_TRUE(rig->sink->contains("Not relaunching the library process"));
    // Once a launch wait has passed, the next one relaunches again; so does the manager's request.
    std::this_thread::sleep_for(450ms);
    ipcc->deliver(kServiceShutdownNotificationMessageType, "");
    ASSERT_TRUE(ipcc->waitForLaunches(2));
    std::this_thread::sleep_for(450ms);
    rig->resolver->launchProcess();
    ASSERT_TRUE(ipcc->waitForLaunches(3));
    // Those answers changed nothing and nobody asked: no report.
    rig->onMain([] {});
    EXPECT_EQ(rig->notify->resultCount(), 1u);
}

TEST_F(ResolverTest, ShutdownFailsThePendingRequestAndEndsTheWaits) {
    ipcc->running = false;
    makeRig(60000, 60000); // waits far longer than the test: a launch wait, and a query every 1.2 s
    ASSERT_TRUE(rig->initialize());
    rig->onMain([&] { rig->resolver->requestProcessInfo_(); });
    ASSERT_TRUE(ipcc->waitForLaunches(1));
    rig->shutdown();
    auto result = rig->notify->result(0);
    ASSERT_TRUE(result);
    EXPECT_EQ(codeOf(*result), 16);
    EXPECT_EQ(ipcc->shutdowns(), 1u);
    EXPECT_FALSE(ipcc->deliver(kQueryResponseMessageType, answerPayload())) << "the delegate is removed";
    rig->onMain([&] { rig->resolver->requestProcessInfo_(); });
    // allJobsRan gives up after 5 s, far less than the 60 s launch wait, so a job sleeping that
    // wait out while holding the resolver fails the test.
    EXPECT_TRUE(allJobsRan(rig->resolver)) << "a wait still sleeps after the shut-down";
    // The one result is the pending request's failure; the request made after the shut-down adds
    // none.
    EXPECT_EQ(rig->notify->resultCount(), 1u);
}

} // namespace
