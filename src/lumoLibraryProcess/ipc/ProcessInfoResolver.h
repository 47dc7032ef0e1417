#pragma once

// Finds the library process, launches it when its end point is not running, asks it for the address
// and token of its HTTP service and reports the answer, or why there is none, to the manager. It also
// hears every message that reaches this process: it acts on the library process's own announcements
// (ready, shutting down) and hands every message on to a forwarder (the accessor interface's).
//
// Everything but the message callback, `launchProcess` and `setMessageForwarder` runs on the main
// task queue. The waits between queries and after a launch sleep on background-queue threads, and
// end early once the resolver is shut down.
//
// Only messages that the messaging stamps with the sender "LIBS" are taken as the library process's
// own; its answers are taken only with an http address on this machine.

#include "ipc/NotifyProcessInfo.h"
#include "ipc/ProcessInfo.h"
#include "queues/DelayedActions.h"
#include "settings/LoggerInternal.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <orvexLumoLib/ValueOrError.h>
#include <string>
#include <string_view>

namespace _orvexLumoLib {

class SharedData;

/// The resolver's main-queue half: what the manager calls on the main queue.
class ProcessInfoResolverOmtq {
public:
    virtual ~ProcessInfoResolverOmtq();

    /// Initialises the messaging on the background queue, then checks that the library process is
    /// installed; the outcome comes through `notify`'s onResolverInitialized_.
    virtual void initialize_(std::string appName, std::string appVersion,
                             std::shared_ptr<SharedData> sharedData,
                             std::weak_ptr<NotifyProcessInfo> notify) = 0;
    /// Starts a request, or joins the one pending: exactly one onProcessInfoResolved_ answers it, within
    /// the query bound (or the launch wait, after a launch).
    virtual void requestProcessInfo_() = 0;
    /// From now on, messages are no longer forwarded.
    virtual void removeMessageListener_() = 0;
    /// Fails what is in progress with error 16 and lets go of the messaging; final.
    virtual void shutdown_() = 0;
};

class ProcessInfoResolver final : public orvexLumoLib::InterProcessControlMessageDelegate,
                                  public ProcessInfoResolverOmtq,
                                  public std::enable_shared_from_this<ProcessInfoResolver> {
public:
    using MessageForwarder = std::function<void(const std::string& type, const std::string& payload,
                                                const orvexLumoLib::MessageSender& sender)>;

    /// What the manager adds to the queries a launch wait allows.
    static constexpr int64_t kExtraQueryAttempts = 50;

    /// Each value counts as at least 1: the wait after a launch, the pause between queries, and the
    /// queries one request may send, launchWaitMs / queryIntervalMs + extraQueryAttempts.
    ProcessInfoResolver(int64_t launchWaitMs, int64_t queryIntervalMs, int64_t extraQueryAttempts);
    ~ProcessInfoResolver() override;

    void initialize_(std::string appName, std::string appVersion, std::shared_ptr<SharedData> sharedData,
                     std::weak_ptr<NotifyProcessInfo> notify) override;
    void requestProcessInfo_() override;
    void removeMessageListener_() override;
    void shutdown_() override;

    /// Any thread: has the library process launched again, as after its shut-down notification.
    void launchProcess();
    /// Any thread. An empty function forwards nothing.
    void setMessageForwarder(MessageForwarder forwarder);

    /// The messaging library's thread.
    void onMessage(const std::string& type, const std::string& payload,
                   const orvexLumoLib::MessageSender& sender) override;

    int64_t launchWaitMs() const { return _launchWaitMs; }
    int64_t queryIntervalMs() const { return _queryIntervalMs; }
    int64_t maxQueryAttempts() const { return _maxQueryAttempts; }

private:
    enum class InitState : int32_t { NotInitialized = 0, Initializing = 1, Initialized = 2 };
    enum class RequestState : int32_t { None = 0, Pending = 1, Completed = 2 };

    // Main queue.
    void onInitialized_(std::shared_ptr<OrvexMox::Error> error);
    std::shared_ptr<OrvexMox::Error> launchProcess_();
    void requestInfo_();
    void onQueryIntervalElapsed_();
    void onLaunchWaitElapsed_(uint64_t launch);
    void onServiceInitialized_();
    void relaunchProcess_();
    void onProcessInfo_(ProcessInfo info);
    void failRequest_(std::shared_ptr<OrvexMox::Error> error);
    // What a host's developer can do about a failure to reach the library process; empty for others.
    static std::string adviceOnFailure(const std::shared_ptr<OrvexMox::Error>& error);
    void reportProcessInfo_(const orvexLumoLib::ValueOrError<ProcessInfo>& result);
    std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc() const;

    // Any thread.
    template <class Member, class... Args>
    void postToMainQueue(Member member, Args... args);
    // Sleeps on a background-queue thread, then posts the member; at once once shut down.
    template <class Member, class... Args>
    void postAfter(int64_t delayMs, Member member, Args... args);
    std::shared_ptr<SharedData> sharedData() const;
    void log(uint32_t level, std::string_view message, LogSource where = LogSource::current()) const;

    const int64_t _launchWaitMs;
    const int64_t _queryIntervalMs;
    const int64_t _maxQueryAttempts;

    // Main queue only, except where said.
    std::shared_ptr<SharedData> _sharedData; // written once, under _threadsMutex
    std::weak_ptr<NotifyProcessInfo> _notify;
    InitState _initState = InitState::NotInitialized;
    orvexLumoLib::ValueOrError<bool> _initResult;
    RequestState _requestState = RequestState::None;
    bool _shutDown = false;
    bool _processReady = false;
    uint64_t _queryAttempts = 0;
    // The failure whose advice was logged last: a host that keeps asking meets it again and again, and
    // hears the advice once, until the library process answers or it fails another way.
    int32_t _advisedCode = 0;
    // One chain of query waits at a time, whichever request it serves.
    bool _queryWaitScheduled = false;
    // Tells a launch wait from an earlier launch, which must not fail a later request.
    uint64_t _launches = 0;
    std::optional<std::chrono::steady_clock::time_point> _lastRelaunch;
    ProcessInfo _processInfo;

    mutable std::mutex _threadsMutex;
    std::shared_ptr<const MessageForwarder> _messageForwarder; // under _threadsMutex
    // The launch and query waits; released by the shut-down.
    DelayedActions _delays;
};

} // namespace _orvexLumoLib
