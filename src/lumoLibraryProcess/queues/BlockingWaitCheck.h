#pragma once

// The debug check of blocking waits: no thread of an SDK queue (main, callback, background, or one that
// delivers an answer of the HTTP session) may wait for work that a task of the SDK's queues must do.
// Every blocking wait of the SDK (the blocking main-queue helpers, and a blocking get of an SDK future)
// begins with ORVEX_ASSERT_MAY_BLOCK(queue it waits for). On such a thread the wait is logged as a failed
// assertion
// ("mox.assertion.fail", with the function, file and line, and the queue it ran on), counted, and then
// goes on. Debug builds, and every build of the test programs, check; others check nothing.

#include <cstdint>

namespace _orvexLumoLib {

// Whether the calling thread is one of the SDK's: it runs a task of an SDK queue (or code on the main
// queue's behalf), or delivers an answer of the HTTP session. Every other thread is the host's.
bool onSdkThread() noexcept;

// Whether the calling thread may wait for work of the SDK's queues (`target`: the queue whose task
// fulfils the wait, kNoTaskQueueId for an SDK future that any queue may fulfil). Threads the SDK does
// not own may. The main queue never waits for any other queue, so the blocking readers may wait for it
// where the host's code runs on an SDK thread: on the callback queue (the host's completions and
// listeners) and inside a caller's filter (CallersCodeScope). The SDK's own code on the background
// queue, or delivering an HTTP answer, continues on the main queue instead of waiting for it. No thread
// of an SDK queue may wait for an SDK future, or for its own queue.
bool mayBlock(std::uint32_t target) noexcept;

// Logs and counts the wait when the calling thread may not make it; true when it may. `target` is the
// queue whose task the wait is for, kNoTaskQueueId when that is not one queue.
bool assertMayBlock(std::uint32_t target, const char* function, const char* file, int line) noexcept;

// How many waits assertMayBlock has reported in this process, for the test programs' check.
std::uint64_t blockingWaitsReported() noexcept;

// Marks the calling thread as delivering an answer of the HTTP session to the SDK while it lives.
class HttpCompletionScope {
public:
    HttpCompletionScope() noexcept;
    ~HttpCompletionScope();
    HttpCompletionScope(const HttpCompletionScope&) = delete;
    HttpCompletionScope& operator=(const HttpCompletionScope&) = delete;

private:
    bool saved;
};

// Marks the span in which the SDK runs code its caller gave it (a filter) on one of its own threads:
// that code may read the tree through the blocking getters, which wait for the main queue.
class CallersCodeScope {
public:
    CallersCodeScope() noexcept;
    ~CallersCodeScope();
    CallersCodeScope(const CallersCodeScope&) = delete;
    CallersCodeScope& operator=(const CallersCodeScope&) = delete;

private:
    bool saved;
};

} // namespace _orvexLumoLib

#if !defined(NDEBUG) || defined(ORVEX_CHECK_BLOCKING_WAITS)
#define ORVEX_ASSERT_MAY_BLOCK(target)                                                                       \
    static_cast<void>(::_orvexLumoLib::assertMayBlock(target, __func__, __FILE__, __LINE__))
#else
#define ORVEX_ASSERT_MAY_BLOCK(target) static_cast<void>(0)
#endif
