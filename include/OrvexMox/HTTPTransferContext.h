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
    // Stops the transfer; its completion may never be called afterwards.
    virtual void cancel() = 0;
    virtual void setProgressHandler(const HTTPProgressHandler& handler) = 0;
};

} // namespace OrvexMox
