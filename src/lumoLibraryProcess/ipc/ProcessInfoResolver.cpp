/*
 * Starts the messaging, finds or launches the library process, queries it until it answers and
 * reports the outcome to the manager. Request state changes on the main queue: the messaging's
 * thread, the background job and the timed waits post members there instead of touching it. A
 * request runs from requestProcessInfo_ through repeated requestInfo_ calls and ends in
 * onProcessInfo_ or failRequest_. The initialisation must have succeeded before a request can, and
 * shutdown_ is final: members that the queue still delivers afterwards return early.
 */
#include "ipc/ProcessInfoResolver.h"

#include "ipc/InterProcessCommunicationAndControlImpl.h"
#include "ipc/LibraryProcessMessages.h"
#include "ipc/RequestInfo.h"
#include "ipc/ServiceAddress.h"
#include "manager/SharedData.h"

#include <algorithm>
#include <corvid/CorvidControl.h>
#include <corvid/CorvidMessage.h>
#include <cstdlib>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Logger.h>
#include <utility>

namespace _orvexLumoLib {

namespace {

constexpr char kLogTag[] = "ProcessInfoResolver";

int64_t atLeastOne(int64_t value) {
    return std::max<int64_t>(1, value);
}

} // namespace

NotifyProcessInfo::~NotifyProcessInfo() = default;
ProcessInfoResolverOmtq::~ProcessInfoResolverOmtq() = default;

// The members are initialised in the order the class declares them, so the attempts are computed
// from values already raised to at least 1, and the division cannot meet a zero. A launch wait of
// 5000, an interval of 100 and 50 extra attempts give 5000 / 100 + 50 = 100 queries.
ProcessInfoResolver::ProcessInfoResolver(int64_t launchWaitMs, int64_t queryIntervalMs,
                                         int64_t extraQueryAttempts)
    : _launchWaitMs(atLeastOne(launchWaitMs))
    , _queryIntervalMs(atLeastOne(queryIntervalMs))
    , _maxQueryAttempts(atLeastOne(_launchWaitMs / _queryIntervalMs + extraQueryAttempts)) {}

ProcessInfoResolver::~ProcessInfoResolver() = default;

// ---- Initialisation -------------------------------------------------------------------------------

void ProcessInfoResolver::initialize_(std::string appName, std::string appVersion,
                                      std::shared_ptr<SharedData> sharedData,
                                      std::weak_ptr<NotifyProcessInfo> notify) {
    // A repeated call, one after the shut-down or one without shared data returns with no report
    // to notify.
    if (_shutDown || _initState != InitState::NotInitialized || !sharedData) {
        return;
    }
    _initState = InitState::Initializing;
    {
        std::lock_guard lock(_threadsMutex);
        _sharedData = sharedData;
    }
    _notify = std::move(notify);
    const std::string appId = sharedData->settings ? sharedData->settings->appId() : std::string();
    // The job keeps the resolver alive until it ends, and it only posts its outcome, since the
    // state belongs to the main queue.
    auto job = [self = shared_from_this(), appName = std::move(appName), appVersion = std::move(appVersion),
                appId] {
        self->log(orvexLumoLib::kLogLevelTrace, "Initializing IPCC");
        const std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc = self->ipcc();
        const auto initialized = [self, present = ipcc != nullptr](bool ready) {
            if (ready) {
                self->postToMainQueue(&ProcessInfoResolver::onInitialized_,
                                      std::shared_ptr<OrvexMox::Error>());
                self->log(orvexLumoLib::kLogLevelTrace, "Initialized IPCC");
                return;
            }
            // The digit tells two failures apart in the log: 1 when a messaging object did not get
            // ready, 0 when the settings gave none.
            self->log(orvexLumoLib::kLogLevelError,
                      std::string("Failed to initialize IPCC-") + (present ? "1" : "0"));
            self->postToMainQueue(&ProcessInfoResolver::onInitialized_,
                                  predefinedError(kErrorIPCInitializationFailed));
        };
        // The SDK's own facade waits for the messaging's readiness on timers, so that this queue goes on
        // meanwhile; one the host made waits as its initialise does.
        if (const auto own =
                std::dynamic_pointer_cast<orvexLumoLib::InterProcessCommunicationAndControlImpl>(ipcc)) {
            own->initializeThen(appName, appId, appVersion, self->_delays, initialized);
            return;
        }
        initialized(ipcc && ipcc->initialize(appName, appId, appVersion));
    };
    // A refused job would leave the state at Initializing for good, so the failure is reported
    // directly; this already is the main queue.
    if (!sharedData->backgroundQueue.enqueue(job)) {
        onInitialized_(predefinedError(kErrorIPCInitializationFailed));
    }
}

// Takes the outcome from three places: the background job's post, a refused job in initialize_,
// and shutdown_, which calls it before setting _shutDown so that the outcome still reaches the
// manager. A post that arrives after the shut-down only resets the state.
void ProcessInfoResolver::onInitialized_(std::shared_ptr<OrvexMox::Error> error) {
    if (_shutDown) {
        _initState = InitState::NotInitialized;
        _initResult = {};
        return;
    }
    const auto messaging = ipcc();
    if (!error && messaging && !messaging->checkEndpoint(kLibraryProcessEndpoint)) {
        error = predefinedError(kErrorLibraryProcessNotInstalled);
        messaging->shutdown();
        // Nothing the host asks can be answered from now on: said once, here, where it is known.
        if (_advisedCode != error->code()) {
            // failRequest_ compares with the same field, so requests that later fail with this
            // stored error do not log the advice again.
            _advisedCode = error->code();
            log(orvexLumoLib::kLogLevelError, adviceOnFailure(error));
        }
    }
    if (_initState != InitState::Initializing) {
        return;
    }
    _initState = InitState::Initialized;
    _initResult = error ? orvexLumoLib::ValueOrError<bool>(error) : orvexLumoLib::ValueOrError<bool>(true);
    if (const std::shared_ptr<NotifyProcessInfo> notify = _notify.lock()) {
        notify->onResolverInitialized_(error);
    }
}

// ---- Requests -------------------------------------------------------------------------------------

namespace {

// The messaging home that the messaging looked in, as a host's developer can find it.
std::string messagingHomeLookedAt() {
    using namespace orvex::corvid::api5;
    const char* named = std::getenv(kCorvidMessagingHomeVariable);
    if (named && *named) {
        return std::string("the messaging home \"") + named + "\" (named by " + kCorvidMessagingHomeVariable +
               ")";
    }
    return std::string("the messaging's default home in the temporary folder (") +
           kCorvidMessagingHomeVariable + " is not set)";
}

} // namespace

std::string ProcessInfoResolver::adviceOnFailure(const std::shared_ptr<OrvexMox::Error>& error) {
    switch (error ? error->code() : 0) {
    case kErrorIPCInitializationFailed:
        return "The messaging could not be started: check that the messaging libraries and their broker lie "
               "beside the host layer, and that this user can write the messaging's home folder.";
    case kErrorLibraryProcessNotInstalled:
        return "The messaging does not know the library process: the end-point registry \"" +
               std::string(orvex::corvid::api5::kCorvidRegistryFileName) + "\" of " +
               messagingHomeLookedAt() + " names no end point \"" + kLibraryProcessEndpoint + "\". Set " +
               orvex::corvid::api5::kCorvidMessagingHomeVariable +
               " to the home whose registry names it, or name it in this one, with the program to launch "
               "and its arguments; the SDK answers nothing until it is started again.";
    case kErrorLibraryProcessLaunchFailed:
        return "The library process (end point \"LIBS\") could not be launched, or did not answer in time: "
               "check that the program the end-point registry names exists and runs, and read its own log; "
               "a data folder it cannot write keeps it from starting.";
    case kErrorBackEndUnreachable:
        return "The library process runs but does not answer the service query: read its own log, or stop it "
               "and let the SDK launch it again.";
    default:
        return {};
    }
}

// With the end point running, a query goes out at once with a fresh count; otherwise
// launchProcess_ queries and launches. The answer arrives later through onMessage. A call made
// while a request is pending sends a query of its own but shares the one answer.
void ProcessInfoResolver::requestProcessInfo_() {
    if (_shutDown) {
        return;
    }
    // Every request is pending until an answer or a failure reports to it, whatever came before.
    _requestState = RequestState::Pending;
    if (_initState != InitState::Initialized) {
        failRequest_(predefinedError(kErrorObjectNotYetInitialized));
        return;
    }
    if (!_initResult.isValid()) {
        failRequest_(_initResult.error());
        return;
    }
    const auto messaging = ipcc();
    // Cleared first, since a true value left from an earlier run of the process would make
    // onLaunchWaitElapsed_ ignore a launch that failed.
    _processReady = false;
    messaging->setMessageDelegate(shared_from_this());
    if (messaging->isEndpointRunning(kLibraryProcessEndpoint)) {
        _processReady = true;
        _queryAttempts = 0;
        requestInfo_();
    } else if (std::shared_ptr<OrvexMox::Error> error = launchProcess_()) {
        // Does nothing if the query inside launchProcess_ has failed the request already, so the
        // manager hears one error, not two.
        failRequest_(std::move(error));
    }
}

std::shared_ptr<OrvexMox::Error> ProcessInfoResolver::launchProcess_() {
    if (_shutDown) {
        return predefinedError(kErrorManagerShut);
    }
    // The query goes out first, so that a process that is on its way already may answer it.
    requestInfo_();
    const auto messaging = ipcc();
    if (!messaging || !messaging->launchEndpoint(kLibraryProcessEndpoint, false, "")) {
        return predefinedError(kErrorLibraryProcessLaunchFailed);
    }
    // The number travels with the wait. If launch 2 starts while the wait for launch 1 still
    // sleeps, that wait ends with 1 against a count of 2 and is ignored.
    ++_launches;
    postAfter(_launchWaitMs, &ProcessInfoResolver::onLaunchWaitElapsed_, _launches);
    return nullptr;
}

// Sends one query and sees to it that a wait follows. It also runs with no request pending, after
// an announcement or a relaunch; the wait then ends without a retry, and an answer counts as
// unasked.
void ProcessInfoResolver::requestInfo_() {
    if (_shutDown) {
        return;
    }
    ++_queryAttempts;
    const auto messaging = ipcc();
    if (!messaging || messaging->sendMessage(kQueryRequestMessageType, queryRequestPayload()) != 0) {
        failRequest_(predefinedError(kErrorProcessInfoUnresolved));
        return;
    }
    // An announcement or a new request may come while a wait still sleeps. A second chain beside
    // it would use up the attempts faster than the interval intends, so the sleeping wait serves
    // the new query too.
    if (!_queryWaitScheduled) {
        _queryWaitScheduled = true;
        postAfter(_queryIntervalMs, &ProcessInfoResolver::onQueryIntervalElapsed_);
    }
}

void ProcessInfoResolver::onQueryIntervalElapsed_() {
    // Cleared before the early return: left set, it would keep requestInfo_ from scheduling a wait
    // for the next request, which could then never retry.
    _queryWaitScheduled = false;
    if (_shutDown || _requestState != RequestState::Pending) {
        return;
    }
    // With a limit of 100, the wait after query 99 sends the hundredth, and the wait after that
    // one fails the request.
    if (_queryAttempts < static_cast<uint64_t>(_maxQueryAttempts)) {
        requestInfo_();
    } else {
        failRequest_(predefinedError(kErrorBackEndUnreachable));
    }
}

void ProcessInfoResolver::onLaunchWaitElapsed_(uint64_t launch) {
    if (_shutDown || _processReady || launch != _launches) {
        return;
    }
    failRequest_(predefinedError(kErrorLibraryProcessLaunchFailed));
}

void ProcessInfoResolver::onServiceInitialized_() {
    if (_shutDown) {
        return;
    }
    // Stops the launch wait from failing the request. The count starts again because earlier
    // queries may have gone out before the process could answer, and the query is sent even with
    // no request pending, as a restarted process may have a new address or token.
    _processReady = true;
    _queryAttempts = 0;
    requestInfo_();
}

void ProcessInfoResolver::relaunchProcess_() {
    if (_shutDown) {
        return;
    }
    // A process that keeps announcing its end is launched again at most once per launch wait.
    const auto now = std::chrono::steady_clock::now();
    if (_lastRelaunch && now - *_lastRelaunch < std::chrono::milliseconds(_launchWaitMs)) {
        log(orvexLumoLib::kLogLevelWarning, "Not relaunching the library process within a launch wait of its "
                                            "last relaunch; the next request launches it if need be");
        return;
    }
    // Recorded whether or not the launch works. With a launch wait of 10000 ms and shut-down
    // notices at 0, 4000 and 10000 ms, the first and the third relaunch the process.
    _lastRelaunch = now;
    _processReady = false;
    launchProcess_();
}

void ProcessInfoResolver::onProcessInfo_(ProcessInfo info) {
    if (_shutDown) {
        return;
    }
    // Read before the state becomes Completed below, since it decides whether an unchanged answer
    // is reported.
    const bool answersRequest = _requestState == RequestState::Pending;
    _processReady = true;
    _queryAttempts = 0;
    _advisedCode = 0;
    _requestState = RequestState::Completed;
    // An unasked answer that changes nothing is not news; an asked one is always answered.
    if (info == _processInfo && !answersRequest) {
        return;
    }
    _processInfo = std::move(info);
    // Comes last because the manager is called directly and may ask again from there; the state
    // must be settled by then.
    reportProcessInfo_(_processInfo);
}

void ProcessInfoResolver::failRequest_(std::shared_ptr<OrvexMox::Error> error) {
    // Failing is for a request: a late launch wait or a refused query outside one fails nothing.
    if (_shutDown || _requestState != RequestState::Pending) {
        return;
    }
    const std::string advice = adviceOnFailure(error);
    if (!advice.empty() && error->code() != _advisedCode) {
        _advisedCode = error->code();
        log(orvexLumoLib::kLogLevelError, advice);
    }
    _requestState = RequestState::Completed;
    _queryAttempts = 0;
    // Forgotten so that the same address counts as a change, and is reported, when it arrives
    // unasked after this failure.
    _processInfo = {};
    reportProcessInfo_(orvexLumoLib::ValueOrError<ProcessInfo>(std::move(error)));
}

void ProcessInfoResolver::reportProcessInfo_(const orvexLumoLib::ValueOrError<ProcessInfo>& result) {
    if (const std::shared_ptr<NotifyProcessInfo> notify = _notify.lock()) {
        notify->onProcessInfoResolved_(result);
    }
}

// ---- Messages -------------------------------------------------------------------------------------

void ProcessInfoResolver::launchProcess() {
    postToMainQueue(&ProcessInfoResolver::relaunchProcess_);
}

void ProcessInfoResolver::setMessageForwarder(MessageForwarder forwarder) {
    auto installed = forwarder ? std::make_shared<const MessageForwarder>(std::move(forwarder)) : nullptr;
    std::lock_guard lock(_threadsMutex);
    // The replaced forwarder moves into installed, which was declared before the lock and so is
    // destroyed after the mutex is released; its destructor may then call back in. A message under
    // way can still reach the old one through the copy that onMessage holds.
    _messageForwarder.swap(installed);
}

void ProcessInfoResolver::removeMessageListener_() {
    setMessageForwarder(nullptr);
}

// Runs on the messaging's thread, so it changes no request state: it reads the payload, posts the
// matching member and hands the message on. A message whose sender is refused here is still
// forwarded.
void ProcessInfoResolver::onMessage(const std::string& type, const std::string& payload,
                                    const orvexLumoLib::MessageSender& sender) {
    const std::shared_ptr<ProcessInfoResolver> self = weak_from_this().lock();
    if (!self) {
        return;
    }
    const bool fromLibraryProcess = sender.endpoint == kLibraryProcessEndpoint;
    const bool resolverType = type == kQueryResponseMessageType || type == kServiceInitializedMessageType ||
                              type == kServiceShutdownNotificationMessageType;
    if (resolverType && !fromLibraryProcess) {
        // Any process of the user may send these; only the library process's own are believed.
        log(orvexLumoLib::kLogLevelWarning,
            "Ignored " + type + " from end point \"" + sender.endpoint + "\"");
    } else if (type == kQueryResponseMessageType) {
        std::optional<orvexLumoLib::ValueOrError<ProcessInfo>> result = readQueryResponse(payload);
        if (!result) {
            return; // not JSON: neither taken nor forwarded
        }
        if (result->isValid()) {
            postToMainQueue(&ProcessInfoResolver::onProcessInfo_, result->value());
        } else {
            if (result->error()->code() == kErrorProcessInfoUnresolved) {
                log(orvexLumoLib::kLogLevelWarning,
                    "The library process's answer holds no usable service address and token");
            }
            postToMainQueue(&ProcessInfoResolver::failRequest_, result->error());
        }
    } else if (type == kServiceInitializedMessageType) {
        postToMainQueue(&ProcessInfoResolver::onServiceInitialized_);
    } else if (type == kServiceShutdownNotificationMessageType) {
        postToMainQueue(&ProcessInfoResolver::relaunchProcess_);
    }
    std::shared_ptr<const MessageForwarder> forwarder;
    {
        // Copied under the lock and called without it, because a forwarder that calls
        // setMessageForwarder would otherwise lock the same non-recursive mutex twice.
        std::lock_guard lock(_threadsMutex);
        forwarder = _messageForwarder;
    }
    if (forwarder) {
        (*forwarder)(type, payload, sender);
    }
}

// ---- Shut-down ------------------------------------------------------------------------------------

void ProcessInfoResolver::shutdown_() {
    if (_shutDown) {
        return;
    }
    // Both failures are reported before _shutDown is set and _notify is reset, as onInitialized_
    // and failRequest_ tell the manager nothing after that.
    if (_initState == InitState::Initializing) {
        onInitialized_(predefinedError(kErrorManagerShut));
    }
    if (_requestState == RequestState::Pending) {
        failRequest_(predefinedError(kErrorManagerShut));
    }
    if (const auto messaging = ipcc()) {
        messaging->setMessageDelegate(nullptr);
        messaging->shutdown();
    }
    _notify.reset();
    _shutDown = true;
    // Waits that end early still post their members, which find _shutDown set and return.
    _delays.release();
}

// ---- Helpers --------------------------------------------------------------------------------------

std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ProcessInfoResolver::ipcc() const {
    const std::shared_ptr<SharedData> data = sharedData();
    return data && data->settings ? data->settings->ipcc() : nullptr;
}

std::shared_ptr<SharedData> ProcessInfoResolver::sharedData() const {
    std::lock_guard lock(_threadsMutex);
    return _sharedData;
}

// Drops the call when there is no shared data yet or the resolver is being destroyed. The
// arguments are held by value, as the caller's may be gone when the queue runs the job; the job
// moves them into the member, so it is good for one run.
template <class Member, class... Args>
void ProcessInfoResolver::postToMainQueue(Member member, Args... args) {
    const std::shared_ptr<SharedData> data = sharedData();
    std::shared_ptr<ProcessInfoResolver> self = weak_from_this().lock();
    if (!data || !self) {
        return;
    }
    data->mainQueue.enqueue(
        [self = std::move(self), member, args...]() mutable { ((*self).*member)(std::move(args)...); });
}

// The sleeping action keeps the resolver alive until the wait ends or the shut-down releases it.
// The member itself still runs on the main queue, by way of postToMainQueue.
template <class Member, class... Args>
void ProcessInfoResolver::postAfter(int64_t delayMs, Member member, Args... args) {
    const std::shared_ptr<SharedData> data = sharedData();
    std::shared_ptr<ProcessInfoResolver> self = weak_from_this().lock();
    if (!data || !self) {
        return;
    }
    _delays.post(std::chrono::milliseconds(delayMs),
                 [self, member, args...] { self->postToMainQueue(member, args...); });
}

void ProcessInfoResolver::log(uint32_t level, std::string_view message, LogSource where) const {
    if (const std::shared_ptr<SharedData> data = sharedData()) {
        data->logger->log(level, kLogTag, message, where);
    }
}

} // namespace _orvexLumoLib
