/*
 * Checks the wrapping session, request and response against an in-memory inner session, together
 * with the handler that prints one exchange to stdout. A test scripts the inner answer, sends a
 * request made by the wrapper, then looks at both ends: what the callback received and what the
 * inner session recorded. The inner session delivers inline, so results can be read straight after
 * invoke with no waiting and no locks. The script has to be in place before invoke for the same
 * reason.
 */
#include "../support/CapturingLogger.h"
#include "../support/FakeHTTPSession.h"
#include "../support/Signal.h"
#include "http/HttpSessionInternal.h"

#include <OrvexMox/MoxErrorUtilities.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>

using namespace _orvexLumoLib;
using OrvexTest::FakeAnswer;
using OrvexTest::FakeHTTPSession;

namespace {

TEST(HttpSessionInternal, NullSessionIsRefused) {
    try {
        // The constructor must throw for this to pass: FAIL records a fatal failure and returns.
        // Errors are thrown as shared pointers, so the catch names that type, and anything else
        // would escape it.
        HttpSessionInternal session(nullptr);
        FAIL() << "accepted";
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        EXPECT_EQ(error->storedCode(), 2);
        EXPECT_EQ(error->description(), "session can't be null");
    }
}

TEST(HttpSessionInternal, ForwardsAndAnswersItsOwnLimit) {
    auto inner = FakeHTTPSession::make(FakeHTTPSession::Delivery::Inline);
    inner->setMaxConcurrentRequests(9);
    auto session = std::make_shared<HttpSessionInternal>(inner);
    // The inner limit was set to 9, so an answer of 5 can only be the wrapper's own.
    EXPECT_EQ(session->maxConcurrentRequests(), 5u);
    session->setDefaultHeader("token", "t");
    session->setAuthToken("a");
    EXPECT_EQ(inner->defaultHeaders().at("token"), "t");
    EXPECT_EQ(inner->authToken(), "a");

    // createRequest returns the general request type; method, url and body are read through the
    // wrapper type. The assertion after the cast ends the test before a null pointer could be
    // used.
    auto request = std::dynamic_pointer_cast<HttpRequestInternal>(session->createRequest("POST", "/x"));
    ASSERT_NE(request, nullptr);
    request->setData("{}", std::string("application/json"));
    request->setProperty("p", "v");
    // A property that was set is not listed afterwards, so callers cannot read properties back
    // from the wrapper.
    EXPECT_TRUE(request->getProperties().empty());
    EXPECT_EQ(request->method(), "POST");
    EXPECT_EQ(request->url(), "/x");
    EXPECT_EQ(request->body(), "{}");

    std::shared_ptr<OrvexMox::HTTPResponse> received;
    inner->script({FakeAnswer::reply(200, "body")});
    request->invoke([&](const auto& response, const auto&) { received = response; }, nullptr);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->getData(), "body");
    EXPECT_EQ(inner->sent()[0].data, "{}");
}

TEST(HttpSessionInternal, AResponseHandlerMaySubstituteTheResponseButNotTheError) {
    auto inner = FakeHTTPSession::make(FakeHTTPSession::Delivery::Inline);
    auto session = std::make_shared<HttpSessionInternal>(inner);
    auto substitute = OrvexTest::FakeHTTPResponse::make(299, "other");
    int handled = 0;
    session->setResponseHandler(
        [&](auto request, auto response, auto error) -> std::shared_ptr<OrvexMox::HTTPResponse> {
            ++handled;
            EXPECT_NE(std::dynamic_pointer_cast<HttpRequestInternal>(request), nullptr);
            return substitute;
        });
    // The inner exchange fails, yet the handler returns the 299 response. The callback then gets
    // both: the very object the handler returned, and the connection error it did not replace.
    inner->script({FakeAnswer::failure(77, "Connection lost")});
    std::shared_ptr<OrvexMox::HTTPResponse> received;
    std::shared_ptr<OrvexMox::Error> error;
    session->createRequest("GET", "/x")
        ->invoke(
            [&](const auto& r, const auto& e) {
                received = r;
                error = e;
            },
            nullptr);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(received, substitute);
    EXPECT_TRUE(OrvexMox::isMoxErrorWithCode(error, OrvexMox::kMoxErrorConnectionLost));

    // Requests made before a change keep their handler; an empty handler passes the inner response.
    session->setResponseHandler(nullptr);
    inner->script({FakeAnswer::reply(200, "plain")});
    session->createRequest("GET", "/y")->invoke([&](const auto& r, const auto&) { received = r; }, nullptr);
    EXPECT_EQ(received->getData(), "plain");
    // Still 1 after the second exchange, which shows that the removed handler was not run for it.
    EXPECT_EQ(handled, 1);
}

TEST(HttpResponseInternal, Overrides) {
    auto inner = OrvexTest::FakeHTTPResponse::make(404, "inner", {{"a", "b"}});
    HttpResponseInternal response(inner);
    EXPECT_EQ(response.statusCode(), 404);
    response.setStatusCode(200);
    response.setContentLength(3);
    // An empty text counts as an override: getData then answers "" and not "inner", so emptiness
    // cannot serve as the sign for "not set".
    response.setData("");
    EXPECT_EQ(response.statusCode(), 200);
    EXPECT_EQ(response.contentLength(), 3u);
    EXPECT_EQ(response.getData(), "");
    EXPECT_EQ(response.getHeader("a").value(), "b");
    // A single header is looked up in the inner response, while the full list stays empty even
    // though the inner response has one header.
    EXPECT_TRUE(response.getHeaders().empty());
    response.clearData();
    response.clearStatusCode();
    response.clearContentLength();
    EXPECT_EQ(response.getData(), "inner");
    EXPECT_EQ(response.statusCode(), 404);
    // With the override of 3 cleared, the length is that of the inner text again: "inner" has 5
    // characters.
    EXPECT_EQ(response.contentLength(), 5u);
    // The status override was cleared above, so the -1 that follows comes from having no inner
    // response and not from a value left over.
    response.setResponse(nullptr);
    EXPECT_EQ(response.statusCode(), -1);
}

// Returns what the action prints. The first flush pushes out text buffered earlier, so that it
// stays out of the capture; the second pushes out the action's own text before it is read. The
// action must not throw, or the capture would be left open.
std::string captureStdout(const std::function<void()>& action) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    action();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(HttpSessionInternal, ExchangeLogShowsBodySizesOnly) {
    auto& logger = OrvexTest::CapturingLogger::install();
    // The loop at the end scans the records of this logger, so those from earlier work are dropped
    // first.
    logger.clear();
    auto logHandler = HttpSessionInternal::getLoggerHandler();
    auto inner = FakeHTTPSession::make(FakeHTTPSession::Delivery::Inline);
    auto session = std::make_shared<HttpSessionInternal>(inner);
    auto request = session->createRequest("POST", "/libraries/L1");
    request->setData(R"({"secret":1})", {});

    const auto ok = OrvexTest::FakeHTTPResponse::make(200, "reply");
    // The sizes are the lengths of the two texts: {"secret":1} is 12 bytes and "reply" is 5.
    EXPECT_EQ(captureStdout([&] { logHandler(request, ok, nullptr); }),
              "\n\nREQUEST: (POST)/libraries/L1, Body: 12 bytes\nRESPONSE: Status (200), Body:5 bytes\n");

    // When an error is given, its description takes the place of the status and size, although a
    // response object is present.
    auto failed = OrvexTest::FakeHTTPResponse::make(-1);
    EXPECT_EQ(captureStdout([&] {
                  logHandler(request, failed, OrvexMox::makeMoxError(OrvexMox::kMoxErrorTimeout, "Timeout"));
              }),
              "\n\nREQUEST: (POST)/libraries/L1, Body: 12 bytes\nRESPONSE: Error: Timeout\n");

    // Not a wrapper, and no response at all.
    auto plain = inner->createRequest("GET", "/x");
    // A request made by the inner session is not the wrapper type, so method and address print as
    // UNDEFINED and the body part is left out.
    EXPECT_EQ(captureStdout([&] {
                  logHandler(plain, nullptr,
                             OrvexMox::makeMoxError(OrvexMox::kMoxErrorConnectionLost, "Connection lost"));
              }),
              "\n\nREQUEST: (UNDEFINED)UNDEFINED\nRESPONSE: Error: Connection lost\n");

    // The bodies themselves only at debug level.
    bool sawBody = false;
    for (const auto& record : logger.records()) {
        if (record.message.find("{\"secret\":1}") != std::string::npos) {
            EXPECT_EQ(record.level, OrvexMox::MOX_LOG_LEVEL_DEBUG);
            sawBody = true;
        }
    }
    // The loop alone would also pass if no record held the body, so this demands at least one.
    EXPECT_TRUE(sawBody);
}

} // namespace
