#pragma once

// The one concrete manager: both halves of the manager in one object, with the back end that connects
// to the library process and sends the manager's requests.

#include "ipc/NotifyProcessInfo.h"
#include "manager/BackEndEvents.h"
#include "manager/ManagerImplFSM.h"
#include "manager/ManagerInternal.h"
#include "manager/ManagerOmtq.h"

#include <memory>
#include <string>

namespace _orvexLumoLib {

class AccessorAPIImpl;
class NotificationsManager;
class ProcessInfoResolver;

class ManagerImpl : public ManagerInternal,
                    public ManagerOmtq,
                    public NotifyProcessInfo,
                    public std::enable_shared_from_this<ManagerImpl> {
public:
    // The base address of the local debugging proxy that the runtime settings may route the service
    // session through, when the host allows it.
    static constexpr char kDebuggingProxyBaseAddress[] = "http://127.0.0.1";

    ManagerImpl();
    ~ManagerImpl() override;

    // --- Both halves --------------------------------------------------------------------------------

    const ManagerInternal* internal() const override { return this; }
    ManagerInternal* internal() override { return this; }
    const ManagerImpl* internal(eCheckForMainTQ) const override { return this; }
    ManagerImpl* internal(eCheckForMainTQ) override { return this; }
    std::shared_ptr<const ManagerInternal> sharedInternal() const override { return weak_from_this().lock(); }
    std::shared_ptr<ManagerInternal> sharedInternal() override { return weak_from_this().lock(); }
    std::shared_ptr<const ManagerOmtq> sharedOmtq() const override { return weak_from_this().lock(); }
    std::shared_ptr<ManagerOmtq> sharedOmtq() override { return weak_from_this().lock(); }
    const ManagerOmtq* omtq(int) const override { return this; }
    ManagerOmtq* omtq(int) override { return this; }
    using ManagerInternal::omtq;
    // The reference stays good on the main queue: `initialize` replaces the shared data only from there.
    const SharedData& sharedData() const override { return *currentSharedData(); }
    SharedData& sharedData() override { return *currentSharedData(); }
    std::shared_ptr<const SharedData> sharedDataPointer() const override { return currentSharedData(); }
    std::shared_ptr<SharedData> sharedDataPointer() override { return currentSharedData(); }
    AccessorAPIHolder* accessorAPI() override;

    // --- NotificationsClientOmtq ----------------------------------------------------------------------

    void notifyLibraryModified_(const std::string& libraryId, int64_t modified) override;
    void notifyLibraryAdded_(const std::string& libraryId) override;
    void notifyLibraryRemoved_(const std::string& libraryId) override;
    void notifySyncInitiated_() override;
    void notifySyncCompleted_(std::shared_ptr<OrvexMox::Error> error,
                              NotificationsClientOmtq::LibraryErrors libraryErrors) override;
    // Both return false, sending nothing, once the manager is shut.
    bool fetchLibrariesChanges_(const std::string& body, ReplyCompletion completion) override;
    bool fetchSyncChanges_(const std::string& body, ReplyCompletion completion) override;

    // --- The back end ---------------------------------------------------------------------------------

    void reportElementUsage(std::shared_ptr<const LibraryInternal> library,
                            std::shared_ptr<const ElementInternal> element,
                            std::shared_ptr<const RepresentationInternal> representation,
                            std::string optName) override;
    std::shared_ptr<OrvexMox::Error>
    bgTqInitializeAccessorAPI(std::string folder, orvexLumoLib::Manager::ApplicationExtensions extensions,
                              orvexLumoLib::Manager::ElementsChangedCallback onElementsChanged,
                              orvexLumoLib::Manager::EditElementCallback onEditElement) override;
    void addLibraryToBackEnd(std::string name, std::string toolkitId,
                             LibraryInfoCompletion completion) override;
    void followLibraryAtBackEnd(std::string libraryId, std::string externalUrl,
                                BoolCompletion completion) override;
    void removeLibraryFromBackEnd(std::shared_ptr<LibraryInternal> library,
                                  BoolCompletion completion) override;
    void fetchLibrariesFromBackEnd(LibraryInfosCompletion completion) override;
    void fetchLibraryFromBackEnd(std::string libraryId, LibraryInfoCompletion completion) override;
    void initializeBackEnd(BoolCompletion completion) override;
    std::shared_ptr<OrvexMox::Error> shutdownBackEnd() override;
    std::shared_ptr<OrvexMox::Error> syncWithBackEnd() override;
    void onOptionChanged() override;

    // --- NotifyProcessInfo ---------------------------------------------------------------------------

    void processInfoResolved(orvexLumoLib::ValueOrError<ProcessInfo> result) override;
    void onProcessInfoResolved_(orvexLumoLib::ValueOrError<ProcessInfo> result) override;
    void resolverInitialized(std::shared_ptr<OrvexMox::Error> error) override;
    void onResolverInitialized_(std::shared_ptr<OrvexMox::Error> error) override;

    // --- What the state machine calls (main queue, except requestProcessLaunch) ------------------------

    bool isShut() const;
    void startProcessInfoResolver();
    // Called once the machine is connecting, so that an answer the resolver gives at once finds it so;
    // without a resolver the machine is answered with code 20 at once.
    void requestProcessInfo();
    void releaseProcessInfoResolver();
    void adoptSession(const BackEndSessionInfo& info);
    void endSession();
    void startNotifications();
    void stopNotifications();
    // Any thread: has the library process launched again when a notification fetch failed because the
    // connection broke (a data-library error other than the time-out, over an HTTP error).
    void requestProcessLaunch(const std::shared_ptr<OrvexMox::Error>& error);
    // A request that waited for the connection, dispatched again through its entry operation.
    void reissue(processBackend::events::AddLibrary&& event);
    void reissue(processBackend::events::FetchLibraries&& event);
    void reissue(processBackend::events::FetchLibrary&& event);
    void reissue(processBackend::events::FollowLibrary&& event);
    void reissue(processBackend::events::RemoveLibrary&& event);
    void reissue(processBackend::events::ReportElementUsage&& event);

    // The session for a process-info answer: the answer's error; error 20 for an address or token that
    // is empty or holds control characters, or when no session could be made.
    static orvexLumoLib::ValueOrError<BackEndSessionInfo>
    createHTTPSession(const orvexLumoLib::ValueOrError<ProcessInfo>& processInfo, const std::string& name,
                      const std::string& agent, bool useDebugProxy);
    // A session from the object factory with the service's default headers; empty when none was made.
    static std::shared_ptr<OrvexMox::HTTPSession> makeSession(const std::string& baseAddress,
                                                              const std::string& name,
                                                              const std::string& agent,
                                                              const ProcessInfo& processInfo);
    // The manager when it is still there and usable, else empty. Any thread.
    static std::shared_ptr<ManagerImpl> lockUsableSelf(const std::weak_ptr<ManagerImpl>& manager);

    // Main queue: where the back end stands.
    processBackend::eBackEndState backEndStateIndex() const { return processBackend::stateOf(backEndState); }

private:
    template <class Event>
    processBackend::ErrorPointer dispatchToBackEnd(Event& event) {
        return processBackend::dispatch(backEndState, event);
    }
    // The notifications learn the versions the list brought, so that its first reply reports only
    // what changed since.
    void librariesMerged_() override;
    // A long poll, sent unless the manager is shut; whether it was.
    template <class Event>
    bool fetchChanges(const std::string& body, ReplyCompletion completion);
    void setUpAccessorAPI_() override;

    processBackend::BackEndState<ManagerImpl> backEndState;
    std::shared_ptr<ProcessInfoResolver> processInfoResolver;
    std::shared_ptr<NotificationsManager> notificationsManager;
    std::unique_ptr<AccessorAPIImpl> accessorAPIImpl;
};

} // namespace _orvexLumoLib
