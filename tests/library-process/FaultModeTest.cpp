/*
 * Makes the service misbehave on request and checks what its clients then see. A test posts rules
 * to /_test/faults, and a later request that matches one gets the scripted status, delay or broken
 * answer. Rules are used up as they match, so the order of requests within a test decides what
 * each of them receives. The fixture starts the process with --fault-mode; the last test starts
 * one without it and expects the control paths to be unknown.
 */
#include "ServiceFixture.h"

#include <chrono>
#include <thread>

namespace lumo::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class FaultModeTest : public ServiceFixture {
protected:
    void SetUp() override { start({"--fault-mode"}); }
    void script(const std::string& rules) { call("POST", "/_test/faults", rules); }
};

TEST_F(FaultModeTest, AnswersScriptedStatusesForMatchingRequestsOnly) {
    struct Case {
        const char* rule;
        int status;
        const char* body;
    };
    for (const Case& c :
         {Case{R"({"action":"status","status":403,"body":{"userId":"u1"}})", 403, R"({"userId":"u1"})"},
          Case{R"({"action":"status","status":403})", 403, "{}"},
          Case{R"({"action":"status","status":503})", 503, "{}"},
          Case{R"({"action":"status","status":500})", 500, "{}"},
          Case{R"({"action":"status","status":201,"body":{"id":"x"}})", 201, R"({"id":"x"})"}}) {
        // None of these rules names a method or path, so the next request matches. The second
        // request of each round shows that the rule is then used up.
        script(c.rule);
        HttpAnswer a = http->send("GET", "/libraries");
        EXPECT_EQ(a.status, c.status) << c.rule;
        EXPECT_EQ(a.body, c.body) << c.rule;
        EXPECT_EQ(http->send("GET", "/libraries").status, 200) << "a rule applies once by default";
    }

    // Only a matching request uses up the count: the GET passes and leaves it at 2, two POSTs get
    // 503, and the third is served.
    script(R"([{"method":"POST","path":"/libraries","action":"status","status":503,"count":2}])");
    EXPECT_EQ(http->send("GET", "/libraries").status, 200) << "another method";
    EXPECT_EQ(http->send("POST", "/libraries", R"({"name":"a"})").status, 503);
    EXPECT_EQ(http->send("POST", "/libraries", R"({"name":"a"})").status, 503);
    EXPECT_EQ(http->send("POST", "/libraries", R"({"name":"a"})").status, 200);

    // A count of 0 sets no limit, so the rule holds until the DELETE clears it.
    script(R"({"action":"status","status":500,"count":0})");
    EXPECT_EQ(http->send("GET", "/libraries").status, 500);
    EXPECT_EQ(http->send("GET", "/libraries").status, 500);
    call("DELETE", "/_test/faults");
    EXPECT_EQ(http->send("GET", "/libraries").status, 200);

    call("POST", "/_test/faults", R"({"action":"explode"})", 400);
    call("POST", "/_test/faults", "not json", 400);
}

TEST_F(FaultModeTest, DelaysDropsMalformsAndWithholdsAnswers) {
    script(R"({"action":"delay","delayMs":300})");
    // Started after the rule is posted, so the time measured is that of the delayed request alone.
    auto t0 = Clock::now();
    EXPECT_EQ(http->send("GET", "/libraries").status, 200);
    EXPECT_GE(Clock::now() - t0, milliseconds(300));

    script(R"({"action":"status","status":200,"body":{"libraries":[]},"delayMs":300})");
    t0 = Clock::now();
    HttpAnswer late = http->send("GET", "/libraries");
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.body, R"({"libraries":[]})");
    EXPECT_GE(Clock::now() - t0, milliseconds(300)) << "a scripted answer waits for its delay";

    script(R"({"action":"drop"})");
    // A status of -1 is what the client reports when no answer came.
    EXPECT_EQ(http->send("POST", "/libraries", R"({"name":"dropped"})").status, -1);
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 0u) << "a dropped request is not handled";

    script(R"({"action":"malformed"})");
    HttpAnswer bad = http->send("GET", "/libraries");
    EXPECT_EQ(bad.status, 200);
    rapidjson::Document doc;
    doc.Parse(bad.body.c_str());
    EXPECT_TRUE(doc.HasParseError()) << bad.body;

    script(R"({"action":"withhold"})");
    t0 = Clock::now();
    // Here the client gives up first, after its own limit of 400 ms.
    EXPECT_EQ(http->send("GET", "/libraries", "", milliseconds(400)).status, -1);
    EXPECT_GE(Clock::now() - t0, milliseconds(400));
    EXPECT_EQ(http->send("GET", "/libraries").status, 200) << "the next request is served";

    // Held for 100 ms and then ended without an answer, long before the client's limit of 3000 ms;
    // the status is -1 all the same.
    script(R"({"action":"withhold","holdMs":100})");
    EXPECT_EQ(http->send("GET", "/libraries", "", milliseconds(3000)).status, -1);
}

TEST_F(FaultModeTest, ControlNeedsTheToken) {
    // The GET that follows is answered, which shows that the refused "drop" rule was not stored.
    EXPECT_EQ(http->sendWithToken(std::nullopt, "POST", "/_test/faults", R"({"action":"drop"})").status, 401);
    EXPECT_EQ(http->send("GET", "/libraries").status, 200);
}

TEST(FaultModeOffTest, IsUnreachableWithoutTheStartFlag) {
    TempFolder temp;
    LibraryProcess process(temp.path() / "data");
    process.waitUntilReady();
    HttpClient http = process.client();
    // A count of 0 would make the rule last, so the plain 200 at the end also shows that it had no
    // effect.
    EXPECT_EQ(http.send("POST", "/_test/faults", R"({"action":"status","status":500,"count":0})").status,
              404);
    EXPECT_EQ(http.send("POST", "/_test/stop").status, 404);
    EXPECT_EQ(http.send("GET", "/libraries").status, 200);
}

} // namespace
} // namespace lumo::test
