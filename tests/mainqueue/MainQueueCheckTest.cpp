// The debug check of main-queue members.

#include "queues/MainQueueCheck.h"

#include "../support/CapturingLogger.h"
#include "Fakes.h"

#include <gtest/gtest.h>

using namespace fakes;
using namespace _orvexLumoLib;

namespace {

// A named function rather than a lambda, because the logged record carries the name of the
// function that made the check, and the test below compares it with "mainQueueMember".
void mainQueueMember() {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
}

std::vector<OrvexTest::LogRecord> failedChecksOf(const std::function<void()>& call) {
    auto& logger = OrvexTest::CapturingLogger::install();
    // Records left by an earlier case would otherwise be counted with those of this call.
    logger.clear();
    call();
    return logger.recordsInDomain("mox.assertion.fail");
}

TEST(MainQueueCheck, PassesOnTheMainQueueAndInAMainQueueScope) {
    auto queue = serialQueue();
    SharedData shared(queue, serialQueue(), serialQueue());
    EXPECT_TRUE(failedChecksOf([&] { runOn(shared.mainQueue, mainQueueMember); }).empty());
    EXPECT_TRUE(failedChecksOf([] {
                    // The scope makes the calling thread count as the main queue until the lambda
                    // returns, so nothing after this check is affected by it.
                    MainQueueIdScope scope;
                    mainQueueMember();
                }).empty());
}

TEST(MainQueueCheck, ACallFromAnywhereElseIsLoggedInDebugBuilds) {
    auto queue = serialQueue();
    SharedData shared(queue, serialQueue(), serialQueue());
    struct Case {
        std::function<void()> call;
        // The part of the message that names where the call ran. The first case runs on the test's
        // own thread, outside the three queues, and is reported as queue 3.
        const char* queueText;
    } const cases[] = {
        {[] { mainQueueMember(); }, "queue 3"},
        {[&] { runOn(shared.backgroundQueue, mainQueueMember); }, "queue 2"},
        {[&] { runOn(shared.callbackQueue, mainQueueMember); }, "queue 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queueText);
        const auto records = failedChecksOf(c.call);
#ifdef NDEBUG
        // With NDEBUG defined the same wrong calls must leave no record at all.
        EXPECT_TRUE(records.empty());
#else
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].function, "mainQueueMember");
        EXPECT_NE(records[0].message.find(
                      "Assertion failed: currentTaskQueueId == kMainTaskQueueId -- A main-queue "
                      "member ran on " +
                      std::string(c.queueText)),
                  std::string::npos)
            << records[0].message;
#endif
    }
    // The direct answer, in every build.
    EXPECT_FALSE(isOnMainQueue());
    // Declared after the negative check, since it changes the answer for the rest of the function.
    MainQueueIdScope scope;
    EXPECT_TRUE(isOnMainQueue());
}

} // namespace
