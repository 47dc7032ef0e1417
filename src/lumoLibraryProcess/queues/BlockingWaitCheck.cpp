/*
 * Judges from the current queue id and two thread-local marks whether a thread may block, and logs
 * and counts the waits that may not. The scope classes set the marks; assertMayBlock only reports
 * and leaves the wait to its caller.
 */
#include "queues/BlockingWaitCheck.h"

#include "queues/EnhancedTaskQueue.h"

#include <OrvexMox/Logging.h>
#include <atomic>
#include <string>

namespace _orvexLumoLib {

namespace {

thread_local bool tDeliversHttpAnswer = false;
thread_local bool tRunsCallersCode = false;
std::atomic<std::uint64_t> gReported{0};

} // namespace

bool onSdkThread() noexcept {
    return currentTaskQueueId != kNoTaskQueueId || tDeliversHttpAnswer;
}

bool mayBlock(std::uint32_t target) noexcept {
    if (!onSdkThread()) {
        return true;
    }
    if (target != kMainTaskQueueId || currentTaskQueueId == kMainTaskQueueId) {
        return false;
    }
    // Example: a completion on the callback queue may wait for the main queue, but not under an
    // HttpCompletionScope, unless a CallersCodeScope is open too.
    return tRunsCallersCode || (currentTaskQueueId == kCallbackTaskQueueId && !tDeliversHttpAnswer);
}

bool assertMayBlock(std::uint32_t target, const char* function, const char* file, int line) noexcept {
    if (mayBlock(target)) {
        return true;
    }
    // Counted before the text is built, so a wait whose logging throws still shows in the count.
    gReported.fetch_add(1, std::memory_order_relaxed);
    try {
        const std::string where = currentTaskQueueId != kNoTaskQueueId
                                      ? "queue " + std::to_string(currentTaskQueueId)
                                      : std::string("an HTTP answer's thread");
        OrvexMox::Detail::logAssertion("mayBlock(target)", "A blocking wait ran on " + where, file, line,
                                       function);
    } catch (...) {
        // The check must never be what fails: without memory for the text it stays silent.
    }
    return false;
}

std::uint64_t blockingWaitsReported() noexcept {
    return gReported.load(std::memory_order_relaxed);
}

// The former value is kept and put back, so the end of a nested scope does not clear the outer
// scope's mark.
HttpCompletionScope::HttpCompletionScope() noexcept
    : saved(tDeliversHttpAnswer) {
    tDeliversHttpAnswer = true;
}

HttpCompletionScope::~HttpCompletionScope() {
    tDeliversHttpAnswer = saved;
}

CallersCodeScope::CallersCodeScope() noexcept
    : saved(tRunsCallersCode) {
    tRunsCallersCode = true;
}

CallersCodeScope::~CallersCodeScope() {
    tRunsCallersCode = saved;
}

} // namespace _orvexLumoLib
