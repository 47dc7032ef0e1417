// The check of blocking waits made on the SDK's own queues.

#include "../support/BlockingWaitListener.h"
#include "../support/CapturingLogger.h"
#include "Fakes.h"
#include "queues/MainQueueExecution.h"

#include <gtest/gtest.h>

using namespace fakes;
using namespace _orvexLumoLib;

namespace {

std::vector<OrvexTest::LogRecord> reportedWaitsOf(const std::function<void()>& call) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    const auto before = blockingWaitsReported();
    call();
    auto records = logger.recordsInDomain("mox.assertion.fail");
    EXPECT_EQ(blockingWaitsReported() - before, records.size());
    // These waits are made on purpose.
    OrvexTest::acceptReportedBlockingWaits();
    return records;
}

// A wait for an SDK future that a task of the background queue fulfils.
void waitForTheBackgroundQueue(const EnhancedTaskQueue& background) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    background.enqueue([promise] { promise->set_value(orvexLumoLib::ValueOrError<bool>(true)); });
    EXPECT_TRUE(Detail::waitForResult(future).value());
}

TEST(BlockingWaitCheck, AWaitOnAnSdkQueueIsReported) {
    SharedData shared(serialQueue(),
                      OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
                      serialQueue());
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string queueText;
    } const cases[] = {
        {"an SDK future, on the background queue",
         [&] { runOn(shared.backgroundQueue, [&] { waitForTheBackgroundQueue(shared.backgroundQueue); }); },
         "queue 2"},
        {"an SDK future, on the callback queue",
         [&] { runOn(shared.callbackQueue, [&] { waitForTheBackgroundQueue(shared.backgroundQueue); }); },
         "queue 1"},
        {"the background queue, from the main queue",
         [&] { runOn(shared.mainQueue, [&] { executeTask(shared.backgroundQueue, [] {}); }); }, "queue 0"},
        {"an SDK future, while delivering an HTTP answer",
         [&] {
             HttpCompletionScope answering;
             waitForTheBackgroundQueue(shared.backgroundQueue);
         },
         "an HTTP answer's thread"},
        // The SDK's own code continues on the main queue instead.
        {"the main queue, from the background queue",
         [&] { runOn(shared.backgroundQueue, [&] { executeTask(shared.mainQueue, [] {}); }); }, "queue 2"},
        {"the main queue, while delivering an HTTP answer",
         [&] {
             HttpCompletionScope answering;
             executeTask(shared.mainQueue, [] {});
         },
         "an HTTP answer's thread"},
        {"the main queue, while delivering an HTTP answer on the callback queue",
         [&] {
             runOn(shared.callbackQueue, [&] {
                 HttpCompletionScope answering;
                 executeTask(shared.mainQueue, [] {});
             });
         },
         "queue 1"},
        {"an SDK future, inside a caller's filter",
         [&] {
             runOn(shared.backgroundQueue, [&] {
                 CallersCodeScope filter;
                 waitForTheBackgroundQueue(shared.backgroundQueue);
             });
         },
         "queue 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto records = reportedWaitsOf(c.call);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].message.find("A blocking wait ran on " + c.queueText), std::string::npos)
            << records[0].message;
    }
}

TEST(BlockingWaitCheck, TheHostsThreadsAndReadsOfTheMainQueueAreNotReported) {
    SharedData shared(serialQueue(), serialQueue(), serialQueue());
    const auto records = reportedWaitsOf([&] {
        // A thread the SDK does not own may wait for anything.
        waitForTheBackgroundQueue(shared.backgroundQueue);
        // The main queue waits for no other queue, so the host's code may wait for it: the blocking
        // readers, as a host's completion or listener calls them on the callback queue, or a caller's
        // filter on the background queue.
        runOn(shared.callbackQueue, [&] { executeTask(shared.mainQueue, [] {}); });
        runOn(shared.backgroundQueue, [&] {
            CallersCodeScope filter;
            executeTask(shared.mainQueue, [] {});
        });
        // The scope ends with the filter.
        runOn(shared.backgroundQueue, [&] {
            { CallersCodeScope filter; }
            EXPECT_FALSE(mayBlock(kMainTaskQueueId));
        });
    });
    EXPECT_TRUE(records.empty());
}

} // namespace
