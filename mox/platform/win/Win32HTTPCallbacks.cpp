/*
 * Counts the WinHTTP handles that still owe a closing report and the status callbacks now running,
 * both under one mutex. Opening a handle raises the first count; a guard object raises the second
 * while a callback runs and settles the first when that callback reports a closing. A waiter
 * sleeps until neither is above zero, or pins the module when its time runs out.
 */
#include "Win32HTTPCallbacks.h"

#include "OrvexMox/Logging.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <winhttp.h>

namespace OrvexMox {

namespace {

constexpr char kLogDomain[] = "mox.win32httpsession";

std::mutex gMutex;
std::condition_variable gQuiet;
std::int64_t gHandlesOwingClosing = 0;
std::int64_t gCallsRunning = 0;

// Call with gMutex held; the wait below evaluates it under that lock.
bool isQuiet() {
    return gHandlesOwingClosing <= 0 && gCallsRunning <= 0;
}

void keepModuleLoaded() {
    // Its address lies inside this module, which is how the call below finds the module to pin.
    static const char marker = 0;
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&marker), &module);
}

} // namespace

void countHandleWithStatusCallback() {
    const std::lock_guard<std::mutex> lock(gMutex);
    ++gHandlesOwingClosing;
}

StatusCallbackCall::StatusCallbackCall(DWORD status)
    : mClosing(status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    const std::lock_guard<std::mutex> lock(gMutex);
    ++gCallsRunning;
}

StatusCallbackCall::~StatusCallbackCall() {
    // The last thing the call does: once the waiter sees it, only the return into WinHTTP is left.
    const std::lock_guard<std::mutex> lock(gMutex);
    if (mClosing) {
        --gHandlesOwingClosing;
    }
    --gCallsRunning;
    if (isQuiet()) {
        gQuiet.notify_all();
    }
}

bool waitForStatusCallbacks(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(gMutex);
    if (gQuiet.wait_for(lock, bound, isQuiet)) {
        return true;
    }
    MOX_LOG(kLogDomain, MOX_LOG_LEVEL_WARN,
            gHandlesOwingClosing << " WinHTTP handles have not reported their closing and " << gCallsRunning
                                 << " status callbacks run; the module stays loaded for the process's life");
    keepModuleLoaded();
    return false;
}

} // namespace OrvexMox
