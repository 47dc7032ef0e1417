#pragma once

// The handle of a running transfer.

#include <cstdint>
#include <functional>

namespace OrvexMox {

// Called with a progress count while a transfer runs.
using HTTPProgressHandler = std::function<void(uint64_t)>;

class HTTPTransferContext {
public:
    virtual ~HTTPTransferContext();
    // Stops the transfer. Once it has returned, none of the transfer's handlers (completion, progress,
    // data, and the session's token refresh handler for it) runs any more. It blocks while such a
    // handler runs on another thread, until that one has returned, so do not call it holding a lock
    // that a handler of the transfer takes. Called from inside one of those handlers, it returns at
    // once. A second call, or one after the end, changes nothing. The platform transports keep this
    // in full; the contexts layered over them (the enhanced session's, the sequential one) pass it on.
    virtual void cancel() = 0;
    virtual void setProgressHandler(const HTTPProgressHandler& handler) = 0;
};

} // namespace OrvexMox
