#pragma once

// The state a manager shares with every object of its tree and with its back end: the three task
// queues, the host's settings, the shut flag, the sessions to the library service, the SDK logger, the
// change listeners, the service's interface versions, the runtime settings and the waits between the
// library list's attempts.
//
// Threads: the queues, settings, logger and runtime settings are fixed at construction and may be read
// anywhere; the list's waits may be posted and released from any thread; `shut` and the versions are
// atomics; the sessions are swapped under a lock and read as copies, from any thread; `listeners`
// belongs to the main queue.

#include "manager/ChangeListenerSet.h"
#include "queues/DelayedActions.h"
#include "queues/EnhancedTaskQueue.h"
#include "settings/LoggerInternal.h"
#include "settings/RunTimeSettings.h"

#include <OrvexMox/EnhancedHTTPSession.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <orvexLumoLib/ConfigurationSettings.h>
#include <orvexLumoLib/ValueOrError.h>

namespace OrvexMox {
class HTTPSession;
class TaskQueue;
} // namespace OrvexMox

namespace _orvexLumoLib {

// What the main-queue templates reach: the three queue records and the shut flag.
struct SharedDataOmtq {
    SharedDataOmtq(std::shared_ptr<OrvexMox::TaskQueue> mainQueue,
                   std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue,
                   std::shared_ptr<OrvexMox::TaskQueue> callbackQueue);

    const EnhancedTaskQueue mainQueue;       // id 0: all tree and manager state lives here
    const EnhancedTaskQueue backgroundQueue; // id 2
    const EnhancedTaskQueue callbackQueue;   // id 1: completions and every change-listener call
    // Set once, at the manager's shut-down; a shared data never becomes usable again.
    std::atomic<bool> shut{false};
};

class SharedData : public SharedDataOmtq {
public:
    using ServiceSession = orvexLumoLib::ValueOrError<std::shared_ptr<OrvexMox::HTTPSession>>;
    using EnhancedServiceSession = orvexLumoLib::ValueOrError<std::shared_ptr<OrvexMox::EnhancedHTTPSession>>;

    // The shared data of an initialised manager. The queues must be non-null. Reads the runtime-settings
    // file; its debugging-proxy switch stays off unless the settings allow it.
    SharedData(std::shared_ptr<OrvexMox::TaskQueue> mainQueue,
               std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue,
               std::shared_ptr<OrvexMox::TaskQueue> callbackQueue,
               std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings);
    // The shared data of a manager not yet initialised: one new serial queue serves all three roles; no
    // settings, a logger without a sink, the runtime settings' defaults (no file is read).
    SharedData();
    // Suspends the enhanced session, if there is one, so that none of its requests starts any more.
    ~SharedData();
    SharedData(const SharedData&) = delete;
    SharedData& operator=(const SharedData&) = delete;

    // The session to the library service; until the back end stores one, a result holding error 60.
    ServiceSession serviceSession() const;
    // The session with the bounded queue and retries over it, for the representations' requests.
    EnhancedServiceSession enhancedServiceSession() const;
    // Stores the session; a successful one gets a new enhanced session over it, any other result is
    // passed on to the enhanced session as a failure (its error, or error 60 when it is not set).
    void setHttpSession(ServiceSession session);

    // Sets `shut` and answers its former value; setting it empties `listeners`. Main queue only.
    bool setShut(bool value);

    // The options of the enhanced session made over the service session.
    static OrvexMox::EnhancedHTTPSessionOptions enhancedSessionOptions();

    const std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings;
    // Never empty; passes messages of level Warning and above to the settings' logger.
    const std::shared_ptr<LoggerInternal> logger;
    ChangeListenerSet listeners;
    std::atomic<int64_t> apiMinVersion{0};
    std::atomic<int64_t> apiVersion{0};
    std::atomic<int64_t> apiMaxVersion{0};
    const RunTimeSettings runTimeSettings;
    // The library list's waits between attempts. The shut-down releases them for good: the waits of
    // this connection's retries end then, and a manager initialised again waits under new shared data.
    DelayedActions listRetryDelays;

private:
    explicit SharedData(const std::shared_ptr<OrvexMox::TaskQueue>& onlyQueue);

    mutable std::mutex sessionMutex;
    ServiceSession mServiceSession;
    EnhancedServiceSession mEnhancedServiceSession;
};

} // namespace _orvexLumoLib
