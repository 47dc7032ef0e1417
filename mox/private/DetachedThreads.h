#pragma once

// Threads whose owner went from inside them (a queue whose last reference was dropped by one of its
// own tasks) cannot be joined by that owner. They are kept here until they end, so that the drain
// before the module's unload can wait for them and none of them still runs this library's code
// afterwards.
//
// Thread safety: both functions may be called from any thread at any time.

#include <atomic>
#include <memory>
#include <thread>

namespace OrvexMox::Detail {

// Takes a thread that ends by itself soon after `ended` turns true. Threads kept earlier whose flag
// is set are joined on the way, so that ended threads do not pile up between drains.
void keepUntilDrained(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended);

// Joins every kept thread except the calling one, which stays kept.
void joinDetachedThreads();

} // namespace OrvexMox::Detail
