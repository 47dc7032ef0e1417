#pragma once

// The manager's public half: each operation checks its arguments on the calling thread and runs its
// work on the main queue, as a member of the main-queue half `ManagerOmtq`. It also takes the
// notifications manager's reports.

#include "notifications/NotificationsClient.h"

#include <memory>
#include <mutex>
#include <orvexLumoLib/Manager.h>

namespace _orvexLumoLib {

class LibraryInternal;
class ManagerOmtq;
class SharedData;

class ManagerInternal : public orvexLumoLib::Manager, public NotificationsClient {
public:
    // A manager with the default shared data: one serial queue serves all three roles until
    // `initialize` brings the host's queues.
    ManagerInternal();
    ~ManagerInternal() override;

    // The process-wide manager, the same object as `Manager::sharedInstance`.
    static std::shared_ptr<ManagerInternal> sharedInstance();
    // A new manager whose last owner shuts it down, when it is still initialised, before freeing it.
    static std::shared_ptr<ManagerInternal> create();

    // --- orvexLumoLib::Manager ------------------------------------------------------------------------

    orvexLumoLib::ResultFuture<bool> initialize(const char* appName, const char* appVersion,
                                                std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings,
                                                std::shared_ptr<OrvexMox::TaskQueue> mainQueue,
                                                std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue,
                                                std::shared_ptr<OrvexMox::TaskQueue> callbackQueue,
                                                bool option,
                                                orvexLumoLib::ResultCallback<bool> callback) override;
    std::shared_ptr<OrvexMox::Error> shutdown() override;
    bool option() const override;
    void setOption(bool value) override;
    orvexLumoLib::ResultFuture<Libraries>
    libraries(LibraryFilter filter, orvexLumoLib::ResultCallback<Libraries> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
    library(const char* id,
            orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
    defaultLibrary(orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
    getToolkitLibrary(const char* toolkitId,
                      orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
    addLibrary(const char* name,
               orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) override;
    orvexLumoLib::ResultFuture<bool> followLibrary(const char* libraryId, const char* externalUrl,
                                                   orvexLumoLib::ResultCallback<bool> callback) override;
    orvexLumoLib::ResultFuture<bool> removeLibrary(const std::shared_ptr<orvexLumoLib::Library>& library,
                                                   orvexLumoLib::ResultCallback<bool> callback) override;
    orvexLumoLib::ResultFuture<bool> leaveSharedLibrary(const std::shared_ptr<orvexLumoLib::Library>& library,
                                                        orvexLumoLib::ResultCallback<bool> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
    element(const char* reference,
            orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) override;
    std::shared_ptr<OrvexMox::Error>
    registerChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener> listener) override;
    std::shared_ptr<OrvexMox::Error>
    unregisterChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener> listener) override;
    std::shared_ptr<OrvexMox::Error> sync() override;
    bool isInitialized() const override;
    bool isSyncInProgress() const override;
    std::shared_ptr<OrvexMox::Error> lastSyncError() const override;
    Libraries librariesWithSyncErrors() const override;
    LibraryErrors lastSyncLibraryErrors() const override;
    orvexLumoLib::ResultFuture<bool>
    initializeAccessorAPI(std::string folder, ApplicationExtensions applicationExtensions,
                          ElementsChangedCallback onElementsChanged, EditElementCallback onEditElement,
                          orvexLumoLib::ResultCallback<bool> callback) override;
    std::shared_ptr<const orvexLumoLib::Manager> sharedSelf() const override;
    std::shared_ptr<orvexLumoLib::Manager> sharedSelf() override;

    // --- NotificationsClient --------------------------------------------------------------------------

    void notifyLibraryModified(const std::string& libraryId, int64_t modified) override;
    void notifyLibraryAdded(const std::string& libraryId) override;
    void notifyLibraryRemoved(const std::string& libraryId) override;
    NotificationsClientOmtq* omtq() override;

    // --- The object itself; the shared forms are empty while no shared pointer owns it ---------------

    virtual const ManagerInternal* internal() const = 0;
    virtual ManagerInternal* internal() = 0;
    virtual std::shared_ptr<const ManagerInternal> sharedInternal() const = 0;
    virtual std::shared_ptr<ManagerInternal> sharedInternal() = 0;
    // Share ownership with the manager.
    virtual std::shared_ptr<const ManagerOmtq> sharedOmtq() const = 0;
    virtual std::shared_ptr<ManagerOmtq> sharedOmtq() = 0;
    // The main-queue half; the main-queue templates pass 0.
    virtual const ManagerOmtq* omtq(int) const = 0;
    virtual ManagerOmtq* omtq(int) = 0;

protected:
    // Removes or leaves the library after `checkKind`, a check of the library's kind.
    orvexLumoLib::ResultFuture<bool> removeOrLeave(const std::shared_ptr<orvexLumoLib::Library>& library,
                                                   orvexLumoLib::ResultCallback<bool> callback,
                                                   void (LibraryInternal::*checkKind)() const);
    // Runs a change of the listener set on the main queue, after the usability check; its error.
    std::shared_ptr<OrvexMox::Error>
    changeListeners(void (ManagerOmtq::*change)(std::shared_ptr<orvexLumoLib::ChangeListener>),
                    std::shared_ptr<orvexLumoLib::ChangeListener> listener);

public:
    // The manager's current shared data: a default one until `initialize`, a new one for each
    // `initialize`. Objects made earlier keep the one they were made with. Any thread may ask, also while
    // `initialize` replaces it.
    std::shared_ptr<SharedData> currentSharedData() const;

private:
    // On the current main queue: refused with code 15 while an initialisation runs or has succeeded,
    // otherwise `data` becomes the current shared data. Main-queue work of the old one has run by then.
    void replaceSharedDataUnlessStarted(const std::shared_ptr<SharedData>& current,
                                        std::shared_ptr<SharedData> data);

    mutable std::mutex sharedDataMutex;
    std::shared_ptr<SharedData> currentData;
    // Held by the one `initialize` that runs; another that comes meanwhile is refused, not queued.
    std::mutex startMutex;
};

} // namespace _orvexLumoLib
