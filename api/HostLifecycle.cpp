#include "HostLifecycle.h"

#include "ChangeHandOver.h"
#include "ExportBoundary.h"
#include "HostNotifications.h"
#include "HostSdk.h"
#include "HostSdkLogger.h"
#include "HostTaskQueues.h"
#include "HostWaits.h"
#include "queues/EnhancedTaskQueue.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <LumoLibManager/LumoLibManager.h>
#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <dovizoz/Config.h>
#include <dovizoz/Strings.h>
#include <future>
#include <mutex>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <string>
#include <utility>
#include <vector>

namespace LumoLibManager::detail {

namespace {

using dovizoz::threads::AsyncThreadedSubExecutor;
using OrvexMox::TaskQueue;
using OrvexMox::TaskQueuePriority;

thread_local bool runningStepOnThisThread = false;

class MutexHold {
public:
    explicit MutexHold(dovizoz::threads::RecursiveMutex& mutex)
        : _mutex(mutex) {}
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;
    ~MutexHold() { _mutex.Unlock(); }

private:
    dovizoz::threads::RecursiveMutex& _mutex;
};

std::string toUtf8String(const std::u16string& text) {
    return dovizoz::string::UTF16to8(text);
}

std::shared_ptr<orvexLumoLib::ConfigurationSettings> makeSettings() {
    std::vector<std::string> elementTypes{kElementType_Capsule, kElementType_Audio, kElementType_Video};
    auto ipcc = orvexLumoLib::createInterProcessCommunicationAndControl();
    return _orvexLumoLib::SharedStorageConfigurationSettings::create(
        toUtf8String(dovizoz::config::GetApplicationName()), std::move(ipcc), std::move(elementTypes), true,
        false, createSdkLogger(), kHostLocaleIndex, 0, 0);
}

template <typename Work>
void runStep(Work&& work) noexcept {
    runningStepOnThisThread = true;
    guardExport(std::forward<Work>(work));
    runningStepOnThisThread = false;
}

} // namespace

struct HostLifecycle::StartUp {
    explicit StartUp(std::shared_ptr<orvexLumoLib::ConfigurationSettings> configuration)
        : settings(std::move(configuration)) {}

    // The initialisation task: brings the manager up and, when it came up in time, registers the bridge
    // and tells the host's listener once.
    void run() {
        if (cancelled) {
            return;
        }
        const std::shared_ptr<orvexLumoLib::Manager> manager = hostSdk()->manager();
        if (!manager) {
            return;
        }
        queues = std::make_unique<HostTaskQueues>();
        const std::string clientVersion = toUtf8String(dovizoz::config::GetClientVersion());
        const std::string appName = toUtf8String(dovizoz::config::GetApplicationName());
        {
            const std::unique_lock lock(managerInitializationMutex());
            initialization =
                manager->initialize(appName.c_str(), clientVersion.c_str(), settings, queues->mainQueue(),
                                    queues->backgroundQueue(), queues->callbackQueue(), true);
        }
        // A late answer stays in `initialization`, for the shut-down to wait on.
        if (!waitForResult(initialization) || cancelled) {
            return;
        }
        HostNotifications& notifications = HostNotifications::instance();
        manager->registerChangeListener(notifications.managerListener());
        notifications.notifyListener();
    }

    const std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings;
    // Set by the Terminate that ends this start-up's session.
    std::atomic<bool> cancelled{false};
    orvexLumoLib::ResultFuture<bool> initialization;
    // The queues handed to the manager; let go by the shut-down that ends this session.
    std::unique_ptr<HostTaskQueues> queues;
};

namespace {

void shutDownManager(const std::shared_ptr<AsyncThreadedSubExecutor>& subExecutor,
                     orvexLumoLib::ResultFuture<bool>* lateInitialization) {
    if (subExecutor) {
        subExecutor->Shutdown();
        subExecutor->WaitForCompletion();
    }
    // An initialisation that outran its start-up's wait may still bring the manager up.
    if (lateInitialization && lateInitialization->valid()) {
        waitForResult(*lateInitialization);
    }
    const std::shared_ptr<orvexLumoLib::Manager> manager = hostSdk()->manager();
    if (!manager || !manager->isInitialized()) {
        return;
    }
    manager->unregisterChangeListener(HostNotifications::instance().managerListener());
    manager->shutdown();
}

// Ends a session: the manager's shut-down, then whatever still runs the library's code on a thread of
// its own. The host's calls still under way answer at once (their manager is shut) or at their bound;
// the session's queues are let go, and the drain waits for their threads to end.
void shutDown(const std::shared_ptr<AsyncThreadedSubExecutor>& subExecutor,
              orvexLumoLib::ResultFuture<bool>* lateInitialization, HostTaskQueues* queues) {
    guardExport([&] { shutDownManager(subExecutor, lateInitialization); });
    waitForBoundedWork();
    if (queues) {
        queues->release();
    }
    OrvexMox::TaskQueue::drain();
    if (queues) {
        queues->waitUntilIdle();
    }
}

} // namespace

HostLifecycle::HostLifecycle()
    : _steps(dovizoz::threads::CreateSubExecutor(dovizoz::threads::CreateIOBoundExecutor(), 1)) {}

HostLifecycle& HostLifecycle::instance() {
    // Never destroyed: a step may still run while the process exits.
    static HostLifecycle* lifecycle = new HostLifecycle;
    return *lifecycle;
}

void HostLifecycle::initialize() {
    if (!_mutex.Lock(nullptr, kHostMutexTimeoutMs)) {
        return; // counted as nothing: the core library has logged the time-out
    }
    const MutexHold hold(_mutex);
    if (++_initializationCount != 1) {
        return;
    }
    try {
        auto startUp = std::make_shared<StartUp>(makeSettings());
        HostNotifications::instance().replaceSubExecutor(
            dovizoz::threads::CreateSubExecutor(dovizoz::threads::CreateCPUBoundExecutor(), 1));
        _steps->post([startUp] { runStep([&] { startUp->run(); }); }, 0);
        _startUp = std::move(startUp);
    } catch (...) {
        // A start-up that did not happen is not counted, so that the host's next Initialize tries again.
        --_initializationCount;
        throw;
    }
}

void HostLifecycle::terminate() {
    std::future<void> stopped;
    {
        if (!_mutex.Lock(nullptr, kHostMutexTimeoutMs)) {
            return;
        }
        const MutexHold hold(_mutex);
        if (--_initializationCount != 0) {
            return;
        }
        std::shared_ptr<StartUp> startUp = std::exchange(_startUp, nullptr);
        if (startUp) {
            startUp->cancelled = true;
        }
        // A host's thread that waits for a change's answer is told false now rather than when the
        // transport gives the exchange up; a change not handed over yet is not.
        endChangeWaits();
        auto done = std::make_shared<std::promise<void>>();
        stopped = done->get_future();
        _steps->post(
            [startUp, done, subExecutor = HostNotifications::instance().subExecutor()] {
                runStep([&] {
                    shutDown(subExecutor, startUp ? &startUp->initialization : nullptr,
                             startUp ? startUp->queues.get() : nullptr);
                });
                done->set_value();
            },
            0);
    }
    // A Terminate called by the host's listener from a step, a notification or a queue of the SDK must not
    // wait for what waits for it. Any other waits until the shut-down has run, with no time-out, and
    // until the step's job has ended: once it returns, no thread runs the library's code, and the host
    // may unload it.
    if (!isRunningStepOnThisThread() && !HostNotifications::isNotifyingOnThisThread() &&
        _orvexLumoLib::currentTaskQueueId == _orvexLumoLib::kNoTaskQueueId) {
        stopped.wait();
        _steps->WaitForCompletion();
    }
}

bool HostLifecycle::isRunningStepOnThisThread() {
    return runningStepOnThisThread;
}

void HostLifecycle::waitForStepsForTesting() {
    _steps->WaitForCompletion();
}

} // namespace LumoLibManager::detail

namespace LumoLibManager {

void Initialize() {
    detail::guardExport([] { detail::HostLifecycle::instance().initialize(); });
}

void Terminate() {
    detail::guardExport([] { detail::HostLifecycle::instance().terminate(); });
}

void SetLibraryChangeListener(const std::shared_ptr<LibraryChangeListener>& listener) {
    detail::guardExport([&] { detail::HostNotifications::instance().setListener(listener); });
}

void ResetLibraryChangeListener() {
    detail::guardExport([] { detail::HostNotifications::instance().setListener(nullptr); });
}

} // namespace LumoLibManager
