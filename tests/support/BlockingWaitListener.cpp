/*
 * Turns blocking waits counted while a gtest test runs into a failure of that test. A listener
 * added during static initialisation stores the running count at test start and fails the test if
 * the count has changed by the end. acceptReportedBlockingWaits moves that same baseline forward
 * in mid-test.
 */
#include "BlockingWaitListener.h"

#include "queues/BlockingWaitCheck.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>

namespace OrvexTest {

namespace {

std::atomic<std::uint64_t> gCountedFrom{0};

class BlockingWaitListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        gCountedFrom = _orvexLumoLib::blockingWaitsReported();
    }
    // Listeners end in reverse order, so the failure is in the result before the printer reports it.
    void OnTestEnd(const testing::TestInfo&) override {
        const std::uint64_t reported = _orvexLumoLib::blockingWaitsReported() - gCountedFrom.load();
        if (reported != 0) {
            ADD_FAILURE() << reported
                          << " blocking wait(s) on a thread of an SDK queue (see the \"A blocking wait ran "
                             "on\" assertions in the log)";
        }
    }
};

const bool gRegistered = [] {
    // The listener list takes ownership, so nothing here deletes the object.
    testing::UnitTest::GetInstance()->listeners().Append(new BlockingWaitListener);
    return true;
}();

} // namespace

void acceptReportedBlockingWaits() {
    gCountedFrom = _orvexLumoLib::blockingWaitsReported();
}

} // namespace OrvexTest
