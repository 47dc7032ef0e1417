/*
 * Feeds hand-made progress and cancel calls through a sequence of transfers and checks what comes
 * out on either side. The recording transfer stores the handler the sequence gives it, so a test
 * plays the transport by calling that handler itself. Data runs from the transfer's handler to the
 * one set on the sequence; cancel runs the other way.
 */
#include "OrvexMox/SequentialTransferContext.h"

#include <gtest/gtest.h>
#include <vector>

using namespace OrvexMox;

namespace {

class RecordingTransfer : public HTTPTransferContext {
public:
    void cancel() override { ++cancels; }
    void setProgressHandler(const HTTPProgressHandler& handler) override { progress = handler; }
    int cancels = 0;
    HTTPProgressHandler progress;
};

TEST(SequentialTransferContext, RelaysOneGrowingCount) {
    // The last count of a replaced transfer becomes the base for the next one: 250 + 80 = 330,
    // then 250 + 300 = 550.
    auto sequence = SequentialTransferContext::create();
    std::vector<uint64_t> seen;
    sequence->setProgressHandler([&](uint64_t total) { seen.push_back(total); });

    auto first = std::make_shared<RecordingTransfer>();
    sequence->nextContext(first, true);
    first->progress(100);
    first->progress(250);
    auto second = std::make_shared<RecordingTransfer>();
    sequence->nextContext(second, true);
    second->progress(80);
    second->progress(300);

    EXPECT_EQ(seen, (std::vector<uint64_t>{100, 250, 330, 550}));
    // The replaced transfer runs on.
    EXPECT_EQ(first->cancels, 0);
    auto silent = std::make_shared<RecordingTransfer>();
    sequence->nextContext(silent, false);
    EXPECT_FALSE(static_cast<bool>(silent->progress));
}

TEST(SequentialTransferContext, CancelReachesTheCurrentAndEveryLaterTransfer) {
    auto sequence = SequentialTransferContext::create();
    auto current = std::make_shared<RecordingTransfer>();
    sequence->nextContext(current, false);
    sequence->cancel();
    sequence->cancel();
    EXPECT_EQ(current->cancels, 1);

    // The cancel is remembered: a transfer handed over afterwards is cancelled on arrival and gets
    // no relay, even though one was asked for.
    auto later = std::make_shared<RecordingTransfer>();
    sequence->nextContext(later, true);
    EXPECT_EQ(later->cancels, 1);
    EXPECT_FALSE(static_cast<bool>(later->progress));

    bool called = false;
    sequence->setProgressHandler([&](uint64_t) { called = true; });
    EXPECT_FALSE(called);
}

TEST(SequentialTransferContext, ARelayWhoseSequenceIsGoneDoesNothing) {
    auto transfer = std::make_shared<RecordingTransfer>();
    {
        auto sequence = SequentialTransferContext::create();
        sequence->nextContext(transfer, true);
    }
    // The transfer still holds the relay after the sequence has gone, so calling it must not touch
    // the destroyed object.
    ASSERT_TRUE(static_cast<bool>(transfer->progress));
    transfer->progress(10);
}

} // namespace
