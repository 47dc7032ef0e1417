#pragma once

// The SDK's queue records: a data-library task queue tagged with an SDK queue id, and the per-thread
// id that tells running code on which SDK queue it stands.

#include <OrvexMox/TaskQueue.h>
#include <cstdint>
#include <memory>

namespace _orvexLumoLib {

inline constexpr std::uint32_t kMainTaskQueueId = 0;
inline constexpr std::uint32_t kCallbackTaskQueueId = 1;
inline constexpr std::uint32_t kBackgroundTaskQueueId = 2;
// The thread is not running a task of any queue record.
inline constexpr std::uint32_t kNoTaskQueueId = 3;

// 3 on every new thread; the record's id while one of its tasks runs; 0 inside a MainQueueIdScope.
extern thread_local std::uint32_t currentTaskQueueId;

// The current id as the SDK logger records it.
std::int64_t currentTaskQueueIdForLogging() noexcept;

struct EnhancedTaskQueue {
    EnhancedTaskQueue(std::shared_ptr<OrvexMox::TaskQueue> queue, std::uint32_t id);

    // Hands the task to the queue, wrapped so that it runs with this record's id and lets no
    // exception escape. Returns false when the queue refused the task: it is then lost, and the
    // caller decides what to report.
    bool enqueue(const OrvexMox::TaskQueue::Task& task) const noexcept;

    // Whether the calling thread is running a task posted through any record over this record's
    // queue. Several records may wrap one queue (before the manager is initialised all three do), and
    // waiting for one's task from inside another's would wait for itself.
    bool runsOnCallingThread() const noexcept;

    std::shared_ptr<OrvexMox::TaskQueue> queue;
    std::uint32_t id;
};

// Marks code that acts on the main queue's behalf outside a main-queue task: calls that target the
// main queue and test for it run directly inside the scope.
class MainQueueIdScope {
public:
    MainQueueIdScope() noexcept;
    ~MainQueueIdScope();
    MainQueueIdScope(const MainQueueIdScope&) = delete;
    MainQueueIdScope& operator=(const MainQueueIdScope&) = delete;

    // Gives the thread its former id back before the scope ends; later calls do nothing.
    void restore() noexcept;

private:
    std::uint32_t savedId;
    bool restored = false;
};

namespace Detail {

// Runs code as if it were a task of the record: its id, and its queue as the running one.
class RecordScope {
public:
    explicit RecordScope(const EnhancedTaskQueue& record) noexcept;
    RecordScope(std::uint32_t id, const OrvexMox::TaskQueue* queue) noexcept;
    ~RecordScope();
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;

private:
    std::uint32_t savedId;
    const OrvexMox::TaskQueue* savedQueue;
};

} // namespace Detail

} // namespace _orvexLumoLib
