#include "HostWaits.h"

#include <atomic>
#include <dovizoz/Threads.h>

namespace LumoLibManager::detail {

namespace {

std::atomic<std::chrono::milliseconds::rep> shortenedBound{0};

} // namespace

std::chrono::milliseconds hostWaitBound() {
    const auto bound = shortenedBound.load(std::memory_order_relaxed);
    return bound > 0 ? std::chrono::milliseconds(bound) : kHostWaitBound;
}

void setHostWaitBoundForTesting(std::chrono::milliseconds bound) {
    shortenedBound.store(bound.count() > 0 ? bound.count() : 0, std::memory_order_relaxed);
}

void postBoundedWork(std::function<void()> job) {
    dovizoz::threads::CreateIOBoundExecutor()->post(std::move(job), 0);
}

} // namespace LumoLibManager::detail
