#pragma once

// A task queue that keeps its tasks until the test runs them on its own thread, so that a test sees
// every task a call posts and nothing happens inside the call.

#include <OrvexMox/TaskQueue.h>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace testsupport {

class ManualQueue final : public OrvexMox::TaskQueue {
public:
    void enqueue(const Task& task) override {
        if (probe) {
            probe();
        }
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back(task);
        ++posted;
    }
    // Runs the tasks in posting order, also those they post; answers how many ran.
    std::size_t runAll() {
        std::size_t ran = 0;
        for (;;) {
            Task task;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (tasks.empty()) {
                    return ran;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
            ++ran;
        }
    }
    std::size_t pending() {
        std::lock_guard<std::mutex> lock(mutex);
        return tasks.size();
    }
    std::size_t postedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return posted;
    }

    // Called by every enqueue, on the posting thread, before the task is queued.
    std::function<void()> probe;

private:
    std::mutex mutex;
    std::deque<Task> tasks;
    std::size_t posted = 0;
};

} // namespace testsupport
