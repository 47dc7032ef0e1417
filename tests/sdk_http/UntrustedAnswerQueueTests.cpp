// A library's request queue over the platform's own session, against a server that misbehaves on
// purpose: each broken or endless answer fails its own request, and the requests behind it go out.

#include "../support/ScriptedHTTPServer.h"
#include "HTTPTransport.h"
#include "QueueFixture.h"
#include "http/SimpleHTTPRequestQueue.h"

#include <OrvexMox/MoxErrorUtilities.h>
#include <gtest/gtest.h>

using namespace _orvexLumoLib;
using namespace std::chrono_literals;
using OrvexMoxTest::ScriptedHTTPServer;
using OrvexTest::ManualTaskQueue;
using OrvexTest::Replies;

namespace {

// Gives the request queue what it asks of its owner: a library id, two task queues and a session.
// Both task queues wrap the same ManualTaskQueue and differ just in their id, so the test's one
// runUntil call drives main and background work alike.
class PlatformSessionLibrary : public RequestQueueLibrary {
public:
    PlatformSessionLibrary(std::shared_ptr<ManualTaskQueue> mainQueue,
                           std::shared_ptr<OrvexMox::HTTPSession> session)
        : queue(std::move(mainQueue))
        , httpSession(std::move(session)) {}

    std::string requestQueueLibraryId() const override { return "L1"; }
    EnhancedTaskQueue requestQueueMainQueue() const override { return {queue, kMainTaskQueueId}; }
    EnhancedTaskQueue requestQueueBackgroundQueue() const override { return {queue, kBackgroundTaskQueueId}; }
    bool isManagerShut() const override { return false; }
    std::shared_ptr<OrvexMox::HTTPSession> serviceSession() const override { return httpSession; }

private:
    std::shared_ptr<ManualTaskQueue> queue;
    std::shared_ptr<OrvexMox::HTTPSession> httpSession;
};

std::shared_ptr<OrvexMox::HTTPSession> platformSession(const std::string& base) {
    OrvexMox::HTTPTransferTimeouts timeouts;
    timeouts.connect = 3000ms;
    timeouts.send = 3000ms;
    timeouts.receive = 3000ms;
    // The limit on the whole exchange is shorter than the 3 s phase limits. It bounds an answer
    // that keeps trickling bytes, which a limit on waiting for the next bytes alone may not stop.
    timeouts.wholeExchange = 800ms;
    constexpr uint64_t kCap = 1000;
#ifdef _WIN32
    return OrvexMox::createWin32HTTPSession(base, "", "tests/1.0", timeouts, kCap);
#else
    return OrvexMox::createCurlHTTPSession(base, "tests/1.0", timeouts, kCap);
#endif
}

// Each line in head must bring its own CRLF, because the CRLF added after it is the blank line
// that ends the headers.
std::string answer(const std::string& head, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n" + head + "\r\n" +
           body;
}

TEST(UntrustedAnswerQueue, EachBrokenAnswerFailsItsRequestAndTheQueueGoesOn) {
    struct Case {
        const char* name;
        ScriptedHTTPServer::Reply reply;
        bool fails;
    };
    // 1 + 2000 + 1 = 2002 bytes of valid JSON, past the cap of 1000, so its size is what is wrong
    // with it and not its syntax.
    const std::string big = "[" + std::string(2000, ' ') + "]";
    // "cut" declares 100 bytes and sends 2; "twolengths" declares 2 and 9 at once. "whole" has to
    // stay last: its success shows that the queue got past the four failures, and the wait below
    // watches for it alone.
    const Case cases[] = {
        {"endless", {answer("Content-Length: 100000000\r\n", "{}"), " "}, true},
        {"cut", {answer("Content-Length: 100\r\n", "{}")}, true},
        {"twolengths", {answer("Content-Length: 2\r\nContent-Length: 9\r\n", "{}")}, true},
        {"toolarge", {answer("Content-Length: " + std::to_string(big.size()) + "\r\n", big)}, true},
        {"whole", {answer("Content-Length: 2\r\n", "{}")}, false},
    };
    ScriptedHTTPServer::Replies replies;
    for (const Case& c : cases) {
        // The "L1" in the path must match requestQueueLibraryId, as the requests below are added
        // by bare name.
        replies[std::string("/libraries/L1/") + c.name] = c.reply;
    }
    ScriptedHTTPServer server(replies);
    Replies seen;
    auto main = std::make_shared<ManualTaskQueue>();
    auto session = platformSession(server.url(""));
    ASSERT_TRUE(session);
    auto library = std::make_shared<PlatformSessionLibrary>(main, session);
    auto queue = SimpleHTTPRequestQueue::create(library);
    for (const Case& c : cases) {
        queue->addRequest(HTTPRequestData::makeGet(c.name, seen.handler(c.name)), true);
    }
    // Five exchanges of at most 800 ms take about 4 s even one after another, so 20 s leaves ample
    // room.
    EXPECT_TRUE(main->runUntil([&] { return seen.has("whole"); }, 20s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrvexTest::Reply reply = seen.get(c.name);
        // Exactly one call: a handler that is dropped or called twice fails here.
        EXPECT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.valid, !c.fails) << reply.json;
    }
    EXPECT_EQ(seen.get("whole").json, "{}");
    main->close();
}

} // namespace
