// The platform session against a real server on loopback: WinHTTP on Windows, libcurl elsewhere.

#include "../support/CapturingLogger.h"
#include "../support/Signal.h"
#include "OrvexMox/DataBuffer.h"
#include "OrvexMox/FileSystemUtilities.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "SessionTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace OrvexMox;
using namespace OrvexMoxTest;

namespace {

// The framework builds a new fixture for each test, so no test sees the requests or default
// headers of another.
class PlatformSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = makeSession(server.url());
        // A fatal failure in SetUp keeps the test body from running with a null session.
        ASSERT_TRUE(session);
    }

    void TearDown() override {
        for (const std::string& path : files) {
            // Errors are ignored, because a test may have asked for a path at which no file was
            // ever made.
            FileSystemUtilities::deleteItemAtPath(path, nullptr);
        }
    }

    std::string temporaryFile() {
        // The path is noted before the test gets it, so it is cleaned up even when the test stops
        // early.
        files.push_back(FileSystemUtilities::generateUniqueTemporaryPath());
        return files.back();
    }

    std::string fileContent(const std::string& path) {
        const auto data = FileSystemUtilities::readDataAtPath(path, nullptr);
        // A marker instead of an empty text keeps a missing file apart from an empty one.
        return data ? data->toString() : std::string("<missing>");
    }

    bool fileExists(const std::string& path) {
        // A check that fails counts as no file.
        return FileSystemUtilities::itemExistsAtPath(path, nullptr).valueOr(false);
    }

    // Runs one request to its end; fails the test when it does not end in time.
    void run(const std::shared_ptr<HTTPRequest>& request, Exchange& exchange) {
        // The assertions here leave only this helper, not the test that called it. Tests therefore
        // assert on the response or error themselves before they use it.
        auto transfer = request->invoke(exchange.completion(), exchange.progress());
        ASSERT_TRUE(transfer);
        ASSERT_TRUE(exchange.wait());
    }

    // Declared before the session, so it is destroyed after it and the session's connections still
    // have their peer while the session goes away.
    LoopbackHTTPServer server;
    std::shared_ptr<HTTPSession> session;
    std::vector<std::string> files;
};

TEST_F(PlatformSessionTest, MethodsCarryTheirBodiesAndTheSessionHeaders) {
    session->setDefaultHeader("token", "secret-1");
    session->setDefaultHeader("x-client-version", "3");
    // The server speaks plain HTTP, so this token must not be sent: each row below checks that no
    // authorization header arrives.
    session->setAuthToken("never-over-http");

    struct Case {
        const char* method;
        Optional<std::string> body;
    };
    // An absent body and an empty one are different cases. The POST with an empty text still calls
    // setData, so it must carry its content type and a content length of "0".
    const Case cases[] = {{"GET", {}},
                          {"DELETE", {}},
                          {"POST", std::string("{\"name\":\"a\"}")},
                          {"PUT", std::string("put body")},
                          {"PATCH", std::string("patch body")},
                          {"DELETE", std::string("delete body")},
                          {"POST", std::string()},
                          // Logged as a misuse, and still sent as given.
                          {"get", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body.valueOr("<none>"));
        auto request = session->createRequest(c.method, "/echo?case=1");
        if (c.body.isValid()) {
            request->setData(c.body.value(), std::string("application/json"));
        }
        Exchange exchange;
        run(request, exchange);
        ASSERT_FALSE(exchange.error()) << describeErrorWithComponents(exchange.error());
        ASSERT_TRUE(exchange.response());
        EXPECT_EQ(exchange.response()->statusCode(), 200);
        // The server returns the method it saw in X-Method; the odd spelling here shows that the
        // lookup ignores case.
        EXPECT_EQ(exchange.response()->getHeader("x-METHOD").valueOr(""), c.method);
        EXPECT_EQ(exchange.response()->getData(), c.body.valueOr(""));

        // The rows all use the same target, but they run one after another, so the last match is
        // this row's request.
        const RecordedRequest seen = server.lastRequest("/echo");
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.target, "/echo?case=1");
        EXPECT_EQ(seen.body, c.body.valueOr(""));
        EXPECT_EQ(seen.header("user-agent"), kAgent);
        EXPECT_EQ(seen.header("token"), "secret-1");
        EXPECT_EQ(seen.header("x-client-version"), "3");
        EXPECT_FALSE(seen.hasHeader("authorization"));
        if (c.body.isValid()) {
            EXPECT_EQ(seen.header("content-type"), "application/json");
            EXPECT_EQ(seen.header("content-length"), std::to_string(c.body.value().size()));
        }
    }
}

TEST_F(PlatformSessionTest, HeadersSetLaterReachOnlyLaterRequests) {
    session->setDefaultHeader("x-one", "first");
    // The request takes its copy of the default headers when it is created, not when it is
    // invoked. That is why it still sends "first" and lacks the header added afterwards. It is
    // also given a full URL, where the later one passes a path that the session completes.
    auto early = session->createRequest("GET", server.url("/echo"));
    session->setDefaultHeader("x-one", "second");
    session->setDefaultHeader("x-two", "2");

    Exchange earlyExchange;
    run(early, earlyExchange);
    RecordedRequest seen = server.lastRequest("/echo");
    EXPECT_EQ(seen.header("x-one"), "first");
    EXPECT_FALSE(seen.hasHeader("x-two"));

    Exchange lateExchange;
    run(session->createRequest("GET", "/echo"), lateExchange);
    seen = server.lastRequest("/echo");
    EXPECT_EQ(seen.header("x-one"), "second");
    EXPECT_EQ(seen.header("x-two"), "2");
}

TEST_F(PlatformSessionTest, HeaderLinesWithLineBreaksAreRefused) {
    auto request = session->createRequest("GET", "/echo");
    // A line break in a value or a name would let one header smuggle in a second. The three bad
    // ones are dropped singly; the request itself still goes out with its good header.
    request->setHeader("X-Bad", "a\r\nX-Injected: 1");
    request->setHeader("X-Bad-Lf", "a\nX-Injected: 2");
    request->setHeader("X-Injected: 3\r\nX-Name", "v");
    request->setHeader("X-Good", "fine");
    Exchange exchange;
    run(request, exchange);
    ASSERT_TRUE(exchange.response());
    const RecordedRequest seen = server.lastRequest("/echo");
    EXPECT_FALSE(seen.hasHeader("x-injected"));
    EXPECT_FALSE(seen.hasHeader("x-bad"));
    EXPECT_FALSE(seen.hasHeader("x-bad-lf"));
    EXPECT_EQ(seen.header("x-good"), "fine");
}

TEST_F(PlatformSessionTest, BodyFromFileAndMissingBodyFile) {
    const std::string body = LoopbackHTTPServer::patternBytes(100000);
    const std::string path = temporaryFile();
    ASSERT_TRUE(FileSystemUtilities::writeBytesToPath(body.data(), body.size(), path, nullptr));

    // Replaces the fixture's session with one whose timeouts leave room for a body of this size.
    session = makeSession(server.url(), roomyTimeouts());
    auto request = session->createRequest("PUT", "/echo");
    request->setDataFile(path, std::string("application/octet-stream"));
    Exchange exchange;
    run(request, exchange);
    ASSERT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
    const RecordedRequest seen = server.lastRequest("/echo");
    EXPECT_EQ(seen.body.size(), body.size());
    // Compared as a plain truth value so that a mismatch does not print two bodies of 100000
    // bytes.
    EXPECT_TRUE(seen.body == body);
    EXPECT_EQ(seen.header("content-length"), "100000");
    EXPECT_EQ(seen.header("content-type"), "application/octet-stream");

    auto missing = session->createRequest("POST", "/echo");
    missing->setDataFile(path + ".missing", {});
    Exchange failed;
    // The failure is reported before invoke returns, and a transfer handle comes back anyway.
    auto transfer = missing->invoke(failed.completion(), failed.progress());
    EXPECT_TRUE(transfer);
    // Read without waiting: the completion has to have run by the time invoke came back. The
    // assertion is fatal because the error is dereferenced below.
    ASSERT_EQ(failed.completions(), 1);
    EXPECT_FALSE(failed.response());
    EXPECT_TRUE(isMoxErrorWithCode(failed.error(), 47));
    EXPECT_EQ(failed.error()->description(), "Failed to open input file stream");
}

TEST_F(PlatformSessionTest, BodyGoesOutInPiecesWithProgress) {
    auto request = session->createRequest("POST", "/status/200");
    // The body is sent in pieces of at most 16 KiB: 16384, then 32768, then the remaining 7232
    // bytes bring the count to 40000. The answer "status 200" adds its 10 bytes to the same count,
    // so progress ends at 40010.
    request->setData(std::string(40000, 'x'), {});
    Exchange exchange;
    run(request, exchange);
    ASSERT_TRUE(exchange.response());
    EXPECT_EQ(server.lastRequest("/status").body.size(), 40000u);

    const std::vector<uint64_t> progress = exchange.progressValues();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(std::vector<uint64_t>(progress.begin(), progress.begin() + 3),
              (std::vector<uint64_t>{16384, 32768, 40000}));
    // The received bytes follow the sent ones.
    EXPECT_EQ(progress.back(), 40000u + std::string("status 200").size());
}

TEST_F(PlatformSessionTest, DownloadsLandInTheResultFileOnlyOnSuccess) {
    const std::string target = temporaryFile();
    auto request = session->createRequest("GET", "/bytes/300000");
    request->setResultFile(target);
    Exchange exchange;
    run(request, exchange);
    ASSERT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
    EXPECT_EQ(exchange.response()->statusCode(), 200);
    // The length is still reported although the body went to the file instead of into the
    // response.
    EXPECT_EQ(exchange.response()->contentLength(), 300000u);
    EXPECT_TRUE(fileContent(target) == LoopbackHTTPServer::patternBytes(300000));
    ASSERT_FALSE(exchange.progressValues().empty());
    EXPECT_EQ(exchange.progressValues().back(), 300000u);

    // An existing result file is replaced.
    auto again = session->createRequest("GET", "/bytes/10");
    again->setResultFile(target);
    Exchange second;
    run(again, second);
    EXPECT_EQ(fileContent(target), LoopbackHTTPServer::patternBytes(10));

    // A 404 is a response and not an error, but its body must not pose as the download: it stays
    // in the response data, and no file appears at the path.
    const std::string notMade = temporaryFile();
    auto missing = session->createRequest("GET", "/status/404");
    missing->setResultFile(notMade);
    Exchange notFound;
    run(missing, notFound);
    ASSERT_TRUE(notFound.response());
    EXPECT_FALSE(notFound.error());
    EXPECT_EQ(notFound.response()->statusCode(), 404);
    EXPECT_EQ(notFound.response()->getData(), "status 404");
    EXPECT_FALSE(fileExists(notMade));
}

TEST_F(PlatformSessionTest, DataHandlerReceivesTheBody) {
    auto request = session->createRequest("GET", "/bytes/70000");
    std::string received;
    std::atomic<int> pieces{0};
    request->setDataHandler([&](const uint8_t* bytes, uint64_t count) {
        // Appended without a lock, as the pieces come one after another, and read only once the
        // exchange has ended.
        received.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
        ++pieces;
    });
    Exchange exchange;
    run(request, exchange);
    ASSERT_TRUE(exchange.response());
    EXPECT_TRUE(received == LoopbackHTTPServer::patternBytes(70000));
    // 70000 bytes in pieces of at most 16384 need at least five calls, because four carry only
    // 65536.
    EXPECT_GE(pieces.load(), 5); // never more than 16 KiB at once
    // The handler took the body, so the response does not keep a second copy.
    EXPECT_EQ(exchange.response()->getData(), "");
}

TEST_F(PlatformSessionTest, ResponseHeadersByLowerCaseNameWithRepeatsJoined) {
    Exchange exchange;
    run(session->createRequest("GET", "/duplicate-headers"), exchange);
    ASSERT_TRUE(exchange.response());
    const auto response = exchange.response();
    EXPECT_EQ(response->getHeader("X-DUP").valueOr("<none>"), "a,b");
    EXPECT_EQ(response->getHeader("x-empty").valueOr("<none>"), "");
    EXPECT_EQ(response->getHeader("X-Padded").valueOr("<none>"), "p");
    // An absent header is told apart from an empty one: this lookup gives no value, while the one
    // for "x-empty" gives an empty text.
    EXPECT_FALSE(response->getHeader("x-absent").isValid());
    const HTTPHeaders headers = response->getHeaders();
    EXPECT_EQ(headers.count("x-dup"), 1u);
    for (const auto& [name, value] : headers) {
        EXPECT_EQ(name, toLowerASCII(name));
        // The status line must not turn up as a header.
        EXPECT_EQ(name.find("HTTP/"), std::string::npos);
    }
    EXPECT_EQ(response->contentLength(), 3u);
}

TEST_F(PlatformSessionTest, ErrorStatusesAreResponsesBut401IsAnError) {
    // Any of these statuses completes with a response and no error, so callers have to look at the
    // status themselves. Only the 401 below turns into an error.
    for (const int status : {404, 500, 503, 201}) {
        SCOPED_TRACE(status);
        Exchange exchange;
        run(session->createRequest("GET", "/status/" + std::to_string(status)), exchange);
        ASSERT_TRUE(exchange.response());
        EXPECT_FALSE(exchange.error());
        EXPECT_EQ(exchange.response()->statusCode(), status);
        EXPECT_EQ(exchange.response()->getData(), "status " + std::to_string(status));
    }

    std::atomic<int> refreshes{0};
    std::shared_ptr<HTTPSession> refreshedWith;
    // Called once for the 401, with the very session that made the request, so the handler can set
    // a new token on it. The request is not repeated: its completion still gets the authentication
    // error, and gets it once.
    session->setAuthTokenRefreshHandler([&](std::shared_ptr<HTTPSession> s) {
        refreshedWith = s;
        ++refreshes;
    });
    Exchange unauthorised;
    run(session->createRequest("GET", "/status/401"), unauthorised);
    EXPECT_EQ(refreshes.load(), 1);
    EXPECT_EQ(refreshedWith, session);
    EXPECT_FALSE(unauthorised.response());
    EXPECT_TRUE(isMoxErrorWithCode(unauthorised.error(), 48));
    EXPECT_EQ(unauthorised.error()->description(), "Authentication Failure");
    EXPECT_EQ(unauthorised.completions(), 1);
}

TEST_F(PlatformSessionTest, TransportFailuresMapToTheirCodes) {
    // A port that nobody listens on: a server that is started and stopped again leaves it free.
    std::string refused;
    {
        LoopbackHTTPServer gone;
        refused = gone.url("/echo");
    }
    struct Case {
        std::string url;
        int32_t code;
        const char* description;
    };
    // A dropped connection and a refused one share a code. The stalled row ends only when the
    // session's own timeout runs out. The last row relies on ".invalid", a top-level name reserved
    // so that it does not resolve.
    const Case cases[] = {{server.url("/drop"), 77, "Connection lost"},
                          {refused, 77, "Connection lost"},
                          {server.url("/stall"), 76, "Timeout"},
                          {"http://no-such-host.invalid/echo", 81, "Cannot resolve domain"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Exchange exchange;
        run(session->createRequest("GET", c.url), exchange);
        EXPECT_FALSE(exchange.response());
        EXPECT_TRUE(isMoxErrorWithCode(exchange.error(), c.code))
            << describeErrorWithComponents(exchange.error());
        // The check above does not stop the test, so a missing error must not be dereferenced
        // here.
        if (exchange.error()) {
            EXPECT_EQ(exchange.error()->description(), c.description);
            EXPECT_TRUE(isHTTPError(exchange.error()->underlyingError()));
        }
        EXPECT_EQ(exchange.completions(), 1);
    }
}

// A listener that never accepts and whose queue of pending connections is full: the system drops
// every further connection attempt, so a client's connect can only time out.
class FullListener {
public:
    FullListener()
        : mAcceptor(mIo) {
        using boost::asio::ip::tcp;
        mAcceptor.open(tcp::v4());
        // Port 0 lets the system pick a free port; url() reads the chosen one back from the
        // acceptor.
        mAcceptor.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        mAcceptor.listen(0);
        for (int i = 0; i < 3; ++i) {
            // The connect starts at once; its handler never runs, as nothing runs the context.
            mFillers.emplace_back(mIo).async_connect(mAcceptor.local_endpoint(),
                                                     [](const boost::system::error_code&) {});
        }
        // Gives the system time to work through the fillers' connects, so that the queue is full
        // before a test tries its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(mAcceptor.local_endpoint().port()) + path;
    }

private:
    // Declared first and so destroyed last: the acceptor and the sockets are bound to this context
    // and need it while they close.
    boost::asio::io_context mIo;
    boost::asio::ip::tcp::acceptor mAcceptor;
    std::vector<boost::asio::ip::tcp::socket> mFillers;
};

TEST_F(PlatformSessionTest, ATimeoutTellsWhetherTheRequestWentOut) {
    auto timeouts = shortTimeouts();
    // The connect gets a limit of its own, so the row with the full listener ends after about 300
    // ms.
    timeouts.connect = std::chrono::milliseconds(300);
    auto quick = makeSession(server.url(), timeouts);

    FullListener full;
    struct Case {
        std::string url;
        bool beforeSending;
    };
    // The stalling server received the whole request before the wait ran out; the full listener never
    // let a connection be made.
    for (const Case& c : {Case{server.url("/stall"), false}, Case{full.url("/echo"), true}}) {
        SCOPED_TRACE(c.url);
        auto request = quick->createRequest("POST", c.url);
        // A request that changes something is where the answer matters: it can be repeated without
        // risk of acting twice only if it is known not to have gone out.
        request->setData("{}", std::string("application/json"));
        Exchange exchange;
        run(request, exchange);
        EXPECT_TRUE(isMoxErrorWithCode(exchange.error(), kMoxErrorTimeout))
            << describeErrorWithComponents(exchange.error());
        // The code is the same in both rows; only the mark inside the error differs.
        EXPECT_EQ(isTimeoutBeforeSending(exchange.error()), c.beforeSending);
    }
}

TEST_F(PlatformSessionTest, AURLTheTransportCannotTakeEndsInOneError) {
    // A label of a host name may hold at most 63 characters, so this host can be neither looked up
    // nor reached. How the failure is worded depends on the transport, but on each of them it must
    // arrive as an error and exactly once.
    const std::string url = "http://" + std::string(600, 'h') + ".invalid/echo";
    Exchange exchange;
    run(session->createRequest("GET", url), exchange);
    EXPECT_FALSE(exchange.response());
    ASSERT_TRUE(exchange.error());
#ifdef _WIN32
    // The request handle could not be opened: the exchange says so before anything is set on it.
    EXPECT_TRUE(isMoxErrorWithCode(exchange.error(), 47));
    EXPECT_EQ(exchange.error()->description(), "No HTTP response. Error open request");
#endif
    EXPECT_EQ(exchange.completions(), 1);
}

TEST_F(PlatformSessionTest, CancelledExchangesNeverComplete) {
    auto noTimeouts = HTTPTransferTimeouts{};
    auto patient = makeSession(server.url(), noTimeouts);
    Exchange stalled;
    auto transfer = patient->createRequest("GET", "/stall")->invoke(stalled.completion(), stalled.progress());
    // The cancel has to meet an exchange that is under way, so the test first waits until the
    // server has the request.
    ASSERT_TRUE(server.waitForRequest("/stall", 5000));
    transfer->cancel();
    // A second cancel must be harmless.
    transfer->cancel();
    // Closes the stalled connection, which would end an exchange still alive with an error. The
    // wait below shows that the cancelled one reports nothing.
    server.releaseStalled();
    EXPECT_FALSE(stalled.wait(300));

    // Cancelling after the end changes nothing.
    Exchange finished;
    // An empty progress handler is allowed.
    auto done = session->createRequest("GET", "/bytes/5")->invoke(finished.completion(), {});
    ASSERT_TRUE(finished.wait());
    done->cancel();
    EXPECT_EQ(finished.completions(), 1);
    EXPECT_TRUE(finished.response());
}

TEST_F(PlatformSessionTest, HandlersMayWaitForOtherThreadsThatUseTheExchangeAndTheSession) {
    // Every handler waits for another thread that calls into its exchange or its session: a transport
    // that held a lock of its own around the handler would never see that thread finish.
    TransferSlot slot;
    std::atomic<int> progressCalls{0};
    std::atomic<int> pieces{0};
    auto request = session->createRequest("GET", "/bytes/40000");
    request->setDataHandler([&](const uint8_t*, uint64_t) {
        ++pieces;
        onAnotherThread([&] {
            EXPECT_EQ(slot.response()->statusCode(), 200);
            EXPECT_EQ(slot.response()->getHeader("content-length").valueOr(""), "40000");
        });
    });
    auto progress = [&](uint64_t) {
        ++progressCalls;
        onAnotherThread([&] { slot.response()->contentLength(); });
    };
    // Lives outside the completion that starts it, because its answer arrives after that
    // completion has returned. The test waits for it before leaving.
    Exchange nested;
    Exchange exchange;
    auto completion = [&](const std::shared_ptr<HTTPResponse>& response,
                          const std::shared_ptr<Error>& error) {
        onAnotherThread([&] {
            EXPECT_EQ(slot.response()->getData(), "");
            // The progress handler is replaced while the completion of the same exchange is still
            // running on the other thread.
            slot.get()->setProgressHandler({});
            // Set before the nested request is created, which takes its headers at that moment;
            // the check on "x-nested" below depends on this order.
            session->setDefaultHeader("x-nested", "1");
        });
        // A new exchange of the same session, started from inside this completion.
        session->createRequest("GET", "/echo")->invoke(nested.completion(), {});
        // Passed on last, so when the outer wait ends the nested request has already been started.
        exchange.completion()(response, error);
    };
    slot.set(request->invoke(completion, progress));
    ASSERT_TRUE(exchange.wait());
    ASSERT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
    // 40000 bytes in pieces of at most 16384 make at least three.
    EXPECT_GE(pieces.load(), 3);
    EXPECT_GE(progressCalls.load(), 3);
    ASSERT_TRUE(nested.wait());
    EXPECT_EQ(server.lastRequest("/echo").header("x-nested"), "1");

    // The token refresh handler of a 401 likewise.
    TransferSlot unauthorised;
    session->setAuthTokenRefreshHandler([&](std::shared_ptr<HTTPSession> refreshed) {
        onAnotherThread([&] {
            EXPECT_EQ(unauthorised.response()->statusCode(), 401);
            // Changes the session from a second thread while the refresh handler waits for it, so
            // the session may not hold a lock during that call.
            refreshed->setAuthToken("renewed");
        });
    });
    Exchange refused;
    unauthorised.set(session->createRequest("GET", "/status/401")->invoke(refused.completion(), {}));
    ASSERT_TRUE(refused.wait());
    EXPECT_TRUE(isMoxErrorWithCode(refused.error(), 48));
}

TEST_F(PlatformSessionTest, CancelWaitsForAHandlerOnAnotherThreadAndNoHandlerRunsAfterIt) {
    // Inside a handler, cancel returns at once and the exchange goes no further.
    {
        TransferSlot slot;
        std::atomic<int> pieces{0};
        auto request = session->createRequest("GET", "/bytes/100000");
        request->setDataHandler([&](const uint8_t*, uint64_t) {
            ++pieces;
            // The handler runs inside the very exchange that it cancels. A cancel that waited for
            // running handlers here would wait for itself.
            slot.get()->cancel();
        });
        Exchange exchange;
        slot.set(request->invoke(exchange.completion(), exchange.progress()));
        EXPECT_FALSE(exchange.wait(300));
        // 100000 bytes would take at least seven pieces. The cancel in the first one stops the
        // rest, along with their progress and the completion.
        EXPECT_EQ(pieces.load(), 1);
        EXPECT_EQ(exchange.progressValues().size(), 1u);
    }
    // From another thread, cancel returns only once the running handler has.
    TransferSlot slot;
    testsupport::Signal inHandler;
    testsupport::Signal release;
    std::atomic<int> pieces{0};
    auto request = session->createRequest("GET", "/bytes/100000");
    request->setDataHandler([&](const uint8_t*, uint64_t) {
        // Only the first piece blocks. A further one would merely be counted, so that a failure
        // shows as a wrong number and not as a hang.
        if (++pieces == 1) {
            inHandler.set();
            release.wait();
        }
    });
    Exchange exchange;
    slot.set(request->invoke(exchange.completion(), exchange.progress()));
    ASSERT_TRUE(inHandler.wait());
    testsupport::Signal cancelled;
    // This cancel is expected to block, so it needs a thread of its own while the test holds the
    // handler back.
    std::thread canceller([&] {
        slot.get()->cancel();
        cancelled.set();
    });
    EXPECT_FALSE(cancelled.wait(std::chrono::milliseconds(200)));
    // Taken while the handler is still held, so the comparison at the end shows that no progress
    // was reported after the cancel.
    const std::size_t progressAtCancel = exchange.progressValues().size();
    // Has to come before the join: the canceller waits for the handler, and the handler waits for
    // this.
    release.set();
    EXPECT_TRUE(cancelled.wait());
    canceller.join();
    EXPECT_FALSE(exchange.wait(300));
    EXPECT_EQ(pieces.load(), 1);
    EXPECT_EQ(exchange.progressValues().size(), progressAtCancel);
}

// An address a transport cannot take is answered like any other request, and the session goes on.
TEST_F(PlatformSessionTest, AnAddressThatIsNotUtf8IsAnswered) {
    Exchange odd;
    // A lone 0xFF byte is not valid UTF-8. Elsewhere than on Windows the test leaves open whether
    // the answer is a response or an error, and asks only that there is exactly one.
    run(session->createRequest("GET", "/echo?\xff"), odd);
    EXPECT_EQ(odd.completions(), 1);
#ifdef _WIN32
    // WinHTTP takes only wide text.
    EXPECT_TRUE(odd.error());
    EXPECT_FALSE(odd.response());
#endif
    Exchange next;
    run(session->createRequest("GET", "/echo?next"), next);
    ASSERT_TRUE(next.response()) << describeErrorWithComponents(next.error());
    EXPECT_EQ(next.response()->statusCode(), 200);
}

TEST_F(PlatformSessionTest, MisusesLogTheSameTextsOnEveryTransport) {
    auto& logger = OrvexTest::CapturingLogger::install();
    // Leaves out records below warnings, which would otherwise mix with the expected lines; the
    // clear then drops what earlier code has logged.
    logger.setThreshold(OrvexMox::MOX_LOG_LEVEL_WARN);
    logger.clear();
    // The calls below and the expected lines run in the same order. The lower-case method gives
    // two lines here, and the first setDataFile gives none as nothing conflicts yet. A misused
    // setter still stores its value: the second setDataFile complains about the result file that
    // was set just before it. The request is not invoked, so no exchange adds to the log.
    auto request = session->createRequest("get", "/echo");
    request->setDataFile("/no/such/file", {});
    request->setData("body", {});
    request->setResultFile("/no/such/result");
    request->setDataFile("/no/such/file", {});
    request->getUrl();
    request->getHTTPMethod();
    request->setHeader("X-Bad", "a\r\nb");
    request->setHeader("X-Bad", "caf\xe9");
    const std::string transportDomain =
#ifdef _WIN32
        "mox.win32httpsession";
#else
        "mox.curlhttpsession";
#endif
    std::vector<std::string> lines;
    for (const OrvexTest::LogRecord& record : logger.records()) {
        // Past the library's name and version.
        const std::size_t text = record.message.find(' ', record.message.find(" v") + 1) + 1;
        lines.push_back(record.domain + " " + record.message.substr(text));
    }
    // Put back before the comparison, so the lowered output does not carry over into later tests.
    logger.setThreshold(OrvexMox::MOX_LOG_LEVEL_TRACE);
    const std::string assertion = "mox.assertion.fail Assertion failed: ";
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  assertion + "isUpper(method) -- Http method has to be in all caps",
                  assertion + "isUpper(method) -- Http method has to be in all caps",
                  assertion + "_dataFile.empty() -- Can't set both dataFile and data",
                  assertion + "_dataFile.empty() -- Can't set both dataFile and resultFile",
                  assertion + "_resultFile.empty() -- Can't set both dataFile and resultFile",
                  assertion + "false -- Not implemented method: Platform specific HTTP request getters "
                              "are not used by clients.",
                  assertion + "isUpper(_method) -- Http method to be returned has to be in all caps",
                  transportDomain + " Error set header: refused a header holding a line break, NUL, a "
                                    "misplaced ':' or text that is not UTF-8",
                  transportDomain + " Error set header: refused a header holding a line break, NUL, a "
                                    "misplaced ':' or text that is not UTF-8",
              }));
}

// Reads and changes at once, over the connections they share: each answered once, with its own body.
TEST_F(PlatformSessionTest, ManyRequestsAtOnce) {
    constexpr int kCount = 40;
    // Every third index starting at 0 is a POST that gets its own body back; the others read the
    // same number of bytes with a GET. The sizes run from 0 to 27300, and since each index has its
    // own, an answer that landed in the wrong exchange would be noticed.
    const auto isChange = [](int i) { return i % 3 == 0; };
    session = makeSession(server.url(), roomyTimeouts());
    // Given its full size at once, so no exchange moves while a transfer reports into it.
    std::vector<Exchange> exchanges(kCount);
    std::vector<std::shared_ptr<HTTPTransferContext>> transfers;
    for (int i = 0; i < kCount; ++i) {
        const std::string size = std::to_string(i * 700);
        auto request = isChange(i) ? session->createRequest("POST", "/echo?" + size)
                                   : session->createRequest("GET", "/bytes/" + size);
        if (isChange(i)) {
            request->setData(LoopbackHTTPServer::patternBytes(i * 700), std::string("text/plain"));
        }
        transfers.push_back(request->invoke(exchanges[i].completion(), {}));
    }
    // Every exchange ends before any is judged: one that failed must not leave the others answering
    // into exchanges already gone.
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(exchanges[i].wait()) << i;
    }
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(exchanges[i].response()) << describeErrorWithComponents(exchanges[i].error());
        EXPECT_EQ(exchanges[i].response()->getData(), LoopbackHTTPServer::patternBytes(i * 700)) << i;
        EXPECT_EQ(exchanges[i].completions(), 1);
    }
    const auto all = server.requests();
    // The indexes 0, 3, ... 39 are 14 changes, and (40 + 2) / 3 gives 14. More would mean that a
    // change was sent twice.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const RecordedRequest& seen) { return seen.method == "POST"; }),
              (kCount + 2) / 3);
}

TEST_F(PlatformSessionTest, AnExchangeOutlivesTheCallersReferences) {
    Exchange exchange;
    {
        auto shortLived = makeSession(server.url());
        auto request = shortLived->createRequest("GET", "/bytes/20000");
        // The returned handle is dropped at once, and the request and the session follow at the
        // end of the block. None of this may cancel the exchange, which has to keep alive what it
        // needs until it completes.
        request->invoke(exchange.completion(), {});
    }
    ASSERT_TRUE(exchange.wait());
    ASSERT_TRUE(exchange.response());
    EXPECT_EQ(exchange.response()->getData().size(), 20000u);
}

TEST_F(PlatformSessionTest, RedirectsKeepTheSessionHeadersOnlyOnTheSameHost) {
    session->setDefaultHeader("token", "secret-2");
    struct Case {
        std::string to;
        bool keepsToken;
    };
    // "localhost" names the same server under another host name.
    const Case cases[] = {{server.url("/echo?same"), true},
                          {"http://localhost:" + std::to_string(server.port()) + "/echo?other", false}};
    // A change's redirect is followed by the same rules as a read's.
    for (const std::string method : {"GET", "POST"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(method + " " + c.to);
            auto request = session->createRequest(method, "/redirect?status=307&to=" + c.to);
            if (method != "GET") {
                request->setData(std::string("{}"), std::string("application/json"));
            }
            Exchange exchange;
            run(request, exchange);
            ASSERT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
            EXPECT_EQ(exchange.response()->statusCode(), 200);
            // The first request carries the token in every row; only the hop to another host name
            // loses it.
            const RecordedRequest first = server.lastRequest("/redirect");
            EXPECT_EQ(first.header("token"), "secret-2");
            const RecordedRequest followed = server.lastRequest("/echo");
            EXPECT_EQ(followed.hasHeader("token"), c.keepsToken);
            EXPECT_EQ(followed.target.find("/echo"), 0u);
            EXPECT_EQ(followed.method, method);
        }
    }
}

TEST_F(PlatformSessionTest, CompressedBodiesAreDecoded) {
    Exchange exchange;
    run(session->createRequest("GET", "/gzip"), exchange);
    ASSERT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
    EXPECT_EQ(exchange.response()->getData(), LoopbackHTTPServer::gzipText());
#ifndef _WIN32
    // A WinHTTP without decompression (as under Wine) asks for plain bodies instead.
    EXPECT_NE(server.lastRequest("/gzip").header("accept-encoding").find("gzip"), std::string::npos);
#endif
}

// The service acts on a change and then drops the connection without answering: the change must not
// be sent again on another connection, where the service would act on it twice.
TEST_F(PlatformSessionTest, AChangeIsSentAtMostOnceWhenTheConnectionDropsBeforeTheAnswer) {
    for (const std::string method : {"POST", "PATCH"}) {
        SCOPED_TRACE(method);
        // A kept-alive connection that the change could go out on.
        Exchange earlier;
        run(session->createRequest("GET", "/echo"), earlier);
        ASSERT_TRUE(earlier.response());

        // The method is part of the target, so each pass counts only its own request.
        auto request = session->createRequest(method, "/drop?method=" + method);
        request->setData(std::string("{\"name\":\"once\"}"), std::string("application/json"));
        Exchange change;
        run(request, change);
        // The dropped connection is reported to the caller, who alone can decide whether to try
        // the change again.
        EXPECT_TRUE(isMoxErrorWithCode(change.error(), 77)) << describeErrorWithComponents(change.error());
        EXPECT_EQ(change.completions(), 1);
        // A second copy would come at once; a moment lets it arrive before the count.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto all = server.requests();
        EXPECT_EQ(std::count_if(
                      all.begin(), all.end(),
                      [&](const RecordedRequest& seen) { return seen.target == "/drop?method=" + method; }),
                  1);
    }
    // The session goes on over a new connection.
    Exchange after;
    // A read after the dropped changes shows that the session is still usable.
    run(session->createRequest("GET", "/echo"), after);
    EXPECT_TRUE(after.response());
}

// A change rides the connection that an earlier request left open, as a plain client's would. One
// that the service closed meanwhile is not taken: the change goes once, on a new connection.
TEST_F(PlatformSessionTest, ChangesRideKeptAliveConnectionsButNotOnesTheServiceClosed) {
    Exchange earlier;
    run(session->createRequest("GET", "/echo?first"), earlier);
    ASSERT_TRUE(earlier.response());
    for (const std::string method : {"POST", "PATCH"}) {
        // A target of its own for each method lets the lookup by prefix find exactly this request.
        auto request = session->createRequest(method, "/echo?kept-" + method);
        request->setData(std::string("{\"name\":\"kept\"}"), std::string("application/json"));
        Exchange change;
        run(request, change);
        ASSERT_TRUE(change.response()) << describeErrorWithComponents(change.error());
#ifndef _WIN32
        // Which connection WinHTTP picks is its own affair.
        EXPECT_EQ(server.lastRequest("/echo?kept-" + method).connection,
                  server.lastRequest("/echo?first").connection);
#endif
    }

    Exchange closing;
    run(session->createRequest("GET", "/close-after"), closing);
    ASSERT_TRUE(closing.response());
    // The close reaches this side well within the moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto request = session->createRequest("POST", "/echo?after-close");
    request->setData(std::string("{\"name\":\"after\"}"), std::string("application/json"));
    Exchange change;
    run(request, change);
    ASSERT_TRUE(change.response()) << describeErrorWithComponents(change.error());
    EXPECT_EQ(change.response()->getData(), "{\"name\":\"after\"}");
    const auto all = server.requests();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const RecordedRequest& seen) { return seen.target == "/echo?after-close"; }),
              1);
    EXPECT_NE(server.lastRequest("/echo?after-close").connection,
              server.lastRequest("/close-after").connection);
}

// A change answered by a redirect goes on as the status says, over the connection kept from before:
// 307 and 308 send the same change with its body to the new place, the others fetch it with a GET.
// Each request of the exchange goes once.
TEST_F(PlatformSessionTest, AChangeFollowsItsRedirectOnceAsTheStatusSays) {
    struct Case {
        std::string method;
        int status;
        std::string followedMethod;
    };
    // 303 turns either method into a GET, and 307 and 308 keep it. 301 and 302 turn only a POST
    // into a GET, by long-standing custom, so the PATCH answered with 302 stays a PATCH.
    const Case cases[] = {{"POST", 301, "GET"},    {"POST", 302, "GET"},   {"POST", 303, "GET"},
                          {"POST", 307, "POST"},   {"POST", 308, "POST"},  {"PATCH", 303, "GET"},
                          {"PATCH", 307, "PATCH"}, {"PATCH", 302, "PATCH"}};
    Exchange earlier;
    run(session->createRequest("GET", "/echo?kept"), earlier);
    ASSERT_TRUE(earlier.response());
    for (const Case& c : cases) {
        // Gives each row its own target, such as "/echo?POST301", so the counts below cannot mix
        // rows.
        const std::string name = c.method + std::to_string(c.status);
        SCOPED_TRACE(name);
        auto request = session->createRequest(c.method, "/redirect?status=" + std::to_string(c.status) +
                                                            "&to=/echo?" + name);
        request->setData(std::string("{\"name\":\"moved\"}"), std::string("application/json"));
        Exchange change;
        run(request, change);
        // Each row is judged on its own: one that fails does not hide the others.
        EXPECT_TRUE(change.response()) << describeErrorWithComponents(change.error());
        if (change.response()) {
            EXPECT_EQ(change.response()->statusCode(), 200);
        }
        const auto all = server.requests();
        // Compares the whole target, because the redirecting request also contains the address of
        // the new place.
        const auto count = [&](const std::string& target) {
            return std::count_if(all.begin(), all.end(),
                                 [&](const RecordedRequest& seen) { return seen.target == target; });
        };
        EXPECT_EQ(count("/redirect?status=" + std::to_string(c.status) + "&to=/echo?" + name), 1);
        EXPECT_EQ(count("/echo?" + name), 1);
        // Without this guard a failed row would compare the empty record that lastRequest returns
        // when nothing matches, and report misleading differences.
        if (count("/echo?" + name) == 1) {
            const RecordedRequest followed = server.lastRequest("/echo?" + name);
            EXPECT_EQ(followed.method, c.followedMethod);
            // A change that became a GET must have left its body behind.
            EXPECT_EQ(followed.body, c.followedMethod == "GET" ? "" : "{\"name\":\"moved\"}");
        }
    }
}

#ifdef __linux__
// However many changes go out, they leave no more connections open than the requests around them: a
// host that makes thousands of elements must not run out of sockets.
TEST_F(PlatformSessionTest, ChangesLeaveNoConnectionOpenBehindThem) {
    const auto openDescriptors = [] {
        // Each entry of this directory is one open descriptor of the process. Listing it opens one
        // more, but that adds the same to each reading and cancels out in the comparison.
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    // Opens the connection that the session keeps, so that it already belongs to the count taken
    // next.
    Exchange first;
    run(session->createRequest("GET", "/echo"), first);
    ASSERT_TRUE(first.response());
    const auto before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        auto request = session->createRequest(i % 2 ? "PATCH" : "POST", "/echo");
        request->setData(std::string("{\"name\":\"x\"}"), std::string("application/json"));
        Exchange change;
        run(request, change);
        ASSERT_TRUE(change.response()) << describeErrorWithComponents(change.error());
    }
    // The connection stays for what comes next.
    Exchange after;
    run(session->createRequest("GET", "/echo"), after);
    ASSERT_TRUE(after.response());
    // Server and client share this process, so a connection costs two descriptors. The margin
    // therefore allows one extra connection, whereas one left behind by each change would add
    // about 40.
    EXPECT_LE(openDescriptors(), before + 2);
}

// Changes sent all at once open connections of their own, as reads do; once answered, the session
// keeps no more of them open than a bounded few, and none once it is gone.
TEST_F(PlatformSessionTest, OverlappingChangesLeaveABoundedFewConnectionsAndNoneOnceTheSessionIsGone) {
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    // The server closes its side of a connection a moment after this side did.
    const auto settlesAtMost = [&](std::ptrdiff_t limit) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (openDescriptors() > limit && std::chrono::steady_clock::now() < bound) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return openDescriptors() <= limit;
    };
    // Taken before the session exists, so the last check can demand that everything it opened is
    // closed again.
    const auto before = openDescriptors();
    // A session apart from the fixture's, because the test has to destroy it while the server is
    // still running.
    auto own = makeSession(server.url());
    constexpr int kCount = 64;
    // The second round would show connections piling up from one burst to the next.
    for (int round = 0; round < 2; ++round) {
        std::vector<Exchange> exchanges(kCount);
        std::vector<std::shared_ptr<HTTPTransferContext>> transfers;
        for (int i = 0; i < kCount; ++i) {
            auto request = own->createRequest(i % 2 ? "PATCH" : "POST", "/echo?" + std::to_string(i));
            request->setData(std::string("{\"name\":\"x\"}"), std::string("application/json"));
            transfers.push_back(request->invoke(exchanges[i].completion(), {}));
        }
        for (int i = 0; i < kCount; ++i) {
            ASSERT_TRUE(exchanges[i].wait()) << i;
            ASSERT_TRUE(exchanges[i].response()) << describeErrorWithComponents(exchanges[i].error());
        }
    }
    // A connection kept open is two descriptors here, this side's and the server's; the transfer thread
    // holds a few of its own.
    constexpr int kKeptConnections = 16;
    // The limit is 2 * 16 + 4 = 36 descriptors above the start. Keeping all 64 connections of one
    // round would take 128.
    EXPECT_TRUE(settlesAtMost(before + 2 * kKeptConnections + 4)) << openDescriptors() - before;
    // Drops the test's reference to the session, after which its kept connections and its thread's
    // descriptors must go too.
    own.reset();
    EXPECT_TRUE(settlesAtMost(before)) << openDescriptors() - before;
}
#endif

#ifndef _WIN32
// The library process on this machine is reached directly, whatever proxy the environment names;
// other hosts still go through it (below).
TEST_F(PlatformSessionTest, LoopbackHostsNeverGoThroughTheEnvironmentsProxy) {
    // A second server plays the proxy. It records whatever reaches it, so an empty list proves
    // that the requests went directly.
    LoopbackHTTPServer proxy;
    // The variables are set in both spellings, so the result does not depend on which of them the
    // transport reads.
    for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::setenv(variable, proxy.url().c_str(), 1);
    }
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        // Made after the variables are set, so the session has them in view from its start.
        auto direct = makeSession("http://" + host + ":" + std::to_string(server.port()));
        direct->setDefaultHeader("token", "secret-1");
        Exchange exchange;
        run(direct->createRequest("GET", "/echo?via=direct"), exchange);
        EXPECT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
    }
    // Removed before the final checks, so that later tests in this process do not inherit the
    // proxy.
    for (const char* variable : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(variable);
    }
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(proxy.requests().empty()) << "the proxy saw " << proxy.requests().front().target;
    // One request for each of the two host names; without this count, requests that went nowhere
    // would also leave the proxy's list empty.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(PlatformSessionTest, TheProxyComesFromTheEnvironment) {
    ::setenv("http_proxy", server.url().c_str(), 1);
    // The host lies under ".example", a reserved name with no server behind it, so an answer can
    // only have come through the proxy.
    auto proxied = makeSession("http://proxied.example");
    Exchange exchange;
    run(proxied->createRequest("GET", "/echo?via=proxy"), exchange);
    ::unsetenv("http_proxy");
    ASSERT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
    // A client sends a proxy the full URL as its target and not just the path, which shows that
    // the server was addressed as a proxy.
    EXPECT_EQ(server.lastRequest("http://proxied.example").target, "http://proxied.example/echo?via=proxy");
}
#endif

} // namespace
