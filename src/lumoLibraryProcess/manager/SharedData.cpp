/*
 * Builds the state behind a manager and guards the part that changes later. Construction wraps the
 * queues, then derives the logger and the runtime settings from the host's settings. Afterwards
 * setHttpSession() replaces the plain and the enhanced session as a pair under one mutex, and
 * readers take copies under the same mutex. Shutting down sets the flag and drops the listeners;
 * destruction suspends the enhanced session.
 */
#include "manager/SharedData.h"

#include <OrvexMox/TaskQueue.h>
#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

namespace {

std::shared_ptr<LoggerInternal>
makeLogger(const std::shared_ptr<orvexLumoLib::ConfigurationSettings>& settings) {
    // Without settings only the sink is null; the logger itself is always made, so its users need
    // no null test.
    return std::make_shared<LoggerInternal>(settings ? settings->logger() : nullptr,
                                            LoggerInternal::kDefaultLevel);
}

// The consent test comes after the load, so it overrides whatever the file said. Missing settings
// count as no consent: a file that turns the proxy on still yields false.
RunTimeSettings loadedRunTimeSettings(const std::shared_ptr<orvexLumoLib::ConfigurationSettings>& settings) {
    RunTimeSettings loaded;
    loadRunTimeSettings(loaded, kRunTimeSettingsFileName);
    // The file is writable by any process of the user; rerouting the service traffic, token included,
    // takes the host's consent.
    if (!settings || !settings->allowsDebuggingProxy()) {
        loaded.lumoLibraryProcessSettings.enableCharlesProxy = false;
    }
    return loaded;
}

} // namespace

SharedDataOmtq::SharedDataOmtq(std::shared_ptr<OrvexMox::TaskQueue> main,
                               std::shared_ptr<OrvexMox::TaskQueue> background,
                               std::shared_ptr<OrvexMox::TaskQueue> callback)
    : mainQueue(std::move(main), kMainTaskQueueId)
    , backgroundQueue(std::move(background), kBackgroundTaskQueueId)
    , callbackQueue(std::move(callback), kCallbackTaskQueueId) {}

// The initialisers read the member because the parameter has been moved from. They run in the
// order of declaration, so `settings` must stay declared before `logger` and `runTimeSettings`.
SharedData::SharedData(std::shared_ptr<OrvexMox::TaskQueue> main,
                       std::shared_ptr<OrvexMox::TaskQueue> background,
                       std::shared_ptr<OrvexMox::TaskQueue> callback,
                       std::shared_ptr<orvexLumoLib::ConfigurationSettings> configuration)
    : SharedDataOmtq(std::move(main), std::move(background), std::move(callback))
    , settings(std::move(configuration))
    , logger(makeLogger(this->settings))
    , runTimeSettings(loadedRunTimeSettings(this->settings)) {}

// Delegates so that the new queue has a name and can be passed three times; creating it in each
// argument would give three independent queues.
SharedData::SharedData()
    : SharedData(OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal)) {}

// The three records keep their different ids although they wrap the same queue, so jobs of all
// three roles run one after another.
SharedData::SharedData(const std::shared_ptr<OrvexMox::TaskQueue>& onlyQueue)
    : SharedDataOmtq(onlyQueue, onlyQueue, onlyQueue)
    , logger(makeLogger(nullptr)) {}

// Copies handed out earlier may keep the session alive beyond this object, so releasing the
// pointer alone would not stop it. No lock is taken: nobody may still be using an object under
// destruction.
SharedData::~SharedData() {
    if (mEnhancedServiceSession.isValid() && mEnhancedServiceSession.value()) {
        mEnhancedServiceSession.value()->setSuspended(true);
    }
}

// Of the three retry switches only the one for timeouts is on. Delays are in milliseconds, so the
// total of 10000 is ten seconds.
OrvexMox::EnhancedHTTPSessionOptions SharedData::enhancedSessionOptions() {
    OrvexMox::EnhancedHTTPSessionOptions options;
    options.maxConcurrentRequests = 5;
    options.manageAuthorization = true;
    options.minInitialRetryDelayMs = 25;
    options.maxInitialRetryDelayMs = 1000;
    options.maxTotalRetryDelayMs = 10000;
    options.retryOnStatus = false;
    options.retryOnTimeout = true;
    options.retryOnConnectionLost = false;
    options.detectNetworkDown = false;
    options.logDomain = std::string("mox.http");
    options.requestIdPrefix = std::string();
    return options;
}

SharedData::ServiceSession SharedData::serviceSession() const {
    // The returned copy is made before the lock is released, and it keeps its session alive even
    // if another is stored right after.
    std::lock_guard<std::mutex> lock(sessionMutex);
    return mServiceSession;
}

SharedData::EnhancedServiceSession SharedData::enhancedServiceSession() const {
    // Calling this and serviceSession() takes the lock twice, so a replacement in between can give
    // sessions that do not belong together.
    std::lock_guard<std::mutex> lock(sessionMutex);
    return mEnhancedServiceSession;
}

// The enhanced session is made before the lock is taken, so readers do not wait for it.
void SharedData::setHttpSession(ServiceSession session) {
    EnhancedServiceSession enhanced;
    if (session.isValid() && session.value()) {
        enhanced = EnhancedServiceSession(
            OrvexMox::makeEnhancedHTTPSession(session.value(), std::string(), enhancedSessionOptions()));
    } else {
        // A success without a session is no session either.
        enhanced = EnhancedServiceSession(
            session.error() ? session.error() : predefinedError(kErrorObjectNotInitializedBeforeUse));
    }
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        // Both swaps share one lock, so no reader finds a new session beside an old enhanced one.
        std::swap(mServiceSession, session);
        std::swap(mEnhancedServiceSession, enhanced);
    }
    // The sessions replaced are released here, outside the lock.
}

bool SharedData::setShut(bool value) {
    // The exchange is atomic: the first setShut(true) answers false and a repeated one true, so a
    // caller can tell whether it was the first.
    const bool former = shut.exchange(value);
    if (value) {
        listeners.clear();
    }
    return former;
}

} // namespace _orvexLumoLib
