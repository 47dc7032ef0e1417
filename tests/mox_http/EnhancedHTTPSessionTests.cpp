/*
 * Tests the session that wraps an inner HTTP session and adds a request queue, retries, token
 * handling, request IDs and network-loss detection. Requests go through the wrapper while a fake
 * inner session supplies scripted answers and records what was really sent, so the tests compare
 * what the caller saw with what went out. A script or responder has to be in place before the
 * request is sent. With inline delivery an answer arrives inside the call; with threaded delivery
 * a test has to wait for the completion before reading it.
 */
#include "../support/CapturingLogger.h"
#include "../support/FakeHTTPSession.h"
#include "../support/RecordedCompletion.h"
#include "../support/Signal.h"
#include "HTTPTransport.h"
#include "OrvexMox/EnhancedHTTPSession.h"
#include "RequestDataAccess.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <thread>

using namespace OrvexMox;
using namespace std::chrono_literals;
using OrvexTest::FakeAnswer;
using OrvexTest::FakeHTTPSession;
using Clock = std::chrono::steady_clock;

namespace {

// Short, fixed retry delays: 10, 20, 40, 80 ms, and no retry once 100 ms are spent.
EnhancedHTTPSessionOptions quickOptions() {
    // Equal lower and upper bounds take the randomness out of the first delay, which makes the
    // waits predictable.
    EnhancedHTTPSessionOptions options;
    options.minInitialRetryDelayMs = 10;
    options.maxInitialRetryDelayMs = 10;
    options.maxTotalRetryDelayMs = 100;
    options.logDomain = std::string("mox.http");
    // Setting a prefix at all is what turns the x-request-id header on; the request ID test resets
    // it and expects no header.
    options.requestIdPrefix = std::string();
    return options;
}

using Outcome = OrvexTest::RecordedCompletion;

struct Fixture {
    explicit Fixture(const std::string& base = "http://127.0.0.1:9/api",
                     EnhancedHTTPSessionOptions options = quickOptions(),
                     FakeHTTPSession::Delivery delivery = FakeHTTPSession::Delivery::Thread)
        : inner(FakeHTTPSession::make(delivery))
        , session(makeEnhancedHTTPSession(inner, base, options)) {}

    // Returns the transfer, which is the caller's handle for cancelling; tests that do not cancel
    // may drop it.
    std::shared_ptr<HTTPTransferContext> send(Outcome& outcome, const std::string& path = "/x",
                                              const std::string& method = "GET") {
        return session->createRequest(method, path)->invoke(outcome.handler(), nullptr);
    }

    // Has to stay declared before session: members are initialised in declaration order, and the
    // session is built from inner.
    std::shared_ptr<FakeHTTPSession> inner;
    std::shared_ptr<EnhancedHTTPSession> session;
};

TEST(EnhancedSessionQueue, AtMostTheConfiguredNumberRunAtOnce) {
    Fixture f;
    // The 100 ms before the first answer leave time to read the counts while five requests are
    // still out. The others are left unanswered and hold their places until they are cancelled.
    f.inner->script({FakeAnswer::reply(200).after(100ms), FakeAnswer::never(), FakeAnswer::never(),
                     FakeAnswer::never(), FakeAnswer::never(), FakeAnswer::never()});
    Outcome outcomes[6];
    std::shared_ptr<HTTPTransferContext> transfers[6];
    for (int i = 0; i < 6; ++i) {
        transfers[i] = f.send(outcomes[i]);
    }
    ASSERT_TRUE(f.inner->waitForSent(5));
    EXPECT_EQ(f.inner->sentCount(), 5u);
    EXPECT_EQ(f.session->activeRequestCount(), 5u);
    EXPECT_EQ(f.session->queuedRequestCount(), 1u);

    // The first answer frees a slot for the sixth.
    ASSERT_TRUE(outcomes[0].calls.waitFor(1));
    ASSERT_TRUE(f.inner->waitForSent(6));
    EXPECT_EQ(f.session->queuedRequestCount(), 0u);
    // Includes the transfer that has already finished. Cancelling it must not call its handler
    // again, so its count stays 1, while the cancelled ones stay at 0.
    for (auto& transfer : transfers) {
        transfer->cancel();
    }
    // Read straight after the cancels, so the places have to be given back before cancel returns.
    EXPECT_EQ(f.session->activeRequestCount(), 0u);
    EXPECT_EQ(outcomes[0].calls.value(), 1u);
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(outcomes[i].calls.value(), 0u);
    }
}

TEST(EnhancedSessionQueue, SuspendedRequestsStartInCreationOrderOnResume) {
    // Inline delivery lets the test check results right after resume, without waiting.
    Fixture f("http://h/", quickOptions(), FakeHTTPSession::Delivery::Inline);
    f.session->setSuspended(true);
    auto first = f.session->createRequest("GET", "/first");
    auto second = f.session->createRequest("GET", "/second");
    // Made in one tick of the clock, the first made still goes first.
    HTTPRequestDataTestAccess::startWith(static_cast<HTTPRequestData&>(*second),
                                         static_cast<const HTTPRequestData&>(*first));
    Outcome a, b;
    // Invoked in reverse, so that an order taken from the calls to invoke would send the second
    // request first and fail.
    second->invoke(b.handler(), nullptr);
    first->invoke(a.handler(), nullptr);
    EXPECT_EQ(f.inner->sentCount(), 0u);
    EXPECT_TRUE(f.session->isSuspended());
    // A suspended session also counts as blocked.
    EXPECT_TRUE(f.session->isBlocked());

    // Clearing the flag alone starts nothing.
    f.session->setSuspended(false);
    EXPECT_EQ(f.inner->sentCount(), 0u);
    EXPECT_FALSE(f.session->isBlocked());

    // Works through the queue; since answers arrive inline, both requests are sent and completed
    // when it returns.
    f.session->resume();
    ASSERT_EQ(f.inner->sentCount(), 2u);
    EXPECT_EQ(f.inner->sent()[0].url, "http://h/first");
    EXPECT_EQ(f.inner->sent()[1].url, "http://h/second");
    EXPECT_EQ(a.calls.value(), 1u);
    EXPECT_EQ(b.calls.value(), 1u);
}

TEST(EnhancedSessionQueue, CancelWhileWaitingAndInFlight) {
    Fixture f;
    f.session->setSuspended(true);
    Outcome waiting;
    auto waitingTransfer = f.send(waiting);
    waitingTransfer->cancel();
    // A request cancelled while waiting keeps its place in the queue. The next pass over the
    // queue, here from resume, drops it without sending.
    EXPECT_EQ(f.session->queuedRequestCount(), 1u);
    f.session->resume();
    EXPECT_EQ(f.session->queuedRequestCount(), 0u);

    f.inner->script({FakeAnswer::never()});
    Outcome flying;
    auto flyingTransfer = f.send(flying);
    ASSERT_TRUE(f.inner->waitForSent(1));
    EXPECT_EQ(f.session->activeRequestCount(), 1u);
    // In flight, the cancel is passed on to the inner session and the place is free at once.
    flyingTransfer->cancel();
    EXPECT_EQ(f.session->activeRequestCount(), 0u);
    EXPECT_EQ(f.inner->cancelCount(), 1u);

    // Gives a wrongly started request or a late callback time to show up. The single send counted
    // below is the one that was in flight.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.inner->sentCount(), 1u);
    EXPECT_EQ(waiting.calls.value(), 0u);
    EXPECT_EQ(flying.calls.value(), 0u);
}

TEST(EnhancedSessionQueue, MethodUpperCasedUrlResolvedLimitFromInner) {
    Fixture f("http://127.0.0.1:9/api/v1");
    f.inner->setMaxConcurrentRequests(7);
    // With no limit in the options the session follows the inner one, even when that changes after
    // the wrapper was made.
    EXPECT_EQ(f.session->maxConcurrentRequests(), 7u);
    auto request = f.session->createRequest("delete", "/libraries/L1?permanent=true");
    EXPECT_EQ(request->getHTTPMethod(), "DELETE");
    // A path that starts with '/' replaces the whole path of the base URL: "/api/v1" is gone, and
    // the query is kept.
    EXPECT_EQ(request->getUrl(), "http://127.0.0.1:9/libraries/L1?permanent=true");
    Outcome outcome;
    request->invoke(outcome.handler(), nullptr);
    ASSERT_TRUE(outcome.calls.waitFor(1));
    EXPECT_EQ(f.inner->sent()[0].method, "DELETE");
    EXPECT_EQ(f.inner->sent()[0].url, "http://127.0.0.1:9/libraries/L1?permanent=true");

    // Default headers are handed to the inner session, which stores them.
    f.session->setDefaultHeader("token", "secret");
    EXPECT_EQ(f.inner->defaultHeaders().at("token"), "secret");
}

// An attempt the inner session cannot make fails its request and gives its place back: with one
// place, the next request still goes out.
TEST(EnhancedSessionQueue, ARequestThatCannotBeMadeFailsAndTheNextGoesOut) {
    EnhancedHTTPSessionOptions options = quickOptions();
    // With a single place, a failed attempt that kept it would leave the second request waiting
    // until the test times out.
    options.maxConcurrentRequests = 1;
    Fixture f("http://127.0.0.1:9/api", options);
    // Makes the inner session throw when the first attempt asks it for a request; the second
    // attempt goes through.
    f.inner->throwOnCreate();
    Outcome unmade;
    Outcome next;
    auto first = f.send(unmade, "/a", "POST");
    auto second = f.send(next, "/b");
    ASSERT_TRUE(unmade.calls.waitFor(1));
    ASSERT_TRUE(next.calls.waitFor(1));
    ASSERT_TRUE(unmade.failure());
    EXPECT_TRUE(isMoxErrorWithCode(unmade.failure(), kMoxErrorHTTPFailed));
    // The text of the exception is carried into the error given to the caller.
    EXPECT_NE(unmade.failure()->description().find("bad conversion"), std::string::npos);
    EXPECT_EQ(next.status(), 200);
    // The attempt that failed on creation was not sent, so just the second request is counted.
    EXPECT_EQ(f.inner->sentCount(), 1u);
    EXPECT_EQ(f.session->activeRequestCount(), 0u);
    EXPECT_EQ(unmade.calls.value(), 1u);
}

TEST(EnhancedSessionRetry, TimeoutsAreRetriedWithDoublingWaitsWithinTheBudget) {
    Fixture f;
    std::mutex mutex;
    std::vector<Clock::time_point> sends;
    // Runs once for each attempt and notes its time. The vector is shared with the sending
    // threads, hence the mutex.
    f.inner->setResponder([&](const OrvexTest::FakeSent&) {
        std::lock_guard<std::mutex> lock(mutex);
        sends.push_back(Clock::now());
        return FakeAnswer::failure(76, "Timeout");
    });
    Outcome outcome;
    f.send(outcome);
    ASSERT_TRUE(outcome.calls.waitFor(1));
    EXPECT_TRUE(isMoxErrorWithCode(outcome.failure(), 76));
    std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> lock(mutex);
    // After the waits of 10, 20 and 40 ms the total is 70, still below 100, so a fourth wait of 80
    // is allowed. That brings it to 150, and no fifth follows: four retries and the first attempt
    // make five sends.
    ASSERT_EQ(sends.size(), 5u);
    const std::chrono::milliseconds waits[] = {10ms, 20ms, 40ms, 80ms};
    for (int i = 0; i < 4; ++i) {
        // Checks lower bounds alone, because a busy machine can stretch a wait but must not
        // shorten it.
        EXPECT_GE(sends[i + 1] - sends[i], waits[i]) << "wait " << i;
    }
    EXPECT_EQ(outcome.calls.value(), 1u);
}

TEST(EnhancedSessionRetry, ATimeoutIsRetriedOnlyWhereSendingTwiceIsHarmless) {
    struct Case {
        const char* method;
        bool beforeSending;
        bool retried;
    };
    // A POST or PATCH that timed out may have created its element at the service already.
    const Case cases[] = {{"GET", false, true},    {"get", false, true},   {"PUT", false, true},
                          {"DELETE", false, true}, {"HEAD", false, true},  {"POST", false, false},
                          {"PATCH", false, false}, {"post", false, false}, {"POST", true, true},
                          {"PATCH", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.beforeSending ? " before sending" : ""));
        Fixture f("http://h/", quickOptions(), FakeHTTPSession::Delivery::Inline);
        FakeAnswer timeout;
        // Both kinds reach the caller as a timeout. The difference is whether the request had
        // left: if it had not, repeating a POST cannot create anything twice.
        timeout.error =
            c.beforeSending
                ? makeHTTPTransportError(HTTPTransportFailure::TimeoutBeforeSending, nullptr, nullptr)
                : makeHTTPTransportError(HTTPTransportFailure::Timeout, nullptr, nullptr);
        // The 201 is used up only by a retry; otherwise it stays in the script and the caller sees
        // the timeout.
        f.inner->script({std::move(timeout), FakeAnswer::reply(201)});
        Outcome outcome;
        // The lower-case methods in the table must be treated like their upper-case forms.
        f.send(outcome, "/x", c.method);
        ASSERT_TRUE(outcome.calls.waitFor(1));
        EXPECT_EQ(f.inner->sentCount(), c.retried ? 2u : 1u);
        if (c.retried) {
            EXPECT_EQ(outcome.status(), 201);
        } else {
            EXPECT_TRUE(isMoxErrorWithCode(outcome.failure(), kMoxErrorTimeout));
        }
    }
}

TEST(EnhancedSessionRetry, StatusesThatAreRetried) {
    // Server errors are retried except 501 and 507, and so are 423 and 429. The scripted 201 shows
    // that a retry took place.
    const std::pair<int32_t, bool> cases[] = {{500, true},  {503, true},  {599, true},
                                              {429, true},  {423, true},  {501, false},
                                              {507, false}, {404, false}, {200, false}};
    for (const auto& [status, retried] : cases) {
        Fixture f("http://h/", quickOptions(), FakeHTTPSession::Delivery::Inline);
        f.inner->script({FakeAnswer::reply(status), FakeAnswer::reply(201)});
        Outcome outcome;
        f.send(outcome);
        ASSERT_TRUE(outcome.calls.waitFor(1)) << status;
        EXPECT_EQ(f.inner->sentCount(), retried ? 2u : 1u) << status;
        EXPECT_EQ(outcome.status(), retried ? 201 : status) << status;
        // A response with an error status is still a response; no Error comes with it, even for
        // 404.
        EXPECT_EQ(outcome.failure(), nullptr);
    }
    // Without retryOnStatus a 503 goes to the caller at once.
    auto options = quickOptions();
    options.retryOnStatus = false;
    Fixture f("http://h/", options, FakeHTTPSession::Delivery::Inline);
    f.inner->script({FakeAnswer::reply(503)});
    Outcome outcome;
    f.send(outcome);
    // Nothing is waited for: inline delivery without a retry has completed by the time send
    // returns.
    EXPECT_EQ(outcome.status(), 503);
    EXPECT_EQ(f.inner->sentCount(), 1u);
}

TEST(EnhancedSessionRetry, RetryAfterIsHonouredWithinTheBudget) {
    auto options = quickOptions();
    // Raised from 100 ms so that a Retry-After of one second fits into the budget.
    options.maxTotalRetryDelayMs = 5000;
    struct Case {
        const char* retryAfter;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    };
    // "0" and text fall back to the random first delay (10 ms); an enormous value is held to the budget.
    const Case cases[] = {{"1", 1000ms, 2000ms}, {"0", 10ms, 500ms}, {"soon", 10ms, 500ms}};
    for (const auto& c : cases) {
        Fixture f("http://h/", options);
        std::vector<Clock::time_point> sends;
        std::mutex mutex;
        f.inner->setResponder([&](const OrvexTest::FakeSent&) {
            std::lock_guard<std::mutex> lock(mutex);
            sends.push_back(Clock::now());
            // Only the first attempt is answered with 503, so exactly one wait is measured.
            return sends.size() == 1 ? FakeAnswer::reply(503, {}, {{"Retry-After", c.retryAfter}})
                                     : FakeAnswer::reply(200);
        });
        Outcome outcome;
        f.send(outcome);
        ASSERT_TRUE(outcome.calls.waitFor(1));
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(sends.size(), 2u);
        EXPECT_GE(sends[1] - sends[0], c.atLeast) << c.retryAfter;
        // The upper bound shows which rule was used: for "0" and "soon" the wait has to stay far
        // below a second.
        EXPECT_LT(sends[1] - sends[0], c.below) << c.retryAfter;
    }

    // The header asks for 2000000000 seconds against a budget of 150 ms. The wait is shortened
    // rather than the retry given up, so the caller still gets the 200.
    options.maxTotalRetryDelayMs = 150;
    Fixture f("http://h/", options);
    f.inner->script({FakeAnswer::reply(503, {}, {{"Retry-After", "2000000000"}}), FakeAnswer::reply(200)});
    Outcome outcome;
    const auto start = Clock::now();
    f.send(outcome);
    ASSERT_TRUE(outcome.calls.waitFor(1));
    EXPECT_EQ(outcome.status(), 200);
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(EnhancedSessionRetry, ARequestWithADataHandlerIsNeverRetried) {
    Fixture f;
    // The same error is retried for a plain GET in the tests above, so the data handler is what
    // makes the difference.
    f.inner->setResponder([](const OrvexTest::FakeSent&) { return FakeAnswer::failure(76); });
    auto request = f.session->createRequest("GET", "/x");
    // Bytes may already have gone to the handler when an attempt fails, and a second attempt would
    // deliver them again from the start.
    request->setDataHandler([](const uint8_t*, uint64_t) {});
    Outcome outcome;
    request->invoke(outcome.handler(), nullptr);
    ASSERT_TRUE(outcome.calls.waitFor(1));
    EXPECT_TRUE(isMoxErrorWithCode(outcome.failure(), 76));
    EXPECT_EQ(f.inner->sentCount(), 1u);
    EXPECT_TRUE(f.inner->sent()[0].hasDataHandler);
}

TEST(EnhancedSessionAuthorization, OnlyHTTPSRequestsCarryTheToken) {
    // The scheme is recognised in either case, so "HTTPS" counts as https.
    for (const char* base : {"https://h/", "HTTPS://h/", "http://h/"}) {
        Fixture f(base, quickOptions(), FakeHTTPSession::Delivery::Inline);
        f.session->setAuthToken("t1");
        Outcome plain, blocked;
        f.send(plain);
        auto request = f.session->createRequest("GET", "/blocks");
        // Marks a transfer address that must go out without the token, even over https.
        request->setProperty("isBlockTransferUrl", "1");
        request->invoke(blocked.handler(), nullptr);
        const auto sent = f.inner->sent();
        ASSERT_EQ(sent.size(), 2u);
        const bool https = std::string(base) != "http://h/";
        EXPECT_EQ(sent[0].headers.count("Authorization"), https ? 1u : 0u) << base;
        if (https) {
            EXPECT_EQ(sent[0].headers.at("Authorization"), "Bearer t1");
        }
        EXPECT_EQ(sent[1].headers.count("Authorization"), 0u) << base;
        // While the wrapper manages authorization it adds the header itself and does not give the
        // token to the inner session.
        EXPECT_EQ(f.inner->authToken(), "");
    }
    // Without managed authorization the token goes to the inner session.
    auto options = quickOptions();
    options.manageAuthorization = false;
    Fixture f("https://h/", options);
    f.session->setAuthToken("t2");
    EXPECT_EQ(f.inner->authToken(), "t2");
}

TEST(EnhancedSessionAuthorization, A401WithAHandlerIsSentOnceMoreWithTheNewToken) {
    Fixture f("https://h/", quickOptions());
    f.session->setAuthToken("old");
    std::atomic<int> refreshes{0};
    // The handler delivers its token by calling setAuthToken on the session it is given, which is
    // what lets the refused request go out again.
    f.session->setAuthTokenRefreshHandler([&](std::shared_ptr<HTTPSession> session) {
        ++refreshes;
        session->setAuthToken("new");
    });
    // The first 401 leads to a refresh and one more attempt. The second goes to the caller as an
    // ordinary response, with no further refresh, so a token that keeps being refused cannot cause
    // a loop.
    f.inner->script({FakeAnswer::reply(401), FakeAnswer::reply(401)});
    Outcome outcome;
    f.send(outcome);
    ASSERT_TRUE(outcome.calls.waitFor(1));
    EXPECT_EQ(outcome.status(), 401);
    EXPECT_EQ(outcome.failure(), nullptr);
    const auto sent = f.inner->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].headers.at("Authorization"), "Bearer old");
    EXPECT_EQ(sent[1].headers.at("Authorization"), "Bearer new");
    EXPECT_EQ(refreshes.load(), 1);

    // The second refusal of the new token holds the session until a token arrives.
    EXPECT_TRUE(f.session->isAuthRequestPending());
    Outcome later;
    f.send(later);
    // Time for a request that was not held to go out; the count must still be 2.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.inner->sentCount(), 2u);
    // A new token releases the held request, which is sent with that token and not with the one in
    // force when it was queued.
    f.session->setAuthToken("newest");
    ASSERT_TRUE(later.calls.waitFor(1));
    EXPECT_EQ(f.inner->sent()[2].headers.at("Authorization"), "Bearer newest");
}

TEST(EnhancedSessionAuthorization, A401WithoutAHandlerBlocksUntilSetAuthToken) {
    Fixture f("https://h/", quickOptions());
    f.session->setAuthToken("t");
    f.inner->script({FakeAnswer::reply(401)});
    Outcome first;
    f.send(first);
    // With no handler to ask, the 401 goes to the caller after a single attempt.
    ASSERT_TRUE(first.calls.waitFor(1));
    EXPECT_EQ(first.status(), 401);
    EXPECT_TRUE(f.session->isAuthRequestPending());
    EXPECT_TRUE(f.session->isBlocked());

    Outcome second;
    f.send(second);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.inner->sentCount(), 1u);
    // Setting a token is enough to start the waiting request; no call to resume is needed.
    f.session->setAuthToken("t2");
    ASSERT_TRUE(second.calls.waitFor(1));
    EXPECT_FALSE(f.session->isBlocked());
}

TEST(EnhancedSessionAuthorization, A401ThatCarriedNoTokenDoesNotHoldTheSession) {
    // Plain http (the token is never sent there), and https before any token is set.
    for (const bool withToken : {true, false}) {
        // Both variants lead to a request without an Authorization header, so the 401 says nothing
        // about a token. Holding the session would leave it waiting for a replacement that nobody
        // was asked for.
        Fixture f(withToken ? "http://h/" : "https://h/", quickOptions());
        if (withToken) {
            f.session->setAuthToken("t");
        }
        f.inner->script({FakeAnswer::reply(401)});
        Outcome first, second;
        f.send(first);
        ASSERT_TRUE(first.calls.waitFor(1));
        EXPECT_EQ(first.status(), 401);
        EXPECT_FALSE(f.session->isAuthRequestPending());
        f.send(second);
        EXPECT_TRUE(second.calls.waitFor(1));
        EXPECT_EQ(second.status(), 200);
    }
}

TEST(EnhancedSessionRequestId, SessionIdAndSequenceKeptAcrossRetries) {
    Fixture f;
    // The timeout forces a second attempt of the same request, whose ID must not change.
    f.inner->script({FakeAnswer::failure(76), FakeAnswer::reply(200)});
    Outcome outcome;
    f.send(outcome);
    ASSERT_TRUE(outcome.calls.waitFor(1));
    const auto sent = f.inner->sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::string id = sent[0].headers.at("x-request-id");
    // 36 characters of session ID, then ".0" for the first request of this session.
    EXPECT_EQ(id.size(), 36u + 2u);
    EXPECT_EQ(id.substr(36), ".0");
    EXPECT_EQ(sent[1].headers.at("x-request-id"), id);

    Outcome own;
    auto request = f.session->createRequest("GET", "/own");
    // An ID set by the caller wins over the generated one.
    request->setHeader("x-request-id", "mine");
    request->invoke(own.handler(), nullptr);
    ASSERT_TRUE(own.calls.waitFor(1));
    EXPECT_EQ(f.inner->sent()[2].headers.at("x-request-id"), "mine");

    auto options = quickOptions();
    // An unset prefix switches the header off altogether.
    options.requestIdPrefix.reset();
    Fixture bare("http://h/", options, FakeHTTPSession::Delivery::Inline);
    Outcome none;
    bare.send(none);
    EXPECT_EQ(bare.inner->sent()[0].headers.count("x-request-id"), 0u);
}

TEST(EnhancedSessionNetwork, AnUnretriedConnectionLossMarksTheNetworkDown) {
    auto options = quickOptions();
    options.detectNetworkDown = true;
    Fixture f("http://h/", options);
    // With detection on, this loss goes to the caller after one attempt and marks the network as
    // down.
    f.inner->script({FakeAnswer::failure(77, "Connection lost")});
    Outcome first;
    f.send(first);
    ASSERT_TRUE(first.calls.waitFor(1));
    EXPECT_TRUE(isMoxErrorWithCode(first.failure(), 77));
    EXPECT_FALSE(f.session->isNetworkUp());
    EXPECT_TRUE(f.session->isBlocked());

    Outcome second;
    f.send(second);
    // The second request has to stay queued while the network counts as down.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.inner->sentCount(), 1u);
    // Marks the network as up again and starts what was waiting.
    f.session->resume();
    ASSERT_TRUE(second.calls.waitFor(1));
    EXPECT_TRUE(f.session->isNetworkUp());
}

TEST(EnhancedSessionThreads, AnInnerSessionMayCompleteInsideInvoke) {
    Fixture f("http://h/", quickOptions(), FakeHTTPSession::Delivery::Inline);
    // The first answer arrives while the wrapper is still inside the inner invoke. Holding a
    // non-recursive lock across that call would hang here, and a place given back twice would show
    // in the active count.
    f.inner->script({FakeAnswer::reply(503), FakeAnswer::reply(200)});
    Outcome outcome;
    f.send(outcome);
    ASSERT_TRUE(outcome.calls.waitFor(1));
    EXPECT_EQ(outcome.status(), 200);
    EXPECT_EQ(f.session->activeRequestCount(), 0u);
}

TEST(EnhancedSessionThreads, EveryCompletionRunsAtMostOnceUnderCancelRaces) {
    // With every log line made, so that what they read is raced too.
    OrvexTest::CapturingLogger::install();
    Fixture f;
    std::mt19937 random(7);
    f.inner->setResponder([&](const OrvexTest::FakeSent&) {
        // Static and atomic because the responder may run on several threads, and the number
        // decides each answer.
        static std::atomic<int> n{0};
        const int i = n++;
        // One answer in five is a failure, and delays run from 0 to 2 ms, so that cancels meet
        // requests in different states.
        if (i % 5 == 0) {
            return FakeAnswer::failure(76).after(std::chrono::milliseconds(i % 3));
        }
        return FakeAnswer::reply(200).after(std::chrono::milliseconds(i % 3));
    });
    constexpr int kRequests = 200;
    // Sized once and left so, because atomics cannot be moved and the handlers keep a reference to
    // the vector.
    std::vector<std::atomic<int>> calls(kRequests);
    std::vector<std::shared_ptr<HTTPTransferContext>> transfers;
    for (int i = 0; i < kRequests; ++i) {
        // A body, which a cancel empties while the attempt may be starting.
        auto request = f.session->createRequest("POST", "/r");
        request->setData(std::string(64, 'b'), std::string("text/plain"));
        transfers.push_back(request->invoke(
            [&calls, i](const std::shared_ptr<HTTPResponse>&, const std::shared_ptr<Error>&) { ++calls[i]; },
            nullptr));
    }
    std::vector<bool> cancelled(kRequests, false);
    std::thread canceller([&] {
        for (int i = 0; i < kRequests; i += 2) {
            // Pauses of 0 to 299 microseconds spread the cancels over the time in which answers
            // come in.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
            transfers[i]->cancel();
            cancelled[i] = true;
        }
    });
    // After the join, cancelled is read by this thread alone, so it needs no lock.
    canceller.join();
    // Odd requests were not cancelled and must complete; each is given up to five seconds.
    for (int i = 1; i < kRequests; i += 2) {
        const auto deadline = Clock::now() + 5s;
        while (calls[i] == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // Leaves time for a second, wrong completion to arrive before the counts are read.
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < kRequests; ++i) {
        // A cancelled request may have run its handler or not, depending on who won the race, so
        // zero and one are both right. The others must have run exactly once.
        EXPECT_LE(calls[i].load(), 1) << i;
        if (!cancelled[i]) {
            EXPECT_EQ(calls[i].load(), 1) << i;
        }
    }
}

TEST(EnhancedSessionThreads, ASessionLetGoDuringAnExchangeEndsOnceItIsAnswered) {
    // The retry goes out from the queue timer, the answer comes on the inner session's thread, and the
    // last handles to both sessions go with that answer: both end there, without a hang or a leak.
    auto answered = std::make_shared<testsupport::Signal>();
    // Weak pointers watch the two sessions without keeping them alive.
    std::weak_ptr<FakeHTTPSession> inner;
    std::weak_ptr<EnhancedHTTPSession> session;
    {
        // Goes out of scope right after invoke, before the first answer is due at 5 ms. From then
        // on the exchange itself has to keep the sessions alive through the retry.
        Fixture f;
        f.inner->script({FakeAnswer::reply(503).after(5ms), FakeAnswer::reply(200).after(20ms)});
        inner = f.inner;
        session = f.session;
        // The handler captures the signal by value, so its shared pointer outlives this block.
        f.session->createRequest("GET", "/x")
            ->invoke([answered](const std::shared_ptr<HTTPResponse>&,
                                const std::shared_ptr<Error>&) { answered->set(); },
                     nullptr);
    }
    ASSERT_TRUE(answered->wait());
    const auto deadline = Clock::now() + 5s;
    // The last handles are released after the handler has run, so expiry is waited for rather than
    // checked at once.
    while ((!inner.expired() || !session.expired()) && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(session.expired());
    EXPECT_TRUE(inner.expired());
}

TEST(EnhancedSessionLog, LinesCarryNoToken) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    Fixture f("https://h/", quickOptions(), FakeHTTPSession::Delivery::Inline);
    f.session->setAuthToken("very-secret");
    // The body has five characters, which the reply line reports as length=5.
    f.inner->script({FakeAnswer::reply(200, "12345")});
    Outcome outcome;
    f.send(outcome, "/x", "post");

    std::vector<std::string> lines;
    for (const auto& record : logger.recordsInDomain("mox.http")) {
        // Cuts off the text before "invoke" or "reply", so that the lines can be compared exactly.
        lines.push_back(record.message.substr(
            record.message.find(record.message.find("invoke") != std::string::npos ? "invoke" : "reply")));
        EXPECT_EQ(record.message.find("very-secret"), std::string::npos);
        EXPECT_NE(record.file.find("EnhancedHTTPSession_private"), std::string::npos);
    }
    // The ID differs from run to run, so it is read from the sent header; the log has to name the
    // same one. The method given as "post" is logged in upper case.
    const std::string id = f.inner->sent()[0].headers.at("x-request-id");
    EXPECT_EQ(lines, (std::vector<std::string>{"invoke 0 POST https://h/x with requestId = " + id,
                                               "reply 0 POST status=200 length=5"}));
}

} // namespace
