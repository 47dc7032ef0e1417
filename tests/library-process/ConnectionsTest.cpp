// What the library process holds for its clients: a held poll ends when its client goes, and the
// connections served at once are bounded, the rest waiting their turn.
#include "ServiceFixture.h"

#include <boost/asio.hpp>
#include <future>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace lumo::test {
namespace {

using namespace std::chrono_literals;

class ConnectionsTest : public ServiceFixture {
protected:
    // Polls are held far longer than a test waits: only a change or the client can end them. One library
    // is there; returns the body of a library poll that knows it.
    std::string startHoldingPolls() {
        start({"--poll-timeout-ms", "600000"});
        makeLibrary("one");
        return http->send("POST", "/notifications/libraries", "{}").body;
    }
};

namespace asio = boost::asio;

// A connection written byte for byte, for what the client never does: pipelined requests, a half-close.
class RawConnection {
public:
    explicit RawConnection(uint16_t port) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }

    void send(const std::string& method, const std::string& target, const std::string& body = {}) {
        const std::string text = method + " " + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: " + LibraryProcess::kToken +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        asio::write(socket_, asio::buffer(text));
    }
    void sendRaw(const std::string& text) { asio::write(socket_, asio::buffer(text)); }
    void closeSending() { socket_.shutdown(asio::ip::tcp::socket::shutdown_send); }

    // What arrives until the server closes the connection or the time is up.
    std::string receive(std::chrono::milliseconds limit) {
        std::string received;
        asio::async_read(socket_, asio::dynamic_buffer(received),
                         [this](boost::system::error_code ec, size_t) { closed_ = ec == asio::error::eof; });
        io_.run_for(limit);
        return received;
    }
    bool closed() const { return closed_; }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
    bool closed_ = false;
};

size_t answersIn(const std::string& received, const std::string& status) {
    size_t count = 0;
    for (size_t at = received.find("HTTP/1.1 " + status); at != std::string::npos;
         at = received.find("HTTP/1.1 " + status, at + 1))
        ++count;
    return count;
}

TEST_F(ConnectionsTest, AHeldPollEndsWhenItsClientGoes) {
    const std::string known = startHoldingPolls();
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

// A client that closes only its sending side still reads: every request it sent is answered, a held poll
// too, which its half-close ends at once; only then is the connection closed.
TEST_F(ConnectionsTest, AClientThatStopsSendingStillGetsEveryAnswer) {
    const std::string known = startHoldingPolls();
    struct Case {
        const char* method;
        const char* target;
        std::string body;
    };
    const Case cases[] = {
        {"POST", "/libraries", R"({"name":"two","unknown":{"toolkit#id":""}})"},
        {"POST", "/notifications/libraries", known},
        {"POST", "/notifications/libraries/sync", R"({"state":"ok"})"},
    };
    for (const Case& c : cases) {
        RawConnection connection(process->port());
        connection.send(c.method, c.target, c.body);
        connection.send("GET", "/libraries");
        connection.closeSending();
        const std::string received = connection.receive(20000ms);
        EXPECT_EQ(answersIn(received, "200 "), 2u) << c.target << "\n" << received << "\n" << process->log();
        EXPECT_TRUE(connection.closed()) << c.target << ": the connection stays open";
    }
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 2u);
}

// The next request, sent while a poll is held, is kept for its turn; the client's going still ends the
// hold.
TEST_F(ConnectionsTest, AHeldPollWithAPipelinedRequestBehindItEndsWhenItsClientGoes) {
    start({"--poll-timeout-ms", "600000"});
    {
        RawConnection connection(process->port());
        connection.send("POST", "/notifications/libraries/sync", R"({"state":"ok"})");
        ASSERT_TRUE(process->waitForLogLines("holding a sync poll", 1)) << process->log();
        connection.send("GET", "/libraries");
    }
    EXPECT_TRUE(process->waitForLogLines("the client of a held sync poll has gone", 1)) << process->log();

    // Both are answered, in their order, to a client that stays.
    RawConnection staying(process->port());
    staying.send("POST", "/notifications/libraries/sync", R"({"state":"ok"})");
    ASSERT_TRUE(process->waitForLogLines("holding a sync poll", 2)) << process->log();
    staying.send("GET", "/libraries");
    staying.closeSending();
    const std::string received = staying.receive(20000ms);
    EXPECT_EQ(answersIn(received, "200 "), 2u) << received;
    EXPECT_TRUE(staying.closed()) << "the connection stays open";
    EXPECT_LT(received.find("\"state\""), received.find("\"libraries\"")) << received;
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

// Connections that never send a request, or never finish one, give their place back after the wait
// for a request: at the bound they would otherwise keep every newcomer, the SDK among them, out for good.
TEST_F(ConnectionsTest, ConnectionsThatSendNoWholeRequestCannotKeepTheOthersOut) {
    constexpr int kBound = 3;
    start({"--max-connections", std::to_string(kBound), "--request-wait-ms", "2000"});
    http.reset();
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < kBound; ++i)
        idle.push_back(std::make_unique<RawConnection>(process->port()));
    // One of them trickles the start of a request and stops.
    idle.back()->sendRaw("GET /libraries HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    EXPECT_TRUE(process->waitForLogLines("connections are in use; more wait until one ends", 1))
        << process->log();
    // Far longer than the wait for a request: judged by the answer, not by how soon it came.
    EXPECT_EQ(process->client().send("GET", "/libraries", {}, 20000ms).status, 200) << process->log();
    for (auto& connection : idle) {
        connection->receive(5000ms);
        EXPECT_TRUE(connection->closed()) << "an idle connection is closed by the server";
    }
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
