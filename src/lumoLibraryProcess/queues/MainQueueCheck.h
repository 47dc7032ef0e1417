#pragma once

// The debug check of the members that run only on the main queue (the `_` members of the object
// tree): each begins with ORVEX_ASSERT_ON_MAIN_QUEUE(). In a debug build a call from any other queue
// or thread is logged as a failed assertion ("mox.assertion.fail", with the member's name, file and
// line, and the id of the queue it ran on) and then goes on, as the libraries' assertions do; a
// release build checks nothing.

#include "queues/EnhancedTaskQueue.h"

namespace _orvexLumoLib {

// Whether the calling thread runs a main-queue task or stands inside a MainQueueIdScope.
inline bool isOnMainQueue() noexcept {
    return currentTaskQueueId == kMainTaskQueueId;
}

// Logs the failed check when the calling thread is not on the main queue; true when it is.
bool assertOnMainQueue(const char* function, const char* file, int line) noexcept;

} // namespace _orvexLumoLib

#ifdef NDEBUG
#define ORVEX_ASSERT_ON_MAIN_QUEUE() static_cast<void>(0)
#else
#define ORVEX_ASSERT_ON_MAIN_QUEUE()                                                                         \
    static_cast<void>(::_orvexLumoLib::assertOnMainQueue(__func__, __FILE__, __LINE__))
#endif
