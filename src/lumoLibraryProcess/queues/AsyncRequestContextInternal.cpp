/*
 * Moves a request between its states by compare-and-exchange on one atomic word, without a lock.
 * cancel() claims the word with kDeciding, asks onCancel(), then stores either kCancelled or the
 * state it had found. Starting and completing wait out such a claim in settledState and then try
 * their own exchange again.
 */
#include "queues/AsyncRequestContextInternal.h"

#include <orvexLumoLib/Error.h>
#include <thread>

namespace orvexLumoLib {

AsyncRequestContext::~AsyncRequestContext() = default;

} // namespace orvexLumoLib

namespace _orvexLumoLib {

using namespace orvexLumoLib;

namespace {

// The context whose onCancel() this thread is running, if any: the thread cannot wait for its own
// decision, so to it the request reads as cancelled.
thread_local const AsyncRequestContextInternal* tDeciding = nullptr;

} // namespace

AsyncRequestContextInternal::~AsyncRequestContextInternal() = default;

// Spins with a yield until the decision is made, so a slow onCancel() holds up other threads in
// cancel(), markStarted() and markCompleted() for just as long.
std::uint32_t AsyncRequestContextInternal::settledState() const {
    std::uint32_t state = stateWord.load();
    while (state == kDeciding) {
        if (tDeciding == this) {
            return kCancelled;
        }
        std::this_thread::yield();
        state = stateWord.load();
    }
    return state;
}

std::shared_ptr<OrvexMox::Error> AsyncRequestContextInternal::cancel() {
    for (;;) {
        std::uint32_t state = settledState();
        switch (state) {
        case kCreated:
        case kRunning: {
            // After a successful exchange, state still holds kCreated or kRunning, the value to go
            // back to if onCancel() refuses or throws.
            if (!stateWord.compare_exchange_strong(state, kDeciding)) {
                continue;
            }
            std::shared_ptr<OrvexMox::Error> error;
            // Saved because onCancel() may cancel another request on this same thread; the inner
            // call must hand the mark back to this one.
            const AsyncRequestContextInternal* const outer = tDeciding;
            tDeciding = this;
            try {
                error = onCancel();
            } catch (...) {
                tDeciding = outer;
                // Without this the word would stay at kDeciding and other threads would spin in
                // settledState for good.
                stateWord.store(state);
                throw;
            }
            tDeciding = outer;
            stateWord.store(error ? state : static_cast<std::uint32_t>(kCancelled));
            return error;
        }
        case kCompleted:
            return predefinedError(kErrorCancelAlreadyCompleted);
        case kCancelled:
            return predefinedError(kErrorCancelAlreadyCancelled);
        default:
            return predefinedError(kErrorLogicalError);
        }
    }
}

eAsyncRequestState AsyncRequestContextInternal::state() const {
    // Does not wait, unlike settledState: a reader can see kCancelled and later kRunning again
    // when onCancel() refuses.
    const std::uint32_t state = stateWord.load();
    return static_cast<eAsyncRequestState>(state == kDeciding ? kCancelled : state);
}

AsyncRequestContextImpl* AsyncRequestContextInternal::impl() {
    return nullptr;
}

bool AsyncRequestContextInternal::markStarted() {
    for (;;) {
        std::uint32_t expected = kCreated;
        if (stateWord.compare_exchange_strong(expected, kRunning)) {
            return true;
        }
        // The failed exchange has put the value it found into expected. Only kDeciding, set by
        // another thread, is worth a retry; a request that is running, completed or cancelled
        // cannot be started.
        if (expected != kDeciding || tDeciding == this) {
            return false;
        }
        // A cancellation that fails puts the request back to created.
        settledState();
    }
}

bool AsyncRequestContextInternal::markCompleted() {
    for (;;) {
        std::uint32_t state = settledState();
        if (state == kCompleted || state == kCancelled) {
            return false;
        }
        // Lost only to a cancellation being decided or a start in between: then look again, so that
        // the completion is not dropped.
        if (stateWord.compare_exchange_strong(state, kCompleted)) {
            // Only the thread whose exchange succeeded gets here, so this runs at most once for a
            // request. cancel() does not call it.
            onStateChanged(kCompleted);
            return true;
        }
    }
}

std::shared_ptr<OrvexMox::Error> AsyncRequestContextInternal::onCancel() {
    return predefinedError(kErrorNotImplemented);
}

void AsyncRequestContextInternal::onStateChanged(eAsyncRequestState) {}

std::shared_ptr<AsyncRequestContextImpl> AsyncRequestContextImpl::create() {
    return std::make_shared<AsyncRequestContextImpl>();
}

AsyncRequestContextImpl* AsyncRequestContextImpl::impl() {
    return this;
}

} // namespace _orvexLumoLib
