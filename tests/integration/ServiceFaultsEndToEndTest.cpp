// The library service misbehaving under the manager: each wrong answer, a dropped or withheld
// connection, a service that starts or stops, fails the call it meets with the SDK's code at once, and
// the next call succeeds with everything the service acknowledged still there.

#include "FaultsOverStandIns.h"

namespace {

using namespace integration_test;

struct AnswerFault {
    const char* name;
    const char* rule; // the fault's action and what goes with it
    int32_t code;
};

// Unless the fault says otherwise, every request to the path meets it until the test clears it: the
// manager itself may ask for a library that changed.
std::string ruleFor(const std::string& method, const std::string& path, const std::string& fault) {
    const std::string count = fault.find("\"count\"") == std::string::npos ? R"(,"count":0)" : "";
    return R"({"method":")" + method + R"(","path":")" + path + R"(",)" + fault + count + "}";
}

const AnswerFault kAnswerFaults[] = {
    {"403 naming a user", R"("action":"status","status":403,"body":{"userId":"u1"})", kErrorNoLibraryAccess},
    {"403 naming an empty user", R"("action":"status","status":403,"body":{"userId":""})",
     kErrorNoLoggedInUser},
    {"403 naming no user", R"("action":"status","status":403,"body":{"error":"signed out"})",
     kErrorNoLoggedInUser},
    {"503", R"("action":"status","status":503)", kErrorBackEndUnreachable},
    {"500", R"("action":"status","status":500,"body":{"error":"broken"})", kErrorUnexpectedHTTPResponse},
    {"201 with a record", R"("action":"status","status":201,"body":{"id":"made","name":"Made"})",
     kErrorUnexpectedHTTPResponse},
    // Every time: the transport sends a request again on another kept-alive connection that dies
    // before it answers.
    {"connection dropped every time", R"("action":"drop","count":0)", kErrorHTTPConnectionError},
    {"body that is not JSON", R"("action":"malformed")", kErrorLogicalError},
    {"answer withheld, then the connection closed", R"("action":"withhold","holdMs":300,"count":0)",
     kErrorHTTPConnectionError},
};

class ServiceFaults : public FaultsOverStandIns {
protected:
    void SetUp() override {
        registerFaultyLibraryProcess();
        initialize();
        const LibraryResult added = await(addLibrary("Acknowledged"));
        ASSERT_TRUE(added.isValid()) << codeOf(added);
        acknowledged = added.value().id();
    }

    void expectAcknowledgedKept() {
        const LibraryResult fetched = await(fetchLibrary(acknowledged));
        ASSERT_TRUE(fetched.isValid()) << codeOf(fetched);
        EXPECT_EQ(fetched.value().name(), "Acknowledged");
        EXPECT_TRUE(containsLibrary(await(fetchLibraries()), acknowledged));
    }

    std::string acknowledged;
};

TEST_F(ServiceFaults, AWrongAnswerToARequestFailsItWithTheSdkCodeAndTheNextOneSucceeds) {
    for (const AnswerFault& fault : kAnswerFaults) {
        SCOPED_TRACE(fault.name);
        addFault(ruleFor("GET", "/libraries/" + acknowledged, fault.rule));
        const Timed<BackEndLibraryInfo> failed = timed(fetchLibrary(acknowledged));
        EXPECT_EQ(codeOf(failed.result), fault.code);
        EXPECT_LT(failed.took, kAnswerBound);
        EXPECT_EQ(backEndState(), State::kConnected);
        clearFaults();
        expectAcknowledgedKept();
    }
    EXPECT_EQ(libraryProcessesHeard().size(), 1u) << "no fault of an answer has the process launched again";
}

// A change the service never saw fails, and the service holds nothing of it; a change the service made
// despite a wrong answer is there when the list is read again.
TEST_F(ServiceFaults, AWrongAnswerToAChangeLosesNothingTheServiceAcknowledged) {
    for (const AnswerFault& fault : kAnswerFaults) {
        SCOPED_TRACE(fault.name);
        addFault(ruleFor("POST", "/libraries", fault.rule));
        const Timed<BackEndLibraryInfo> failed = timed(addLibrary(fault.name));
        EXPECT_EQ(codeOf(failed.result), fault.code);
        EXPECT_LT(failed.took, kAnswerBound);
        clearFaults();
        const LibrariesResult listed = await(fetchLibraries());
        ASSERT_TRUE(listed.isValid()) << codeOf(listed);
        for (const BackEndLibraryInfo& library : *listed.value()) {
            EXPECT_NE(library.name(), fault.name) << "the faults come before the service acts";
        }
        expectAcknowledgedKept();
    }
    const Timed<BackEndLibraryInfo> added = timed(addLibrary("After The Faults"));
    ASSERT_TRUE(added.result.isValid()) << codeOf(added.result);
    EXPECT_TRUE(containsLibrary(await(fetchLibraries()), added.result.value().id()));
}

// The library list is asked for again after a transient failure; any other failure ends it.
TEST_F(ServiceFaults, TheLibraryListOutlastsTransientFailuresOnly) {
    const struct {
        const char* name;
        const char* rule;
        int32_t code;
    } cases[] = {
        {"503 twice", R"("action":"status","status":503,"count":2)", kErrorNone},
        {"dropped connection, three times", R"("action":"drop","count":3)", kErrorNone},
        {"500", R"("action":"status","status":500)", kErrorUnexpectedHTTPResponse},
        {"body that is not JSON", R"("action":"malformed")", kErrorLogicalError},
        {"403 naming a user", R"("action":"status","status":403,"body":{"userId":"u1"})",
         kErrorNoLibraryAccess},
    };
    const ShortListRetries shortRetries;
    for (const auto& fault : cases) {
        SCOPED_TRACE(fault.name);
        addFault(ruleFor("GET", "/libraries", fault.rule));
        const Timed<std::shared_ptr<std::vector<BackEndLibraryInfo>>> listed = timed(fetchLibraries());
        EXPECT_EQ(codeOf(listed.result), fault.code);
        EXPECT_LT(listed.took, kAnswerBound);
        if (fault.code == kErrorNone) {
            EXPECT_TRUE(containsLibrary(listed.result, acknowledged));
        }
        clearFaults();
    }
    expectAcknowledgedKept();
}

// A service that is still starting answers 503: a single library's request fails with code 20 at once,
// and succeeds once the service is up.
TEST_F(FaultsOverStandIns, ARequestWhileTheServiceStartsFailsWithCode20AndSucceedsOnceItIsUp) {
    registerFaultyLibraryProcess({"--startup-delay-ms", "1500"});
    initialize();
    const ShortListRetries shortRetries;
    const Timed<BackEndLibraryInfo> starting = timed(fetchLibrary("any"));
    EXPECT_EQ(codeOf(starting.result), kErrorBackEndUnreachable);
    EXPECT_LT(starting.took, kAnswerBound);
    const LibrariesResult listed =
        onceRecovered<std::shared_ptr<std::vector<BackEndLibraryInfo>>>([&] { return fetchLibraries(); });
    EXPECT_TRUE(listed.isValid()) << codeOf(listed);
    EXPECT_EQ(libraryProcessesHeard().size(), 1u);
}

// A service that stops answers 503 while it winds down and then ends: the manager has the process
// launched again, which serves what the first one acknowledged.
TEST_F(FaultsOverStandIns, ARequestWhileTheServiceStopsFailsWithCode20AndTheNextProcessServesIt) {
    registerFaultyLibraryProcess();
    initialize();
    const LibraryResult added = await(addLibrary("Before The Stop"));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    const std::set<uint64_t> first = libraryProcessesHeard();
    lumo::test::HttpClient control = service();
    ASSERT_EQ(control.send("POST", "/_test/stop").status, 200);
    ASSERT_TRUE(standins_test::eventually([&] { return control.send("GET", "/libraries").status == 503; }));
    const Timed<BackEndLibraryInfo> stopping = timed(fetchLibrary(added.value().id()));
    EXPECT_EQ(codeOf(stopping.result), kErrorBackEndUnreachable);
    EXPECT_LT(stopping.took, kAnswerBound);

    killed = first; // ended by itself
    const LibraryResult again =
        onceRecovered<BackEndLibraryInfo>([&] { return fetchLibrary(added.value().id()); });
    ASSERT_TRUE(again.isValid()) << codeOf(again);
    EXPECT_EQ(again.value().name(), "Before The Stop");
    EXPECT_TRUE(relaunched());
    EXPECT_EQ(backEndState(), State::kConnected);
}

// An answer withheld for as long as the process runs: shutting the manager down answers the call at once.
TEST_F(ServiceFaults, AWithheldAnswerIsAnsweredByTheShutdown) {
    addFault(ruleFor("GET", "/libraries/" + acknowledged, R"("action":"withhold")"));
    auto held = fetchLibrary(acknowledged);
    ASSERT_TRUE(faultMet("withhold", "GET", "/libraries/" + acknowledged));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->shutdown(), nullptr);
    const LibraryResult answered = await(std::move(held), kAnswerBound);
    EXPECT_EQ(codeOf(answered), kErrorManagerShut);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kAnswerBound);
}

} // namespace
