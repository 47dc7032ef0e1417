#pragma once

// WinHTTP calls the status callback on threads of its own, also after WinHttpCloseHandle has returned,
// and for as long as an operation of a closed handle is still under way; a handle's closing is the last
// call it makes for that handle. The callback is this module's code, so the module may be unloaded only
// once every handle that carries it has reported its closing and no call is left running.
//
// Thread safety: every function may be called from any thread.

#include <chrono>
#include <windows.h>

namespace OrvexMox {

// Counts a handle opened with the status callback (a session once the callback is set on it, and each
// connection and request opened from it): it owes one closing report.
void countHandleWithStatusCallback();

// Held by the status callback for as long as it runs.
class StatusCallbackCall {
public:
    explicit StatusCallbackCall(DWORD status);
    ~StatusCallbackCall();
    StatusCallbackCall(const StatusCallbackCall&) = delete;
    StatusCallbackCall& operator=(const StatusCallbackCall&) = delete;

private:
    const bool mClosing;
};

// Waits until no handle owes its closing report and no call runs. When `bound` runs out first (a handle
// that is never closed, or a WinHTTP that finishes a closed request's exchange before it reports the
// closing), the module is kept loaded for the rest of the process, so that the calls still to come find
// their code; false then.
bool waitForStatusCallbacks(std::chrono::milliseconds bound);

} // namespace OrvexMox
