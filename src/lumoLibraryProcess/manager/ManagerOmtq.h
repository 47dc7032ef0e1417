#pragma once

// The manager's main-queue half: the manager's state, touched only on the main queue, and the
// back-end operations that the concrete manager implements as requests to the library service.

#include "notifications/NotificationsClient.h"
#include "queues/MainQueueExecution.h"
#include "records/BackEndLibraryInfo.h"

#include <OrvexMox/Error.h>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

    // Throws error 16 once the shared data is shut, else 14 while the manager is not initialised.
    void checkUsable() const;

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
    // Background queue; the error, empty on success.
    virtual std::shared_ptr<OrvexMox::Error>
    bgTqInitializeAccessorAPI(std::string folder, orvexLumoLib::Manager::ApplicationExtensions extensions,
                              orvexLumoLib::Manager::ElementsChangedCallback onElementsChanged,
                              orvexLumoLib::Manager::EditElementCallback onEditElement) = 0;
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

    // --- State, in this order ---------------------------------------------------------------------------

    // The back end's initialisation completed successfully.
    bool initialized = false;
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
    std::vector<std::shared_ptr<orvexLumoLib::Library>> librariesWithSyncErrors;
    orvexLumoLib::Manager::LibraryErrors lastSyncLibraryErrors;
    std::shared_ptr<OrvexMox::Error> lastSyncError;
};

} // namespace _orvexLumoLib
