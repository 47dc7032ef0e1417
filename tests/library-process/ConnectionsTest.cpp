// What the library process holds for its clients: a held poll ends when its client goes, and the
// connections served at once are bounded, the rest waiting their turn.
#include "ServiceFixture.h"

#include <future>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace lumo::test {
namespace {

using namespace std::chrono_literals;

class ConnectionsTest : public ServiceFixture {};

TEST_F(ConnectionsTest, AHeldPollEndsWhenItsClientGoes) {
    // Held far longer than the test waits: only the client's going can end them.
    start({"--poll-timeout-ms", "600000"});
    makeLibrary("one");
    const std::string known = http->send("POST", "/notifications/libraries", "{}").body;
    struct Case {
        const char* target;
        std::string body;
        const char* ended;
    };
    const Case cases[] = {
        {"/notifications/libraries", known, "the client of a held library poll has gone"},
        {"/notifications/libraries/sync", R"({"state":"ok"})", "the client of a held sync poll has gone"},
    };
    for (const Case& c : cases) {
        // The client gives up on its own and closes its connection, before or after the hold began.
        HttpClient leaving = process->client();
        EXPECT_EQ(leaving.send("POST", c.target, c.body, 200ms).status, -1) << c.target;
        EXPECT_TRUE(process->waitForLogLines(c.ended, 1)) << c.target << "\n" << process->log();
    }
    // A poll whose client stays is still held and answered by a change.
    auto held = std::async(std::launch::async, [&] {
        return process->client().send("POST", "/notifications/libraries", known, 20000ms);
    });
    ASSERT_TRUE(process->waitForLogLines("holding a library poll", 2)) << process->log();
    makeLibrary("two");
    EXPECT_EQ(held.get().status, 200);
}

TEST_F(ConnectionsTest, ABurstPastTheBoundWaitsItsTurnIsLoggedAndEveryRequestIsServed) {
    constexpr int kBound = 4;
    start({"--max-connections", std::to_string(kBound)});
    // The bound's connections stay open, idle between requests.
    std::vector<HttpClient> kept;
    for (int i = 0; i < kBound - 1; ++i) {
        kept.push_back(process->client());
        EXPECT_EQ(kept.back().send("GET", "/libraries").status, 200);
    }
    std::vector<std::future<int>> burst;
    for (int i = 0; i < 32; ++i)
        burst.push_back(std::async(std::launch::async, [&] {
            return process->client().send("GET", "/libraries", {}, 20000ms).status;
        }));
    EXPECT_TRUE(process->waitForLogLines("connections are in use; more wait until one ends", 1))
        << process->log();
    for (auto& answer : burst)
        EXPECT_EQ(answer.get(), 200);
    kept.clear();
    EXPECT_GE(process->logLinesContaining("a connection is free again"), 1u) << process->log();
    EXPECT_EQ(http->send("GET", "/libraries").status, 200);
}

#ifndef _WIN32
// A process out of descriptors cannot take a connection: it says so, and takes them again once there are
// descriptors to spare.
TEST_F(ConnectionsTest, RunningOutOfDescriptorsIsLoggedAndOvercome) {
    // The program inherits the limit, which this test program then takes back.
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit low = original;
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    try {
        start({"--max-connections", "1000"});
    } catch (...) {
        setrlimit(RLIMIT_NOFILE, &original);
        throw;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);

    // Connections kept open, more than the descriptors allow; those the process cannot take get no
    // answer, and their clients stop waiting for one.
    std::vector<HttpClient> clients;
    for (int i = 0; i < 80; ++i) {
        clients.push_back(process->client());
        clients.back().send("GET", "/libraries", {}, 200ms);
    }
    EXPECT_TRUE(process->waitForLogLines("cannot accept a connection", 1)) << process->log();
    clients.clear();
    EXPECT_TRUE(process->waitForLogLines("connections are accepted again", 1)) << process->log();
    EXPECT_EQ(http->send("GET", "/libraries").status, 200);
}
#endif

} // namespace
} // namespace lumo::test
