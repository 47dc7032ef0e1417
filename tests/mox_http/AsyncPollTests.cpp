/*
 * Tests how the result of a long-running service job is fetched by polling an address until it
 * stops answering 202. The first group drives pollForAsyncResponse directly with a scripted inner
 * session and checks waits, the total time budget, error texts and cancelling. The second goes in
 * through followAsyncJobResponse, which first has to find the job's address in the 202 reply and
 * resolve it against the first request. In both, answers are scripted before the poll starts, and
 * the outcome is read from a recorded completion after waiting for its call.
 */
#include "../support/FakeHTTPSession.h"
#include "../support/RecordedCompletion.h"
#include "../support/Signal.h"
#include "EnhancedHTTPSession_private.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/SequentialTransferContext.h"
#include "RequestDataAccess.h"

#include <gtest/gtest.h>

using namespace OrvexMox;
using namespace std::chrono_literals;
using OrvexTest::FakeAnswer;
using OrvexTest::FakeHTTPSession;
using Clock = std::chrono::steady_clock;

namespace {

// Members are initialised in the order they are declared, and that order matters: session is built
// from inner, and record from session.
struct Poll {
    std::shared_ptr<FakeHTTPSession> inner = FakeHTTPSession::make();
    // static_pointer_cast checks nothing at run time; it relies on makeEnhancedHTTPSession
    // returning an EnhancedHTTPSessionImpl. The cast is needed to reach pollForAsyncResponse.
    std::shared_ptr<EnhancedHTTPSessionImpl> session = std::static_pointer_cast<EnhancedHTTPSessionImpl>(
        makeEnhancedHTTPSession(inner, "https://storage/", EnhancedHTTPSessionOptions::defaults()));
    std::shared_ptr<HTTPRequestData> record = makeHTTPRequestData(session, "get", "https://storage/jobs/7");
    std::shared_ptr<SequentialTransferContext> sequence = SequentialTransferContext::create();
    OrvexTest::RecordedCompletion completion;

    void start(bool repositoryService = true) {
        session->pollForAsyncResponse(sequence, record, repositoryService, completion.handler());
    }
};

TEST(AsyncJobPolling, A202WaitsThenA200CarriesTheJobsResponse) {
    Poll poll;
    // The body of the final 200 is itself the text of an HTTP reply. The caller receives that
    // inner reply, so the status expected below is 201 and not the 200 of the poll.
    poll.inner->script(
        {FakeAnswer::reply(202, {}, {{"Retry-After", "1"}}),
         FakeAnswer::reply(200, "HTTP/1.1 201 Created\r\nLocation: /assets/9\r\n\r\n{\"id\":9}")});
    const auto start = Clock::now();
    poll.start();
    ASSERT_TRUE(poll.completion.calls.waitFor(1));
    // "Retry-After: 1" means one second, which has to pass between the two polls.
    EXPECT_GE(Clock::now() - start, 1000ms);
    std::lock_guard<std::mutex> lock(poll.completion.mutex);
    ASSERT_NE(poll.completion.response, nullptr);
    EXPECT_EQ(poll.completion.error, nullptr);
    EXPECT_EQ(poll.completion.response->statusCode(), 201);
    EXPECT_EQ(poll.completion.response->getHeader("Location").value(), "/assets/9");
    EXPECT_EQ(poll.completion.response->getData(), "{\"id\":9}");
    const auto sent = poll.inner->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].url, "https://storage/jobs/7");
}

TEST(AsyncJobPolling, UnexpectedStatusesAndUnreadableResults) {
    for (const bool repository : {true, false}) {
        Poll poll;
        // An unexpected status gives the caller both the response and an error. The flag for the
        // kind of service changes the session name at the end of the error text.
        poll.inner->script({FakeAnswer::reply(404, "missing")});
        poll.start(repository);
        ASSERT_TRUE(poll.completion.calls.waitFor(1));
        std::lock_guard<std::mutex> lock(poll.completion.mutex);
        ASSERT_NE(poll.completion.response, nullptr);
        EXPECT_EQ(poll.completion.response->statusCode(), 404);
        ASSERT_NE(poll.completion.error, nullptr);
        const std::string expected =
            std::string("Unexpected HTTP response while polling during direct upload") +
            (repository ? " from RepoAPISession." : " from LumoStorageSession.");
        EXPECT_NE(poll.completion.error->description().find(expected), std::string::npos)
            << poll.completion.error->description();
    }

    Poll poll;
    // A 200 whose body cannot be read as an HTTP reply yields no response, only an error that
    // wraps an underlying HTTP error.
    poll.inner->script({FakeAnswer::reply(200, "not a reply")});
    poll.start();
    ASSERT_TRUE(poll.completion.calls.waitFor(1));
    std::lock_guard<std::mutex> lock(poll.completion.mutex);
    EXPECT_EQ(poll.completion.response, nullptr);
    EXPECT_TRUE(isMoxErrorWithCode(poll.completion.error, kMoxErrorHTTPFailed));
    EXPECT_EQ(poll.completion.error->description(), "Error parsing async HTTP response");
    EXPECT_TRUE(isHTTPError(poll.completion.error->underlyingError()));
}

TEST(AsyncJobPolling, PollingEndsWithATimeoutOnceTheTwoHoursAreSpent) {
    // Nothing is sent once the budget is gone.
    {
        Poll poll;
        // One millisecond over the budget already counts as spent, so the poll must end before its
        // first request.
        HTTPRequestDataTestAccess::spend(*poll.record, EnhancedHTTPSessionImpl::kMaxTotalPollDelayMs + 1);
        poll.start();
        ASSERT_TRUE(poll.completion.calls.waitFor(1));
        EXPECT_TRUE(isMoxErrorWithCode(poll.completion.error, kMoxErrorTimeout));
        EXPECT_EQ(poll.inner->sentCount(), 0u);
    }
    // A service that asks for an enormous wait gets at most what is left of the budget, and the
    // poll after it is not sent.
    Poll poll;
    // Leaves 500 ms. The 202 then asks for 2000000000 seconds, the wait is cut to what remains,
    // and the timeout arrives well inside the three seconds allowed below.
    HTTPRequestDataTestAccess::spend(*poll.record, EnhancedHTTPSessionImpl::kMaxTotalPollDelayMs - 500);
    poll.inner->script({FakeAnswer::reply(202, {}, {{"Retry-After", "2000000000"}})});
    const auto start = Clock::now();
    poll.start();
    ASSERT_TRUE(poll.completion.calls.waitFor(1));
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(isMoxErrorWithCode(poll.completion.error, kMoxErrorTimeout));
    EXPECT_EQ(poll.inner->sentCount(), 1u);
}

TEST(AsyncJobPolling, APollAtOnceIsHeldToOneSecond) {
    Poll poll;
    // Zero and negative waits are both raised to one second, so two 202 replies cost at least 2000
    // ms before the third request. This keeps a service from causing a tight loop of polls.
    poll.inner->script({FakeAnswer::reply(202, {}, {{"Retry-After", "0"}}),
                        FakeAnswer::reply(202, {}, {{"Retry-After", "-5"}}),
                        FakeAnswer::reply(200, "HTTP/1.1 200 OK\r\n\r\n")});
    const auto start = Clock::now();
    poll.start();
    // Allows a longer wait than the other tests because two full seconds are expected to pass.
    ASSERT_TRUE(poll.completion.calls.waitFor(1, 6000ms));
    EXPECT_GE(Clock::now() - start, 2000ms);
    EXPECT_EQ(poll.inner->sentCount(), 3u);
}

TEST(AsyncJobPolling, CancelDuringAWaitEndsThePollSilently) {
    Poll poll;
    poll.inner->script({FakeAnswer::reply(202, {}, {{"Retry-After", "1"}})});
    poll.start();
    ASSERT_TRUE(poll.inner->waitForSent(1));
    // Leaves time for the 202 to be taken in, so that the cancel falls into the one-second wait
    // and not into the exchange.
    std::this_thread::sleep_for(100ms);
    // Both the sequence and the request record are cancelled before the wait is over.
    poll.sequence->cancel();
    poll.record->cancel();
    // Together with the 100 ms above this outlasts the one-second wait; a timer that survived the
    // cancel would have sent a second request by now.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(poll.inner->sentCount(), 1u);
    EXPECT_EQ(poll.completion.calls.value(), 0u);
}

TEST(AsyncJobPolling, LeadingIntegerOfAHeader) {
    // Reads as far as the digits go: a leading blank and a sign are accepted, and text after the
    // number is ignored.
    const std::pair<const char*, int64_t> numbers[] = {{"2", 2}, {"3x", 3}, {" 7", 7}, {"+4", 4}, {"-4", -4}};
    for (const auto& [text, value] : numbers) {
        ASSERT_TRUE(leadingInteger(text).isValid()) << text;
        EXPECT_EQ(leadingInteger(text).value(), value) << text;
    }
    // 99999999999 would fit in the int64_t compared above but is still refused, so the accepted
    // range is narrower than that type.
    for (const char* text : {"", "x1", "99999999999", "-99999999999"}) {
        EXPECT_FALSE(leadingInteger(text).isValid()) << text;
    }
}

} // namespace

namespace {

using Followed = OrvexTest::RecordedCompletion;

TEST(FollowAsyncJobResponse, PollsTheAnnouncedAddress) {
    auto inner = FakeHTTPSession::make();
    // Supplies the URL that relative job addresses are resolved against. "jobs/3" replaces the
    // last segment and gives /v1/jobs/3, while "/jobs/4" replaces the whole path.
    auto first = inner->createRequest("POST", "https://storage/v1/uploads");
    inner->script({FakeAnswer::reply(200, "HTTP/1.1 200 OK\r\n\r\ndone")});
    Followed byHeader;
    const auto announced = OrvexTest::FakeHTTPResponse::make(202, "", {{"location", "jobs/3"}});
    // The extra headers passed here have to appear on the poll request itself.
    followAsyncJobResponse(first, announced, inner, true, {{"x-record-id", "r-1"}}, byHeader.handler());
    ASSERT_TRUE(byHeader.calls.waitFor(1));
    EXPECT_EQ(byHeader.response->getData(), "done");
    ASSERT_EQ(inner->sentCount(), 1u);
    EXPECT_EQ(inner->sent()[0].url, "https://storage/v1/jobs/3");
    EXPECT_EQ(inner->sent()[0].headers.at("x-record-id"), "r-1");

    // The second reply carries no location header, so the address is taken from "href" in its JSON
    // body.
    inner->script({FakeAnswer::reply(200, "HTTP/1.1 204 No Content\r\n\r\n")});
    Followed byBody;
    followAsyncJobResponse(first, OrvexTest::FakeHTTPResponse::make(202, R"({"href":"/jobs/4"})"), inner,
                           false, {}, byBody.handler());
    ASSERT_TRUE(byBody.calls.waitFor(1));
    EXPECT_EQ(byBody.response->statusCode(), 204);
    EXPECT_EQ(inner->sent()[1].url, "https://storage/jobs/4");
}

TEST(FollowAsyncJobResponse, NoAddressGivesError47) {
    auto inner = FakeHTTPSession::make();
    auto first = inner->createRequest("POST", "https://storage/v1/uploads");
    Followed followed;
    // "[1]" parses as JSON but is an array, so it has no "href" to offer, and there is no location
    // header either. The completion is still called, with an error.
    followAsyncJobResponse(first, OrvexTest::FakeHTTPResponse::make(202, "[1]"), inner, false, {},
                           followed.handler());
    ASSERT_TRUE(followed.calls.waitFor(1));
    EXPECT_TRUE(isMoxErrorWithCode(followed.error, kMoxErrorHTTPFailed));
    EXPECT_EQ(followed.error->description(), "Invalid JSON returned by server");
    EXPECT_EQ(inner->sentCount(), 0u);
}

TEST(FollowAsyncJobResponse, AnAddressOnAnotherHostIsNotPolled) {
    // The last two addresses keep the host name and change the scheme or the port, so all three
    // parts have to match the first request before a poll is sent.
    for (const char* address :
         {"https://elsewhere/jobs/5", "http://storage/v1/jobs/5", "https://storage:8443/j"}) {
        auto inner = FakeHTTPSession::make();
        auto first = inner->createRequest("POST", "https://storage/v1/uploads");
        Followed followed;
        followAsyncJobResponse(first, OrvexTest::FakeHTTPResponse::make(202, "", {{"location", address}}),
                               inner, true, {}, followed.handler());
        // The refusal reaches the caller as a failed completion rather than as silence.
        ASSERT_TRUE(followed.calls.waitFor(1)) << address;
        EXPECT_TRUE(isMoxErrorWithCode(followed.error, kMoxErrorHTTPFailed)) << address;
        EXPECT_EQ(inner->sentCount(), 0u) << address;
    }
}

} // namespace
