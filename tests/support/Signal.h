#pragma once

// Waiting helpers for tests with threads: every wait has a short bound, so a fault fails the test
// instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport {

inline constexpr std::chrono::seconds kWaitBound{5};

// A one-way gate: set once, waited for by any number of threads.
class Signal {
public:
    // Notifies under the lock: a waiter that wakes may destroy the signal at once.
    void set() {
        std::lock_guard<std::mutex> lock(mutex);
        isSet = true;
        condition.notify_all();
    }
    bool wait(std::chrono::milliseconds bound = kWaitBound) {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, bound, [this] { return isSet; });
    }
    bool isSetNow() {
        std::lock_guard<std::mutex> lock(mutex);
        return isSet;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool isSet = false;
};

// Counts arrivals; waiters wait until a given number has arrived.
class Counter {
public:
    void arrive() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        condition.notify_all();
    }
    bool waitFor(std::size_t expected, std::chrono::milliseconds bound = kWaitBound) {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, bound, [&] { return count >= expected; });
    }
    std::size_t value() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::size_t count = 0;
};

// Keeps the queue busy from its next task on until the returned signal is set; null when the queue
// did not start the task within the bound.
template <class Queue>
std::shared_ptr<Signal> holdQueue(const Queue& queue) {
    auto release = std::make_shared<Signal>();
    auto holding = std::make_shared<Signal>();
    queue.enqueue([release, holding] {
        holding->set();
        release->wait();
    });
    return holding->wait() ? release : nullptr;
}

// True once nothing owns the object any more.
template <class T>
bool waitUntilExpired(const std::weak_ptr<T>& watch, std::chrono::milliseconds bound = kWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!watch.expired()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testsupport
