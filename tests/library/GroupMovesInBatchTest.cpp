// Moving elements into a group inside an open batch, from the host's completions on the callback queue
// and from the background queue, one call or more overlapping calls than the pool has threads: no thread
// waits for the library's element list, and every move travels with the caller's batch.

#include "LibraryFixture.h"

#include <orvexLumoLib/Group.h>

namespace librarytest {
namespace {

enum class From { CallbackQueue, BackgroundQueue };

struct MoveCase {
    const char* what;
    From from;
    int calls;
};

class GroupMovesInBatchTest : public LibraryFixture, public ::testing::WithParamInterface<bool> {
protected:
    GroupMovesInBatchTest()
        : LibraryFixture({}, false, GetParam()) {
        // The elements must be in the state before the library is built from it. They run from e1
        // to e12, with distinct created values from 1700000301 to 1700000312.
        for (int i = 1; i <= kElements; ++i) {
            state.elements.push_back({.id = "e" + std::to_string(i), .created = 1700000300 + i});
        }
        library = makeLibrary(state);
        session->setResponder([&](const FakeSent& sent) { return acceptedBatch(sent, state.text()); });
    }

    orvexLumoLib::Library& lib() { return *library; }
    const EnhancedTaskQueue& queueOf(From from) const {
        return from == From::CallbackQueue ? sharedData->callbackQueue : sharedData->backgroundQueue;
    }
    // The lambda names its return type so that the stored pointer is converted to the public
    // Element pointer that moveElementsToGroup takes.
    std::shared_ptr<orvexLumoLib::Element> element(int i) {
        return onMain([&]() -> std::shared_ptr<orvexLumoLib::Element> {
            return library->children.at("e" + std::to_string(i));
        });
    }
    // The entries of the batch body whose path names an element.
    static std::size_t elementEntries(const std::string& body) {
        std::size_t count = 0;
        const auto entries = parsedBody(body);
        for (const auto& entry : entries.GetArray()) {
            count += std::string(entry["path"].GetString()).starts_with("elements/") ? 1 : 0;
        }
        return count;
    }

    // More than the pool's ten threads.
    static constexpr int kElements = 12;
    LibraryJson state{.groups = {{.id = "g1", .order = "m"}}};
    std::shared_ptr<LibraryImpl> library;
};

TEST_P(GroupMovesInBatchTest, AMoveOffTheMainQueueJoinsTheOpenBatchWithoutWaiting) {
    const MoveCase cases[] = {
        {"from a completion on the callback queue", From::CallbackQueue, 1},
        {"from the background queue", From::BackgroundQueue, 1},
        {"overlapping calls on the background queue", From::BackgroundQueue, kElements},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh library keeps the moves of one case out of the next. The session is shared by
        // the cases, which is why its request count is taken just below.
        library = makeLibrary(state);
        const auto sentBefore = session->sentCount();
        auto g1 = lib().group("g1");
        ASSERT_EQ(lib().beginChanges(), nullptr);
        std::mutex mutex;
        std::vector<std::future<ValueOrError<bool>>> moves;
        testsupport::Counter called;
        for (int i = 1; i <= c.calls; ++i) {
            auto moved = element(i);
            // The element pointer is copied because it ends with its loop pass, while the task may
            // run later. The other captures are references to locals declared outside the loop.
            ASSERT_TRUE(queueOf(c.from).enqueue([&, moved] {
                // The move is started before the lock is taken, so the calls can overlap and just
                // the storing of their futures is serialised.
                auto move = orvexLumoLib::Group::moveElementsToGroup(g1, {moved}, nullptr);
                std::lock_guard<std::mutex> lock(mutex);
                moves.push_back(std::move(move));
                // Arriving after the push means that once the count is reached, all the futures
                // are in the vector.
                called.arrive();
            }));
        }
        // The batch is still open at this point. A move that blocked until the batch ended would
        // not arrive, and the wait would fail. It also makes sure that the moves have joined
        // before endChanges closes the batch.
        ASSERT_TRUE(called.waitFor(c.calls)) << "a call waits";

        ASSERT_TRUE(await(lib().endChanges()).isValid());
        std::lock_guard<std::mutex> lock(mutex);
        // The results are asked for after the batch has ended, so a move may complete as late as
        // the batch itself.
        for (auto& move : moves) {
            EXPECT_TRUE(await(move).isValid());
        }
        settle();
        const auto sent = session->sent();
        ASSERT_EQ(sent.size(), sentBefore + 1) << "one batch, nothing after it";
        EXPECT_EQ(sent.back().method, "PATCH");
        // One entry is expected for each moved element: 1, 1 and 12 for the three cases, with the
        // twelve sharing a single PATCH.
        EXPECT_EQ(elementEntries(sent.back().data), static_cast<std::size_t>(c.calls));
    }
}

// Bool() gives false and true, so the three cases run once with the pool and once with the serial
// queue.
INSTANTIATE_TEST_SUITE_P(Queues, GroupMovesInBatchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& queue) {
                             return queue.param ? "SerialBackgroundQueue" : "BackgroundPool";
                         });

} // namespace
} // namespace librarytest
