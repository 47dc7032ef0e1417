#include "HostWaits.h"

#include <atomic>
#include <dovizoz/Threads.h>

namespace LumoLibManager::detail {

namespace {

// Fewer than the core library's input-output executor keeps threads, which the lifecycle steps use.
constexpr int kBoundedWorkers = 8;

std::atomic<std::chrono::milliseconds::rep> shortenedBound{0};

dovizoz::threads::AsyncThreadedSubExecutor& boundedWorkers() {
    // Never destroyed: a worker may still finish a late job while the process exits.
    static auto* workers = new std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor>(
        dovizoz::threads::CreateSubExecutor(dovizoz::threads::CreateIOBoundExecutor(), kBoundedWorkers));
    return **workers;
}

} // namespace

std::chrono::milliseconds hostWaitBound() {
    const auto bound = shortenedBound.load(std::memory_order_relaxed);
    return bound > 0 ? std::chrono::milliseconds(bound) : kHostWaitBound;
}

void setHostWaitBoundForTesting(std::chrono::milliseconds bound) {
    shortenedBound.store(bound.count() > 0 ? bound.count() : 0, std::memory_order_relaxed);
}

void postBoundedWork(std::function<void()> job) {
    boundedWorkers().post(std::move(job), 0);
}

void waitForBoundedWork() {
    boundedWorkers().WaitForCompletion();
}

} // namespace LumoLibManager::detail
