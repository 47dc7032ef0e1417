#pragma once

// The SDK's three task queues of one session of the host: made by the start-up, handed to the manager,
// and let go by the shut-down. The manager keeps a shut session's queues for as long as it lives, so the
// host layer hands it queues that it can empty itself; once they are let go, the unload drain
// (OrvexMox::TaskQueue::drain) waits for their threads, and nothing of the library runs on them any more.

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

    /// Lets go of the queues beneath: what they hold still runs, then their threads end; a task handed to
    /// them afterwards is refused, as by a queue that cannot take it.
    void release();

private:
    class Releasable;

    std::shared_ptr<Releasable> _callback;
    std::shared_ptr<Releasable> _background;
    std::shared_ptr<Releasable> _main;
};

} // namespace LumoLibManager::detail
