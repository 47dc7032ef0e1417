#pragma once

// The host's one library-change listener, the bridge that passes the SDK's library notifications on to
// it, and the sub-executor on which the host hears of its own capsule changes. The listener and the
// sub-executor are replaced under a lock and used through a reference taken under it, so that no thread
// calls a listener or posts to an executor that another thread has just released.

#include <LumoLibManager/Types.h>
#include <dovizoz/Threads.h>
#include <memory>
#include <mutex>
#include <orvexLumoLib/ChangeListener.h>

namespace LumoLibManager::detail {

class HostNotifications {
public:
    static HostNotifications& instance();

    /// An empty pointer, or one holding no callable, means no listener.
    void setListener(std::shared_ptr<LibraryChangeListener> listener);
    std::shared_ptr<LibraryChangeListener> listener() const;
    /// Calls the listener, if there is one, on the calling thread.
    void notifyListener() const;

    /// Made by every first Initialize; stopped, but kept, by the last Terminate.
    void replaceSubExecutor(std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor> subExecutor);
    std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor> subExecutor() const;
    /// Tells the listener on the sub-executor, after whatever was posted before.
    void postNotification() const;

    /// The bridge registered with the manager at every start-up; the same object for the process's life.
    const std::shared_ptr<orvexLumoLib::ChangeListener>& managerListener() const { return _managerListener; }

    /// Whether the calling thread runs a notification of the sub-executor.
    static bool isNotifyingOnThisThread();

private:
    HostNotifications();

    mutable std::mutex _mutex;
    std::shared_ptr<LibraryChangeListener> _listener;
    std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor> _subExecutor;
    const std::shared_ptr<orvexLumoLib::ChangeListener> _managerListener;
};

} // namespace LumoLibManager::detail
