// WinHTTP's reports to the status callback are counted, so that the module is unloaded only once none can
// come any more: however a session and its requests end, nothing is owed once they are gone, and the
// wait does not end while a handle is still open.

#include "../SessionTestSupport.h"
#include "Win32HTTPCallbacks.h"

#include <functional>
#include <gtest/gtest.h>

using namespace OrvexMox;
using namespace OrvexMoxTest;

namespace {

using namespace std::chrono_literals;

// Far longer than WinHTTP takes to report a closing, far shorter than a test's time-out.
constexpr auto kBound = 2000ms;

TEST(StatusCallbacks, NothingIsOwedOnceTheSessionAndItsRequestsAreGone) {
    struct Case {
        const char* name;
        // Starts the case's request, if any, on the session and the server; true when it is still to
        // answer.
        std::function<bool(HTTPSession&, LoopbackHTTPServer&, Exchange&)> use;
    };
    const auto start = [](HTTPSession& session, const std::string& url, Exchange& exchange) {
        return session.createRequest("GET", url)->invoke(exchange.completion(), {});
    };
    const std::vector<Case> cases = {
        {"a session never used", [](HTTPSession&, LoopbackHTTPServer&, Exchange&) { return false; }},
        {"a request never sent",
         [](HTTPSession& session, LoopbackHTTPServer&, Exchange&) {
             session.createRequest("GET", "/bytes/5");
             return false;
         }},
        {"a request whose handle cannot be opened",
         [&](HTTPSession& session, LoopbackHTTPServer&, Exchange& exchange) {
             start(session, "http://" + std::string(600, 'h') + ".invalid/echo", exchange);
             return true;
         }},
        {"an exchange to its end",
         [&](HTTPSession& session, LoopbackHTTPServer&, Exchange& exchange) {
             start(session, "/bytes/20000", exchange);
             return true;
         }},
        {"an exchange cancelled mid-way",
         [&](HTTPSession& session, LoopbackHTTPServer& server, Exchange& exchange) {
             const auto transfer = start(session, "/stall", exchange);
             EXPECT_TRUE(server.waitForRequest("/stall", 5000));
             transfer->cancel();
             server.releaseStalled();
             return false;
         }},
        {"an exchange still out when the session is let go",
         [&](HTTPSession& session, LoopbackHTTPServer& server, Exchange& exchange) {
             start(session, "/stall", exchange);
             EXPECT_TRUE(server.waitForRequest("/stall", 5000));
             // It ends, with a lost connection, after the caller's last hold on the session is gone.
             server.releaseStalled();
             return true;
         }},
    };
    for (const Case& c : cases) {
        LoopbackHTTPServer server;
        // What the exchange answers holds its request, and so its session: it goes before the wait.
        auto exchange = std::make_unique<Exchange>();
        bool answers = false;
        {
            const std::shared_ptr<HTTPSession> session = makeSession(server.url(), HTTPTransferTimeouts{});
            ASSERT_TRUE(session) << c.name;
            answers = c.use(*session, server, *exchange);
        }
        if (answers) {
            ASSERT_TRUE(exchange->wait()) << c.name;
        }
        exchange.reset();
        EXPECT_TRUE(waitForStatusCallbacks(kBound)) << c.name;
    }
}

TEST(StatusCallbacks, TheWaitLastsWhileAHandleIsOpen) {
    LoopbackHTTPServer server;
    std::shared_ptr<HTTPSession> session = makeSession(server.url());
    ASSERT_TRUE(session);
    std::shared_ptr<HTTPRequest> unsent = session->createRequest("GET", "/bytes/5");
    // Runs out: the module is then kept loaded, which changes nothing for a program.
    EXPECT_FALSE(waitForStatusCallbacks(50ms));
    session.reset();
    EXPECT_FALSE(waitForStatusCallbacks(50ms)) << "the request holds its session and its own handles";
    // Released with the session's last hold: every handle is closed.
    unsent.reset();
    EXPECT_TRUE(waitForStatusCallbacks(kBound));
}

} // namespace
