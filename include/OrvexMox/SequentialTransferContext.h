#pragma once

// One cancellable handle over an operation made of several transfers one after another (a request
// followed by polls): cancelling it cancels the current transfer and every later one, and the
// transfers' progress can be relayed as one growing count.
//
// Thread safety: every member may be called from any thread. One mutex guards the fields; transfers
// and the caller's handler are called with it released.

#include "OrvexMox/HTTPTransferContext.h"
#include "OrvexMox/ThreadSafety.h"

#include <cstdint>
#include <memory>

namespace OrvexMox {

class SequentialTransferContext : public HTTPTransferContext,
                                  public std::enable_shared_from_this<SequentialTransferContext> {
public:
    static std::shared_ptr<SequentialTransferContext> create();

    ~SequentialTransferContext() override;
    // Cancels the current transfer once; later transfers are cancelled as they arrive.
    void cancel() override;
    // Ignored once cancelled.
    void setProgressHandler(const HTTPProgressHandler& handler) override;
    // Makes `context` the current transfer; the one before runs on, no longer controlled from here.
    // With `relayProgress`, what `context` reports beyond its own previous report is added to the count.
    void nextContext(std::shared_ptr<HTTPTransferContext> context, bool relayProgress);

private:
    SequentialTransferContext() = default;

    void relay(const std::shared_ptr<uint64_t>& lastReported, uint64_t value) MOX_EXCLUDES(mutex);

    Mutex mutex;
    bool cancelled MOX_GUARDED_BY(mutex) = false;
    uint64_t total MOX_GUARDED_BY(mutex) = 0;
    std::shared_ptr<HTTPTransferContext> current MOX_GUARDED_BY(mutex);
    HTTPProgressHandler progressHandler MOX_GUARDED_BY(mutex);
};

} // namespace OrvexMox
