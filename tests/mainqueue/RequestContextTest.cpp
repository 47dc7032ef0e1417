// Request contexts: state transitions, cancellation, and a completion racing a cancellation.

#include "../support/Signal.h"
#include "queues/AsyncRequestContextInternal.h"

#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>
#include <thread>

using namespace _orvexLumoLib;
using namespace orvexLumoLib;
using testsupport::Signal;

namespace {

TEST(RequestContext, MovesThroughItsStatesOnceEach) {
    auto context = AsyncRequestContextImpl::create();
    // This class answers impl() with itself. The subclass Cancellable further down gets a null
    // pointer from the same call.
    EXPECT_EQ(context->impl(), context.get());
    EXPECT_EQ(context->state(), kCreated);
    EXPECT_TRUE(context->markStarted());
    EXPECT_EQ(context->state(), kRunning);
    // The return value tells whether this call made the change, so a second start is refused and
    // leaves the state alone.
    EXPECT_FALSE(context->markStarted());
    EXPECT_TRUE(context->markCompleted());
    EXPECT_EQ(context->state(), kCompleted);
    EXPECT_FALSE(context->markCompleted());
    // A completed request cannot be started again.
    EXPECT_FALSE(context->markStarted());

    auto direct = AsyncRequestContextImpl::create();
    // Completing does not need a start first: a created request may go straight to kCompleted.
    EXPECT_TRUE(direct->markCompleted());
    EXPECT_EQ(direct->state(), kCompleted);
}

TEST(RequestContext, CancellationFailsWithTheSharedErrorsAndChangesNothing) {
    struct Case {
        bool start;
        bool complete;
        // The answer depends on the state at the time of the call: code 1 while the request is
        // created or running, 61 once it has completed.
        int expectedCode;
        eAsyncRequestState stateAfter;
    } const cases[] = {
        {false, false, 1, kCreated},
        {true, false, 1, kRunning},
        {true, true, 61, kCompleted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedCode);
        auto context = AsyncRequestContextImpl::create();
        if (c.start) {
            context->markStarted();
        }
        if (c.complete) {
            context->markCompleted();
        }
        EXPECT_EQ(context->cancel(), predefinedError(c.expectedCode));
        EXPECT_EQ(context->state(), c.stateAfter);
    }
}

class Cancellable final : public AsyncRequestContextInternal {
public:
    // The hook decides the cancellation: a null pointer agrees to it, and an error refuses and
    // becomes the result of cancel().
    std::shared_ptr<OrvexMox::Error> onCancel() override {
        if (deciding) {
            // With the signals in place, the hook reports that it was entered and then holds the
            // cancellation open until the test lets it go on. The two pointers must be set
            // together, as release is used whenever deciding is set.
            deciding->set();
            release->wait();
        }
        return agree ? nullptr : predefinedError(kErrorNotImplemented);
    }
    void onStateChanged(eAsyncRequestState state) override { changes.push_back(state); }

    bool agree = true;
    Signal* deciding = nullptr;
    Signal* release = nullptr;
    // Has no lock of its own; the tests read it on their own thread, after any helper threads have
    // been joined.
    std::vector<eAsyncRequestState> changes;
};

TEST(RequestContext, ASuccessfulCancellationIsFinal) {
    auto context = std::make_shared<Cancellable>();
    EXPECT_EQ(context->impl(), nullptr);
    context->markStarted();
    EXPECT_EQ(context->cancel(), nullptr);
    EXPECT_EQ(context->state(), kCancelled);
    EXPECT_EQ(context->cancel(), predefinedError(kErrorCancelAlreadyCancelled));
    EXPECT_FALSE(context->markCompleted());
    EXPECT_FALSE(context->markStarted());
    // Neither the start nor the cancellation is passed to onStateChanged().
    EXPECT_TRUE(context->changes.empty());
}

TEST(RequestContext, ACompletionDuringAFailedCancellationIsKept) {
    auto context = std::make_shared<Cancellable>();
    Signal deciding, release;
    context->agree = false;
    context->deciding = &deciding;
    context->release = &release;
    context->markStarted();
    std::shared_ptr<OrvexMox::Error> cancelResult;
    // Runs on its own thread because the hook blocks inside cancel() until release is set.
    std::thread canceller([&] { cancelResult = context->cancel(); });
    ASSERT_TRUE(deciding.wait());
    // The state already reads as cancelled while the hook is still undecided, though the refusal
    // will take this back.
    EXPECT_EQ(context->state(), kCancelled);
    bool completed = false;
    // May reach markCompleted() before or after the release. Either way the refused cancellation
    // must not swallow the completion, so it has to return true.
    std::thread completer([&] { completed = context->markCompleted(); });
    release.set();
    canceller.join();
    completer.join();
    EXPECT_EQ(cancelResult, predefinedError(kErrorNotImplemented));
    EXPECT_TRUE(completed);
    EXPECT_EQ(context->state(), kCompleted);
    // The provisional kCancelled leaves no trace here; the listener hears of the completion alone,
    // and once.
    EXPECT_EQ(context->changes, std::vector<eAsyncRequestState>{kCompleted});
}

// A hook that stops the request in place, so that its completion arrives on the cancelling thread
// while the cancellation is still being decided.
class StopsInPlace final : public AsyncRequestContextInternal {
public:
    // All of these calls come from inside cancel(), on the same thread. Waiting here for the
    // cancellation to be decided would hang, since the decision is this function's own return
    // value.
    std::shared_ptr<OrvexMox::Error> onCancel() override {
        seenState = state();
        started = markStarted();
        completed = markCompleted();
        nested = cancel();
        return agree ? nullptr : predefinedError(kErrorNotImplemented);
    }

    bool agree = true;
    // These start with the opposite of what the test expects, so a hook that never ran is noticed.
    eAsyncRequestState seenState = kCreated;
    bool started = true;
    bool completed = true;
    std::shared_ptr<OrvexMox::Error> nested;
};

TEST(RequestContext, ItsOwnCancellationHookMayCallItWithoutHanging) {
    for (const bool agree : {true, false}) {
        SCOPED_TRACE(agree);
        auto context = std::make_shared<StopsInPlace>();
        context->agree = agree;
        const auto result = context->cancel();
        EXPECT_EQ(context->seenState, kCancelled);
        EXPECT_FALSE(context->started);
        EXPECT_FALSE(context->completed);
        EXPECT_EQ(context->nested, predefinedError(kErrorCancelAlreadyCancelled));
        EXPECT_EQ(result, agree ? nullptr : predefinedError(kErrorNotImplemented));
        // A refusal restores the state from before the call, kCreated here. The completion tried
        // inside the hook was turned down and is not made up for, unlike one that comes from
        // another thread.
        EXPECT_EQ(context->state(), agree ? kCancelled : kCreated);
    }
}

} // namespace
