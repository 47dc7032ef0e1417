/*
 * Connects the manager to the library service by turning calls and answers into events for the
 * back-end state machine, and by carrying out the actions that machine asks for. Connecting runs
 * from startProcessInfoResolver through requestProcessInfo to processInfoResolved, whose result
 * createHTTPSession turns into a session that adoptSession stores in the shared data. Answers from
 * the resolver are moved to the main queue before they touch the machine, and are dropped there
 * once the manager is shut. The last reference to a manager ends in a deleter that shuts it down
 * before freeing it.
 */
#include "manager/ManagerImpl.h"

#include "accessor/AccessorAPIImpl.h"
#include "ipc/ProcessInfoResolver.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "notifications/NotificationsManager.h"
#include "queues/BlockingWaitCheck.h"
#include "queues/MainQueueCheck.h"
#include "queues/MainQueueExecution.h"

#include <OrvexMox/HTTPSession.h>
#include <algorithm>
#include <filesystem>
#include <orvexLumoLib/ConfigurationSettings.h>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Logger.h>
#include <utility>

namespace _orvexLumoLib {

namespace {

namespace events = processBackend::events;
using orvexLumoLib::ValueOrError;

constexpr char kIpccLogTag[] = "IPCC";
// The interface version this SDK speaks, sent with every request.
constexpr char kClientVersion[] = "3";
// From this interface version on, the service identifies library versions by etag.
constexpr uint64_t kFirstEtagApiVersion = 15;
// Divisor for the query timeout in startProcessInfoResolver: a timeout of 5000 ms gives the
// resolver 100 ms.
constexpr uint64_t kQueriesPerQueryTimeout = 50;

bool holdsControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would pass as less than 0x20;
        // the cast keeps UTF-8 text from being taken for control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The address with everything before its port replaced by the debugging proxy's base address; an
// address that ends in no port is left as it is.
std::string throughDebuggingProxy(const std::string& address) {
    // For "service:4000" the last colon starts the part that is kept, ":4000". The check for a
    // colon at the very end is needed because all_of is true for an empty range, so "service:"
    // would otherwise count as having a port. "service:4000/" is returned unchanged, since the
    // slash is no digit.
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 == address.size() ||
        !std::all_of(address.begin() + static_cast<std::ptrdiff_t>(colon) + 1, address.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return address;
    }
    return ManagerImpl::kDebuggingProxyBaseAddress + address.substr(colon);
}

// The library process keeps its lookup file at this place below the folder the host names.
std::string lookupFilePath(const std::string& folder) {
    namespace fs = std::filesystem;
    // Building the path from a u8string reads the folder as UTF-8 on every platform; a plain
    // std::string would be read in the system's narrow encoding, which on Windows may garble
    // non-ASCII names. The way back below uses u8string for the same reason.
    const fs::path path = fs::path(std::u8string(folder.begin(), folder.end())) / "Orvex" /
                          "Lumosphere Libraries" / "LIBS" / "librarylookupfile";
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A failing shut-down is swallowed: the callers go on to delete the manager, and an exception
// leaving this noexcept function would end the process.
void shutDownIfInitialized(ManagerImpl* manager) noexcept {
    if (manager->initialized) {
        try {
            manager->shutdown_();
        } catch (...) {
        }
    }
}

// A manager's shut-down and delete handed to its main queue. Run once: by the main queue's task, or,
// when the queue refuses or drops that task unrun, where the task is let go, on the main queue's behalf
// (the queue takes no task any more, so nothing else runs main-queue code).
class HandedOffTeardown {
public:
    explicit HandedOffTeardown(ManagerImpl* handed) noexcept
        : manager(handed) {}
    ~HandedOffTeardown() {
        // Still set only when run() was not called. The scope gives this thread the main queue's
        // id, so that the main-queue checks in the shut-down code hold here too.
        if (manager) {
            MainQueueIdScope onBehalfOfTheMainQueue;
            run();
        }
    }
    // Two copies would each hold the pointer and delete the manager twice.
    HandedOffTeardown(const HandedOffTeardown&) = delete;
    HandedOffTeardown& operator=(const HandedOffTeardown&) = delete;

    void run() noexcept {
        // The pointer is taken out before the work starts, so the destructor that follows a normal
        // run finds null and does nothing.
        if (ManagerImpl* const handed = std::exchange(manager, nullptr)) {
            shutDownIfInitialized(handed);
            delete handed;
        }
    }

private:
    ManagerImpl* manager;
};

// The last owner of a manager shuts an initialised manager down on the manager's main queue and frees
// it. A thread of the host waits for that, so that the manager is gone when its last reference is. A
// thread of the SDK's queues must not wait for the main queue (which may be waiting for it, or be busy
// for long): it hands both to the main queue and goes on.
struct ShutDownAndDelete {
    void operator()(ManagerImpl* manager) const noexcept {
        try {
            // Held for the whole teardown: mainQueue below is a reference into this object, and
            // must stay valid while the manager lets go of its own members.
            const std::shared_ptr<SharedData> data = manager->currentSharedData();
            const EnhancedTaskQueue& mainQueue = data->mainQueue;
            // Another manager's main queue carries the main queue's id too, but not this manager's tasks.
            if (onSdkThread() && !mainQueue.runsOnCallingThread()) {
                // Shared between the copies the queue may make of the task, so that dropping one
                // copy does not trigger the teardown while another can still run. From here on the
                // manager belongs to this object and must not be touched.
                auto teardown = std::make_shared<HandedOffTeardown>(manager);
                mainQueue.enqueue([teardown] { teardown->run(); });
                return;
            }
            // Waits until the shut-down has run, so the delete at the end does not free a manager
            // whose shut-down is still at work.
            executeTask(mainQueue, [manager] { shutDownIfInitialized(manager); });
        } catch (...) {
            // The main queue takes no task any more, so nothing else runs main-queue code: it runs here.
            MainQueueIdScope onBehalfOfTheMainQueue;
            shutDownIfInitialized(manager);
        }
        delete manager;
    }
};

} // namespace

// --- Construction ----------------------------------------------------------------------------------

std::shared_ptr<ManagerInternal> ManagerInternal::create() {
    // Built with new instead of make_shared because make_shared takes no custom deleter. The
    // deleter stays with the control block when the pointer is converted to the base type.
    return std::shared_ptr<ManagerImpl>(new ManagerImpl(), ShutDownAndDelete());
}

// The callback holds a raw pointer, which is fine while the accessor belongs to the manager.
// Locking the weak pointer fails once the last reference is gone, so a request made during
// teardown ends there. The queued task holds the manager weakly too, so a waiting request does not
// prolong its life.
ManagerImpl::ManagerImpl()
    : accessorAPIImpl(std::make_unique<AccessorAPIImpl>([this] {
        // The accessor may ask on any thread; the machine is asked on the main queue.
        const std::shared_ptr<ManagerImpl> self = weak_from_this().lock();
        if (!self) {
            return;
        }
        self->currentSharedData()->mainQueue.enqueue([manager = std::weak_ptr<ManagerImpl>(self)] {
            if (const std::shared_ptr<ManagerImpl> usable = lockUsableSelf(manager)) {
                events::AccessorAPIFnCall call;
                usable->dispatchToBackEnd(call);
            }
        });
    })) {
    // Set in the body, when the other members exist, because the state receives a pointer to the
    // manager.
    backEndState = processBackend::notInitializedState(this);
}

ManagerImpl::~ManagerImpl() {
    // The states' exit actions still find every member they use.
    backEndState = processBackend::states::Unset{};
}

ManagerImpl::AccessorAPIHolder* ManagerImpl::accessorAPI() {
    return &accessorAPIImpl;
}

// Turns the exception of checkUsable into null, so callbacks can drop their work quietly. The
// pointer returned keeps the manager alive for as long as the caller uses it, but does not stop a
// shut-down from starting in the meantime.
std::shared_ptr<ManagerImpl> ManagerImpl::lockUsableSelf(const std::weak_ptr<ManagerImpl>& manager) {
    std::shared_ptr<ManagerImpl> locked = manager.lock();
    if (!locked) {
        return nullptr;
    }
    try {
        locked->checkUsable();
    } catch (...) {
        return nullptr;
    }
    return locked;
}

// --- Entry operations --------------------------------------------------------------------------------

void ManagerImpl::reportElementUsage(std::shared_ptr<const LibraryInternal> library,
                                     std::shared_ptr<const ElementInternal> element,
                                     std::shared_ptr<const RepresentationInternal> representation,
                                     std::string optName) {
    events::ReportElementUsage event{std::move(library), std::move(element), std::move(representation),
                                     std::move(optName)};
    // The event is passed as a named local because the machine takes it by reference and may move
    // its contents out, as it does when it has to keep a request for later.
    dispatchToBackEnd(event);
}

void ManagerImpl::addLibraryToBackEnd(std::string name, std::string toolkitId,
                                      LibraryInfoCompletion completion) {
    events::AddLibrary event{std::move(name), std::move(toolkitId), std::move(completion)};
    dispatchToBackEnd(event);
}

void ManagerImpl::followLibraryAtBackEnd(std::string libraryId, std::string externalUrl,
                                         BoolCompletion completion) {
    events::FollowLibrary event{std::move(libraryId), std::move(externalUrl), std::move(completion)};
    dispatchToBackEnd(event);
}

void ManagerImpl::removeLibraryFromBackEnd(std::shared_ptr<LibraryInternal> library,
                                           BoolCompletion completion) {
    events::RemoveLibrary event{std::move(library), std::move(completion)};
    dispatchToBackEnd(event);
}

void ManagerImpl::fetchLibrariesFromBackEnd(LibraryInfosCompletion completion) {
    events::FetchLibraries event{std::move(completion)};
    dispatchToBackEnd(event);
}

void ManagerImpl::fetchLibraryFromBackEnd(std::string libraryId, LibraryInfoCompletion completion) {
    events::FetchLibrary event{std::move(libraryId), std::move(completion)};
    dispatchToBackEnd(event);
}

// The reissue overloads turn an event back into the call that made it, so it is dispatched again
// and judged by the state the machine is in by then. The contents, with the completion where there
// is one, are moved along, so the event is spent afterwards.
void ManagerImpl::reissue(events::AddLibrary&& event) {
    addLibraryToBackEnd(std::move(event.name), std::move(event.toolkitId), std::move(event.completion));
}

void ManagerImpl::reissue(events::FetchLibraries&& event) {
    fetchLibrariesFromBackEnd(std::move(event.completion));
}

void ManagerImpl::reissue(events::FetchLibrary&& event) {
    fetchLibraryFromBackEnd(std::move(event.libraryId), std::move(event.completion));
}

void ManagerImpl::reissue(events::FollowLibrary&& event) {
    followLibraryAtBackEnd(std::move(event.libraryId), std::move(event.externalUrl),
                           std::move(event.completion));
}

void ManagerImpl::reissue(events::RemoveLibrary&& event) {
    removeLibraryFromBackEnd(std::move(event.library), std::move(event.completion));
}

void ManagerImpl::reissue(events::ReportElementUsage&& event) {
    reportElementUsage(std::move(event.library), std::move(event.element), std::move(event.representation),
                       std::move(event.optName));
}

void ManagerImpl::initializeBackEnd(BoolCompletion completion) {
    const auto& settings = sharedData().settings;
    // Without settings, or with a storage mode other than shared, the caller is answered right
    // here, before this function returns, and the machine is not started.
    if (!settings || settings->storageMode() != orvexLumoLib::kStorageModeShared) {
        if (completion) {
            completion(ValueOrError<bool>(createError(kErrorLocalStorageModeUnsupported, nullptr)));
        }
        return;
    }
    events::Initialize event{std::move(completion)};
    dispatchToBackEnd(event);
}

std::shared_ptr<OrvexMox::Error> ManagerImpl::shutdownBackEnd() {
    events::Shutdown event;
    // The machine goes first. If it reports an error, that is returned at once, and the message
    // listener and the accessor are left running.
    if (processBackend::ErrorPointer error = dispatchToBackEnd(event)) {
        return error;
    }
    // The resolver may be gone already, since releaseProcessInfoResolver takes it out of the
    // member.
    if (processInfoResolver) {
        processInfoResolver->removeMessageListener_();
    }
    stopAccessorAPI(accessorAPIImpl);
    return nullptr;
}

// The library service syncs on its own; the manager only hears of it through the notifications.
std::shared_ptr<OrvexMox::Error> ManagerImpl::syncWithBackEnd() {
    return nullptr;
}

void ManagerImpl::onOptionChanged() {}

bool ManagerImpl::fetchLibrariesChanges_(const std::string& body, ReplyCompletion completion) {
    return fetchChanges<events::FetchLibrariesChanges>(body, std::move(completion));
}

bool ManagerImpl::fetchSyncChanges_(const std::string& body, ReplyCompletion completion) {
    return fetchChanges<events::FetchSyncChanges>(body, std::move(completion));
}

template <class Event>
bool ManagerImpl::fetchChanges(const std::string& body, ReplyCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // False means that nothing was sent and that the completion is dropped without a call, so the
    // caller must not wait for it. True means only that the event was dispatched; the request
    // itself may still fail, which the completion reports.
    if (isShut()) {
        return false;
    }
    Event event{body, std::move(completion)};
    dispatchToBackEnd(event);
    return true;
}

// --- NotifyProcessInfo ---------------------------------------------------------------------------------

void ManagerImpl::processInfoResolved(ValueOrError<ProcessInfo> result) {
    // May be called off the main queue, so the result is posted there. The task holds a strong
    // reference, so the manager lives until it has run; if that turns out to be the last one, the
    // deleter runs from the task. A result that arrives when the manager is already going is
    // dropped.
    if (const std::shared_ptr<ManagerImpl> self = weak_from_this().lock()) {
        currentSharedData()->mainQueue.enqueue(
            [self, result = std::move(result)] { self->onProcessInfoResolved_(result); });
    }
}

void ManagerImpl::onProcessInfoResolved_(ValueOrError<ProcessInfo> result) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // Checked here and not when posting, because a shut-down can come between the two.
    if (isShut()) {
        return;
    }
    // A failed result is dispatched as well: createHTTPSession passes its error on inside the
    // event, so the machine learns that no session came.
    events::ProcessInfoResolved event{
        createHTTPSession(result, appName, clientId,
                          sharedData().runTimeSettings.lumoLibraryProcessSettings.enableCharlesProxy)};
    dispatchToBackEnd(event);
}

void ManagerImpl::resolverInitialized(std::shared_ptr<OrvexMox::Error> error) {
    if (const std::shared_ptr<ManagerImpl> self = weak_from_this().lock()) {
        currentSharedData()->mainQueue.enqueue(
            [self, error = std::move(error)] { self->onResolverInitialized_(error); });
    }
}

void ManagerImpl::onResolverInitialized_(std::shared_ptr<OrvexMox::Error> error) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    if (isShut()) {
        return;
    }
    // The error is handed on unread, null or not; the machine decides what follows from it.
    events::ResolverInitialized event{std::move(error)};
    dispatchToBackEnd(event);
}

// --- What the state machine calls ------------------------------------------------------------------------

bool ManagerImpl::isShut() const {
    // The actions below start with this check, so a state left after the shut-down can call them
    // without effect.
    return sharedData().shut;
}

void ManagerImpl::startProcessInfoResolver() {
    if (isShut()) {
        return;
    }
    const auto& settings = sharedData().settings;
    const int64_t launchTimeoutMs = settings ? settings->launchTimeoutMs() : 0;
    const int64_t queryTimeoutMs = settings ? settings->queryTimeoutMs() : 0;
    processInfoResolver = std::make_shared<ProcessInfoResolver>(
        launchTimeoutMs,
        static_cast<int64_t>(static_cast<uint64_t>(queryTimeoutMs) / kQueriesPerQueryTimeout),
        ProcessInfoResolver::kExtraQueryAttempts);
    // The resolver is stored in the member before it is initialised, so an action triggered by its
    // first answer finds it. It gets the manager as a weak pointer, because the manager owns the
    // resolver and a strong one would keep both alive for good.
    processInfoResolver->initialize_(appName, appVersion, sharedDataPointer(),
                                     std::weak_ptr<NotifyProcessInfo>(weak_from_this()));
}

// Main queue, as the answer given on the spot below asserts it. With a resolver the answer comes
// later, through processInfoResolved.
void ManagerImpl::requestProcessInfo() {
    if (isShut()) {
        return;
    }
    if (processInfoResolver) {
        processInfoResolver->requestProcessInfo_();
    } else {
        // Nobody would answer; the waiting requests are told at once.
        onProcessInfoResolved_(ValueOrError<ProcessInfo>(predefinedError(kErrorBackEndUnreachable)));
    }
}

void ManagerImpl::releaseProcessInfoResolver() {
    if (isShut()) {
        return;
    }
    // The member is emptied first, so code reached from shutdown_ sees no resolver and a second
    // call does nothing. The local pointer keeps the object alive until shutdown_ returns.
    if (const std::shared_ptr<ProcessInfoResolver> resolver = std::exchange(processInfoResolver, nullptr)) {
        resolver->shutdown_();
    }
}

void ManagerImpl::adoptSession(const BackEndSessionInfo& info) {
    if (isShut()) {
        return;
    }
    SharedData& data = sharedData();
    // Must come before startNotifications, which reads the API version stored here to choose how
    // library versions are identified.
    data.setHttpSession(SharedData::ServiceSession(info.session));
    data.apiMinVersion = info.apiMinVersion;
    data.apiVersion = info.apiVersion;
    data.apiMaxVersion = info.apiMaxVersion;
}

void ManagerImpl::endSession() {
    if (isShut()) {
        return;
    }
    // An error takes the session's place, so whoever asks the shared data for it from now on gets
    // the reason instead of a session that has ended.
    sharedData().setHttpSession(SharedData::ServiceSession(predefinedError(kErrorManagerShut)));
}

void ManagerImpl::startNotifications() {
    if (isShut()) {
        return;
    }
    const std::shared_ptr<ManagerImpl> self = weak_from_this().lock();
    notificationsManager =
        std::make_shared<NotificationsManager>(sharedDataPointer(), std::weak_ptr<NotificationsClient>(self));
    // Version 15 already uses etags, version 14 does not.
    const bool useEtag = static_cast<uint64_t>(sharedData().apiVersion.load()) >= kFirstEtagApiVersion;
    try {
        notificationsManager->start_(libraryMap, useEtag);
    } catch (...) {
        // The connection goes on without notifications, since requests do not depend on them. The
        // member stays set, so stopNotifications still stops whatever had been started.
        const ErrorPtr error = Detail::errorOfCurrentException();
        sharedData().logger->log(orvexLumoLib::kLogLevelError, kIpccLogTag,
                                 "The notifications did not start: " + error->description());
    }
}

void ManagerImpl::librariesMerged_() {
    // Before the notifications start there is nothing to tell: start_ is given the library map
    // itself.
    if (notificationsManager) {
        notificationsManager->recordLibraries_(libraryMap);
    }
}

void ManagerImpl::stopNotifications() {
    if (isShut()) {
        return;
    }
    // Emptied before the stop for the same reason as the resolver: a call to librariesMerged_ made
    // meanwhile finds nothing to record to.
    if (const std::shared_ptr<NotificationsManager> stopped = std::exchange(notificationsManager, nullptr)) {
        stopped->stop_();
    }
}

void ManagerImpl::requestProcessLaunch(const std::shared_ptr<OrvexMox::Error>& error) {
    if (!error) {
        return;
    }
    const std::shared_ptr<OrvexMox::Error> moxError =
        error->findErrorInChainWithDomain(OrvexMox::kMoxErrorDomain);
    // A launch is requested only when the chain holds both a Mox error other than a timeout and an
    // HTTP-domain error. An error that has just one of the two, or whose Mox error is a timeout,
    // asks for nothing.
    if (!moxError || moxError->code() == OrvexMox::kMoxErrorTimeout ||
        !error->findErrorInChainWithDomain(OrvexMox::kHTTPErrorDomain)) {
        return;
    }
    // The resolver belongs to the main queue; this may run on any thread.
    const std::shared_ptr<ManagerImpl> self = weak_from_this().lock();
    if (!self) {
        return;
    }
    // The conditions are tested again inside the task, because the manager may be freed or shut,
    // or its resolver released, before the queue reaches it.
    self->currentSharedData()->mainQueue.enqueue([manager = std::weak_ptr<ManagerImpl>(self)] {
        const std::shared_ptr<ManagerImpl> locked = manager.lock();
        if (!locked || locked->isShut() || !locked->processInfoResolver) {
            return;
        }
        locked->sharedData().logger->log(orvexLumoLib::kLogLevelInfo, kIpccLogTag,
                                         "Requesting Process Launch");
        locked->processInfoResolver->launchProcess();
    });
}

// --- The session -----------------------------------------------------------------------------------------

ValueOrError<BackEndSessionInfo> ManagerImpl::createHTTPSession(const ValueOrError<ProcessInfo>& processInfo,
                                                                const std::string& name,
                                                                const std::string& agent,
                                                                bool useDebugProxy) {
    // The resolver's own error is passed on unchanged, so the waiting requests see why the process
    // was not found.
    if (!processInfo.isValid()) {
        return ValueOrError<BackEndSessionInfo>(processInfo.error());
    }
    const ProcessInfo& info = processInfo.value();
    // Both travel in header lines: a control character in them would end a line early.
    if (info.serviceHostname.empty() || info.serviceToken.empty() ||
        holdsControlCharacters(info.serviceHostname) || holdsControlCharacters(info.serviceToken)) {
        return ValueOrError<BackEndSessionInfo>(predefinedError(kErrorBackEndUnreachable));
    }
    // The proxy setting changes only the address; token and versions stay those of the real
    // service.
    const std::string baseAddress =
        useDebugProxy ? throughDebuggingProxy(info.serviceHostname) : info.serviceHostname;
    std::shared_ptr<OrvexMox::HTTPSession> session = makeSession(baseAddress, name, agent, info);
    if (!session) {
        return ValueOrError<BackEndSessionInfo>(predefinedError(kErrorBackEndUnreachable));
    }
    return ValueOrError<BackEndSessionInfo>(
        BackEndSessionInfo{std::move(session), info.apiMinVersion, info.apiVersion, info.apiMaxVersion});
}

std::shared_ptr<OrvexMox::HTTPSession> ManagerImpl::makeSession(const std::string& baseAddress,
                                                                const std::string& name,
                                                                const std::string& agent,
                                                                const ProcessInfo& processInfo) {
    std::shared_ptr<OrvexMox::HTTPSession> session = factoryCreateHttpSession(baseAddress, name, agent);
    if (session) {
        // Set before the session is handed to anyone, so its first request already carries both
        // headers.
        session->setDefaultHeader("token", processInfo.serviceToken);
        session->setDefaultHeader("x-client-version", kClientVersion);
    }
    return session;
}

// --- The accessor interface
// ---------------------------------------------------------------------------------

std::shared_ptr<OrvexMox::Error>
ManagerImpl::bgTqInitializeAccessorAPI(std::string folder,
                                       orvexLumoLib::Manager::ApplicationExtensions extensions,
                                       orvexLumoLib::Manager::ElementsChangedCallback onElementsChanged,
                                       orvexLumoLib::Manager::EditElementCallback onEditElement) {
    // Whatever the set-up throws, from building the path to the accessor's own work, is returned
    // as an error, so the caller has one way of failure to handle.
    try {
        return accessorAPIImpl->initialize(lookupFilePath(folder), std::move(extensions),
                                           std::move(onElementsChanged), std::move(onEditElement),
                                           sharedDataPointer());
    } catch (...) {
        return Detail::errorOfCurrentException();
    }
}

void ManagerImpl::setUpAccessorAPI_() {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // The forwarder lives in the resolver, so this has an effect only after
    // startProcessInfoResolver, and a newly made resolver needs it set again.
    if (!processInfoResolver) {
        return;
    }
    // Captures the manager weakly: the manager owns the resolver, which holds this function, and a
    // strong pointer would close a cycle. A message that arrives when the manager is gone or no
    // longer usable is dropped without an answer.
    processInfoResolver->setMessageForwarder(
        [manager = weak_from_this()](const std::string& type, const std::string& payload,
                                     const orvexLumoLib::MessageSender& sender) {
            if (const std::shared_ptr<ManagerImpl> usable = lockUsableSelf(manager)) {
                usable->accessorAPIImpl->handleMessage(type, payload, sender);
            }
        });
}

} // namespace _orvexLumoLib
