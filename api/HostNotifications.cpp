/*
 * Keeps the host's listener and the sub-executor behind one mutex and reaches the listener by two
 * ways: the bridge calls it directly on the thread that delivers the SDK's notification, while
 * postNotification queues a job that calls it on the sub-executor. Both end in notifyListener,
 * which takes its reference under the lock and makes the call outside it.
 */
#include "HostNotifications.h"

#include "HostCallbacks.h"

#include <utility>

namespace LumoLibManager::detail {

namespace {

// Raised only while a job of postNotification calls the listener, so that HostLifecycle::terminate
// can tell it must not wait for the very job it was called from. A call through the bridge leaves
// it false.
thread_local bool notifyingOnThisThread = false;

// Passes on the four library-level notifications, without their library; the others are not the
// host's business.
class ManagerChangeListenerImpl final : public orvexLumoLib::ChangeListener {
public:
    void libraryAdded(const std::shared_ptr<orvexLumoLib::Library>&) override { forward(); }
    void libraryRemoved(const std::shared_ptr<orvexLumoLib::Library>&) override { forward(); }
    void libraryUpdated(const std::shared_ptr<orvexLumoLib::Library>&) override { forward(); }
    void libraryEvent(const std::shared_ptr<orvexLumoLib::Library>&) override { forward(); }
    void elementAdded(const std::shared_ptr<orvexLumoLib::Element>&) override {}
    void elementRemoved(const std::shared_ptr<orvexLumoLib::Element>&) override {}
    void elementUpdated(const std::shared_ptr<orvexLumoLib::Element>&) override {}
    void groupAdded(const std::shared_ptr<const orvexLumoLib::Group>&) override {}
    void groupRemoved(const std::shared_ptr<const orvexLumoLib::Group>&) override {}
    void groupUpdated(const std::shared_ptr<const orvexLumoLib::Group>&) override {}
    void syncStarted() override {}
    void syncError(const char*, const std::shared_ptr<OrvexMox::Error>&) override {}
    void syncFinished() override {}
    void syncProgress(const char*, uint64_t) override {}
    void syncInitiated() override {}
    void syncCompleted(const std::shared_ptr<OrvexMox::Error>&,
                       const std::vector<std::shared_ptr<orvexLumoLib::Library>>&,
                       const UnknownLibraryErrors&) override {}

private:
    static void forward() { HostNotifications::instance().notifyListener(); }
};

} // namespace

HostNotifications::HostNotifications()
    : _managerListener(std::make_shared<ManagerChangeListenerImpl>()) {}

HostNotifications& HostNotifications::instance() {
    // Never destroyed: the SDK's threads may still deliver a notification while the process exits.
    static HostNotifications* notifications = new HostNotifications;
    return *notifications;
}

void HostNotifications::setListener(std::shared_ptr<LibraryChangeListener> listener) {
    if (listener && !*listener) {
        listener = nullptr;
    }
    // What is released goes after the lock is let go: the host's callable may hold anything.
    std::shared_ptr<LibraryChangeListener> released;
    // Locals go in reverse order, so the lock, declared after `released`, is undone first. The
    // other way round, a listener whose destruction calls back into this class would lock a mutex
    // its own thread already holds.
    std::lock_guard lock(_mutex);
    released = std::exchange(_listener, std::move(listener));
}

std::shared_ptr<LibraryChangeListener> HostNotifications::listener() const {
    std::lock_guard lock(_mutex);
    return _listener;
}

void HostNotifications::notifyListener() const {
    // The temporary reference lasts until the call returns, so a listener replaced meanwhile stays
    // alive; its last call may thus end after setListener has returned. The listener may itself
    // call setListener, as the mutex is free by then.
    callHost(listener());
}

void HostNotifications::replaceSubExecutor(
    std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor> subExecutor) {
    std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor> released;
    std::lock_guard lock(_mutex);
    released = std::exchange(_subExecutor, std::move(subExecutor));
}

std::shared_ptr<dovizoz::threads::AsyncThreadedSubExecutor> HostNotifications::subExecutor() const {
    std::lock_guard lock(_mutex);
    return _subExecutor;
}

void HostNotifications::postNotification() const {
    // Before the first Initialize there is no executor, and the notification is dropped.
    if (const auto executor = subExecutor()) {
        executor->post(
            [] {
                // The job captures nothing and looks the listener up when it runs: one set between
                // the post and the run gets the call. What the listener throws stops in callHost,
                // so the flag is lowered again afterwards.
                notifyingOnThisThread = true;
                HostNotifications::instance().notifyListener();
                notifyingOnThisThread = false;
            },
            0);
    }
}

bool HostNotifications::isNotifyingOnThisThread() {
    return notifyingOnThisThread;
}

} // namespace LumoLibManager::detail
