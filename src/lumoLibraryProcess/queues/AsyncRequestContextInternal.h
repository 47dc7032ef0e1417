#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <orvexLumoLib/AsyncRequestContext.h>

namespace _orvexLumoLib {

class AsyncRequestContextImpl;

// Keeps a request's state in one atomic word and moves it for the SDK's workers. Created and
// running requests may complete or be cancelled; completed and cancelled ones stay as they are.
class AsyncRequestContextInternal : public orvexLumoLib::AsyncRequestContext {
public:
    // A created or running request is cancelled when onCancel() agrees; otherwise it is back in its
    // former state when this returns. Errors 61 and 62 for completed and cancelled requests.
    std::shared_ptr<OrvexMox::Error> cancel() override;
    // While onCancel() runs, the request reads as cancelled.
    orvexLumoLib::eAsyncRequestState state() const override;
    ~AsyncRequestContextInternal() override;

    virtual AsyncRequestContextImpl* impl();

    // From created to running; true when that took place.
    bool markStarted();
    // From created or running to completed, then onStateChanged(kCompleted); true when that took
    // place. A completion that arrives while a cancellation is being decided waits for the decision;
    // on the thread that decides it (from inside onCancel()) the request reads as cancelled instead.
    bool markCompleted();

protected:
    // Null when the request could be cancelled; this class cancels nothing (error 1).
    virtual std::shared_ptr<OrvexMox::Error> onCancel();
    virtual void onStateChanged(orvexLumoLib::eAsyncRequestState newState);

private:
    // Not a state of its own for readers: cancel() has published the cancellation and waits for
    // onCancel() to decide it.
    static constexpr std::uint32_t kDeciding = 4;

    std::uint32_t settledState() const;

    std::atomic<std::uint32_t> stateWord{orvexLumoLib::kCreated};
};

class AsyncRequestContextImpl final : public AsyncRequestContextInternal {
public:
    static std::shared_ptr<AsyncRequestContextImpl> create();
    AsyncRequestContextImpl* impl() override;
};

} // namespace _orvexLumoLib
