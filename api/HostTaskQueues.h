#pragma once

// The SDK's three task queues of one session of the host: made by the start-up, handed to the manager,
// and let go by the shut-down. The manager keeps a shut session's queues for as long as it lives, so the
// host layer hands it queues whose threads it can end itself: once they are let go, the unload drain
// (OrvexMox::TaskQueue::drain) waits for their threads, and no thread of the library's own is left.
// What a shut manager still runs on them afterwards (the next start-up asks the old main queue whether
// the manager is up) runs on the core library's executor, in the same order, on threads that are not the
// library's.

#include <OrvexMox/TaskQueue.h>
#include <memory>

namespace LumoLibManager::detail {

class HostTaskQueues {
public:
    HostTaskQueues();
    HostTaskQueues(const HostTaskQueues&) = delete;
    HostTaskQueues& operator=(const HostTaskQueues&) = delete;

    std::shared_ptr<OrvexMox::TaskQueue> mainQueue() const;
    std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue() const;
    std::shared_ptr<OrvexMox::TaskQueue> callbackQueue() const;

    /// Lets go of the queues beneath: what they hold still runs, then their threads end; later tasks run
    /// behind what a queue still holds, then on the core library's executor. Waits for a queue's tasks up
    /// to the host's bound: one that outlasts it ends its queue when it ends.
    void release();
    /// Waits until none of those later tasks runs any more.
    void waitUntilIdle();

private:
    class Releasable;

    std::shared_ptr<Releasable> _callback;
    std::shared_ptr<Releasable> _background;
    std::shared_ptr<Releasable> _main;
};

} // namespace LumoLibManager::detail
