#pragma once

// The handle by which the caller of a long-running SDK request follows its state and asks for its
// cancellation.

#include <OrvexMox/Error.h>
#include <cstdint>
#include <memory>

namespace orvexLumoLib {

enum eAsyncRequestState : std::uint32_t {
    kCreated = 0,
    kRunning = 1,
    kCompleted = 2,
    kCancelled = 3,
};

class AsyncRequestContext {
public:
    // Null when the request was cancelled; otherwise why not.
    virtual std::shared_ptr<OrvexMox::Error> cancel() = 0;
    virtual eAsyncRequestState state() const = 0;
    virtual ~AsyncRequestContext();
};

} // namespace orvexLumoLib
