#include "OrvexMox/SequentialTransferContext.h"

namespace OrvexMox {

std::shared_ptr<SequentialTransferContext> SequentialTransferContext::create() {
    return std::shared_ptr<SequentialTransferContext>(new SequentialTransferContext());
}

SequentialTransferContext::~SequentialTransferContext() = default;

// Calls into transfers and into the caller's handler are made after the lock is released: a
// transfer may report progress while holding a lock of its own, which it may also need to cancel.

void SequentialTransferContext::cancel() {
    std::shared_ptr<HTTPTransferContext> running;
    HTTPProgressHandler dropped;
    {
        LockGuard lock(mutex);
        if (cancelled) {
            return;
        }
        cancelled = true;
        running = std::move(current);
        dropped = std::move(progressHandler);
        current.reset();
        progressHandler = nullptr;
    }
    if (running) {
        running->cancel();
    }
}

void SequentialTransferContext::setProgressHandler(const HTTPProgressHandler& handler) {
    LockGuard lock(mutex);
    if (!cancelled) {
        progressHandler = handler;
    }
}

void SequentialTransferContext::nextContext(std::shared_ptr<HTTPTransferContext> context,
                                            bool relayProgress) {
    {
        LockGuard lock(mutex);
        if (!cancelled) {
            current = context;
            context.reset();
        }
    }
    if (context) {
        // Arrived after the sequence was cancelled: it must not run on.
        context->cancel();
        return;
    }
    if (!relayProgress) {
        return;
    }
    std::shared_ptr<HTTPTransferContext> installed;
    {
        LockGuard lock(mutex);
        installed = current;
    }
    if (installed) {
        auto lastReported = std::make_shared<uint64_t>(0);
        std::weak_ptr<SequentialTransferContext> weakSelf = weak_from_this();
        installed->setProgressHandler([weakSelf, lastReported](uint64_t value) {
            if (auto self = weakSelf.lock()) {
                self->relay(lastReported, value);
            }
        });
    }
}

void SequentialTransferContext::relay(const std::shared_ptr<uint64_t>& lastReported, uint64_t value) {
    HTTPProgressHandler handler;
    uint64_t reported = 0;
    {
        LockGuard lock(mutex);
        total += value - *lastReported;
        *lastReported = value;
        handler = progressHandler;
        reported = total;
    }
    if (handler) {
        handler(reported);
    }
}

} // namespace OrvexMox
