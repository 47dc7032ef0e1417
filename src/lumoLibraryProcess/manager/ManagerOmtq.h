#pragma once

// The manager's main-queue half: the manager's state, touched only on the main queue, and the
// back-end operations that the concrete manager implements as requests to the library service.

#include "notifications/NotificationsClient.h"
#include "queues/MainQueueExecution.h"
#include "records/BackEndLibraryInfo.h"

#include <OrvexMox/Error.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <orvexLumoLib/ChangeListener.h>
#include <orvexLumoLib/Library.h>
#include <orvexLumoLib/Manager.h>
#include <orvexLumoLib/ValueOrError.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class ElementInternal;
class LibraryInternal;
class ManagerImpl;
class ManagerInternal;
class RepresentationInternal;
class SharedData;

class ManagerOmtq : public NotificationsClientOmtq {
public:
    using LibraryMap = std::map<std::string, std::shared_ptr<LibraryInternal>>;
    using InternalLibraries = std::vector<std::shared_ptr<LibraryInternal>>;
    using LibrariesCompletion = std::function<void(const orvexLumoLib::ValueOrError<InternalLibraries>&)>;
    using LibraryCompletion =
        std::function<void(const orvexLumoLib::ValueOrError<std::shared_ptr<LibraryInternal>>&)>;
    using BoolCompletion = std::function<void(const orvexLumoLib::ValueOrError<bool>&)>;
    // What the service answers about one library, or about all of them.
    using LibraryInfoCompletion = std::function<void(orvexLumoLib::ValueOrError<BackEndLibraryInfo>)>;
    using LibraryInfosCompletion =
        std::function<void(orvexLumoLib::ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>)>;

    ManagerOmtq();
    ~ManagerOmtq() override;

    // Throws error 16 once the shared data is shut, else 14 while the manager is not initialised. Any
    // thread.
    void checkUsable() const;

    // --- Lifecycle (main queue); each throws its failure as a shared error pointer -------------------

    // Code 15 while initialising or initialised. Otherwise starts the back end's initialisation and
    // returns; the outcome reaches `completion` on the background queue.
    void initialize_(std::string name, std::string version, bool optionValue, BoolCompletion completion);
    // The back end answered: code 30 when no initialisation was running, 16 once shut down.
    void finishInitialize_(bool value);
    // Code 16 once shut down, 14 when not initialised. Answers what waits, marks every object of the tree
    // deleted at the back end and shut, shuts the back end down and then the shared data.
    void shutdown_();
    bool option_() const { return option; }
    void setOption_(bool value);
    // Code 35 while the service reports a sync.
    void sync_();
    void registerChangeListener_(std::shared_ptr<orvexLumoLib::ChangeListener> listener);
    void unregisterChangeListener_(std::shared_ptr<orvexLumoLib::ChangeListener> listener);
    // --- Library queries (main queue) -------------------------------------------------------------

    // The whole list, in id order, loaded first when it is not yet: one load serves every caller that
    // arrives while it runs. The completion runs on the background queue.
    void libraries_(LibrariesCompletion completion);
    // The loaded library of that id, or null, given to the completion on the background queue.
    void library_(const std::string& id, LibraryCompletion completion);
    // The library of the toolkit, created when there is none; concurrent callers share one creation.
    void getToolkitLibrary_(std::string toolkitId, LibraryCompletion completion);
    // A library of the user's own without a toolkit, created (once for all callers waiting) when there
    // is none.
    void getOrCreateDefaultLibrary_(LibraryCompletion completion);
    // The list asked for at `askedAt`, merged into the map.
    void mergeFetchedLibraries_(std::shared_ptr<std::vector<BackEndLibraryInfo>> records, bool answerWaiting,
                                std::chrono::steady_clock::time_point askedAt = {});
    // Answers every caller waiting for the library list, with `error` or else the list, on the
    // background queue.
    void answerPendingLibraries_(std::shared_ptr<OrvexMox::Error> error);
    void answerPendingDefaultLibrary_(orvexLumoLib::ValueOrError<std::shared_ptr<LibraryInternal>> result);

    // --- Library changes (main queue); completions run on the background queue ---------------------

    // Creates the library at the service and enters it into the map.
    void addLibrary_(std::string name, std::string toolkitId, LibraryCompletion completion);
    // The service adds the followed library; its notification brings it into the map.
    void followLibrary_(std::string libraryId, std::string externalUrl, BoolCompletion completion);
    // Deletes, unfollows or leaves the library at the service.
    void removeLibrary_(std::shared_ptr<LibraryInternal> library, BoolCompletion completion);
    // Whether libraries with a toolkit id are read-only: what the settings say.
    bool readOnlyToolkits() const;

    // --- Sync progress (main queue) -------------------------------------------------------------------

    // Each listener hears syncProgress, one job per listener.
    void notifySyncProgress_(const std::string& libraryId, uint64_t progress);

    // --- The object itself --------------------------------------------------------------------------

    virtual std::shared_ptr<const ManagerInternal> sharedInternal() const = 0;
    virtual std::shared_ptr<ManagerInternal> sharedInternal() = 0;
    virtual const ManagerInternal* internal() const = 0;
    virtual ManagerInternal* internal() = 0;
    virtual const ManagerImpl* internal(eCheckForMainTQ) const = 0;
    virtual ManagerImpl* internal(eCheckForMainTQ) = 0;
    virtual const SharedData& sharedData() const = 0;
    virtual SharedData& sharedData() = 0;
    virtual std::shared_ptr<const SharedData> sharedDataPointer() const = 0;
    virtual std::shared_ptr<SharedData> sharedDataPointer() = 0;

    // --- The back end ---------------------------------------------------------------------------------

    // Sends the usage report and returns without waiting; failures before sending are thrown.
    virtual void reportElementUsage(std::shared_ptr<const LibraryInternal> library,
                                    std::shared_ptr<const ElementInternal> element,
                                    std::shared_ptr<const RepresentationInternal> representation,
                                    std::string optName) = 0;
    // Background queue; the error, empty on success. The forwarder is set up afterwards, on the main
    // queue, by setUpAccessorAPI_.
    virtual std::shared_ptr<OrvexMox::Error>
    bgTqInitializeAccessorAPI(std::string folder, orvexLumoLib::Manager::ApplicationExtensions extensions,
                              orvexLumoLib::Manager::ElementsChangedCallback onElementsChanged,
                              orvexLumoLib::Manager::EditElementCallback onEditElement) = 0;
    // Main queue: installs the forwarder that hands the messages the resolver hears to the accessor
    // interface.
    virtual void setUpAccessorAPI_() = 0;
    virtual void addLibraryToBackEnd(std::string name, std::string toolkitId,
                                     LibraryInfoCompletion completion) = 0;
    virtual void followLibraryAtBackEnd(std::string libraryId, std::string externalUrl,
                                        BoolCompletion completion) = 0;
    virtual void removeLibraryFromBackEnd(std::shared_ptr<LibraryInternal> library,
                                          BoolCompletion completion) = 0;
    virtual void fetchLibrariesFromBackEnd(LibraryInfosCompletion completion) = 0;
    virtual void fetchLibraryFromBackEnd(std::string libraryId, LibraryInfoCompletion completion) = 0;
    // Calls the completion once, with true or the error that stopped the initialisation.
    virtual void initializeBackEnd(BoolCompletion completion) = 0;
    virtual std::shared_ptr<OrvexMox::Error> shutdownBackEnd() = 0;
    virtual std::shared_ptr<OrvexMox::Error> syncWithBackEnd() = 0;
    virtual void onOptionChanged() = 0;

protected:
    // Enters the library into the map: code 9 when the map holds its id. `tellListeners`: each listener
    // hears libraryAdded.
    void addLibrary_(std::shared_ptr<LibraryInternal> library, bool tellListeners);
    // Takes the library out of the map (code 10 when it is not the one there), unless its removal is
    // pending, marking it deleted at the service and, with `markDeleted`, here; `tellListeners`: each
    // listener hears libraryRemoved.
    void removeLibrary_(std::shared_ptr<LibraryInternal> library, bool markDeleted, bool tellListeners);
    // A library the service just created: the one the map already holds under its id (the service's
    // notification of it came first), or else this one, entered into the map.
    std::shared_ptr<LibraryInternal> adoptCreatedLibrary_(std::shared_ptr<LibraryInternal> library);
    // After a fetched list was merged into the map.
    virtual void librariesMerged_() {}
    void answerPendingToolkitLibrary_(std::string toolkitId,
                                      orvexLumoLib::ValueOrError<std::shared_ptr<LibraryInternal>> result);
    // On the main queue, after a search found no library of the toolkit: looks again, and creates it
    // unless a creation for the toolkit is running already.
    void createToolkitLibrary_(std::string toolkitId, LibraryCompletion completion);

public:
    // --- State, in this order ---------------------------------------------------------------------------

    // The back end's initialisation completed successfully. Written on the main queue; atomic, since the
    // usability check also runs on the messaging library's thread.
    std::atomic<bool> initialized{false};
    // Between `initialize_` and the back end's answer.
    bool initializing = false;
    LibraryMap libraryMap;
    bool librariesLoaded = false;
    bool librariesFetchInProgress = false;
    bool option = false;
    // Between the service's sync-initiated and sync-completed notifications.
    bool syncInProgress = false;
    // Waiting for the library list, in arrival order.
    std::vector<LibrariesCompletion> pendingLibrariesCompletions;
    std::string appName;
    std::string appVersion;
    // The HTTP session's user agent: "LUMO LIB KX/<SDK version> (<appName>/<appVersion>)".
    std::string clientId;
    uint32_t defaultLibraryState = 0;
    std::vector<LibraryCompletion> pendingDefaultLibraryCompletions;
    // The locale of the default library's localized name.
    uint32_t localeIndex = 3;
    // Callers waiting for the creation of a toolkit's library, by toolkit id.
    std::map<std::string, std::vector<LibraryCompletion>> pendingToolkitLibraryCompletions;
    std::vector<std::shared_ptr<orvexLumoLib::Library>> librariesWithSyncErrors;
    orvexLumoLib::Manager::LibraryErrors lastSyncLibraryErrors;
    std::shared_ptr<OrvexMox::Error> lastSyncError;
};

} // namespace _orvexLumoLib
