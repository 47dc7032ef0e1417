#pragma once

// The manager is the root of the SDK's tree and its entry point: one per process. The host initialises
// it with its name, version, settings and three task queues, asks it for libraries and elements,
// registers change listeners, and finally shuts it down.
//
// Operations may be called on any thread. Asynchronous ones answer through a future and an optional
// callback on the callback queue, and deliver every failure that way; the synchronous ones run on the
// main queue while the caller waits.

#include <OrvexMox/Error.h>
#include <functional>
#include <memory>
#include <orvexLumoLib/AsyncResult.h>
#include <orvexLumoLib/ElementAction.h>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace OrvexMox {
class TaskQueue;
}

namespace _orvexLumoLib {
class AccessorAPIImpl;
}

namespace orvexLumoLib {

class ChangeListener;
class ConfigurationSettings;
class Element;
class Library;

class Manager {
public:
    /// Keeps the libraries for which it answers true; an empty filter keeps all.
    using LibraryFilter = std::function<bool(const std::shared_ptr<const Library>&)>;
    using Libraries = std::vector<std::shared_ptr<Library>>;
    /// Per library id, the errors of a library the manager does not hold.
    using LibraryErrors = std::vector<std::pair<std::string, std::vector<std::shared_ptr<OrvexMox::Error>>>>;
    /// Per element type, the file extensions this application opens.
    using ApplicationExtensions = std::unordered_map<std::string, std::vector<std::string>>;
    /// The references of the elements that changed, and whether the change was made on this machine.
    using ElementsChangedCallback = std::function<void(std::vector<std::string>, bool)>;
    using EditElementCallback = std::function<void(eElementAction, std::string)>;
    /// The manager's sole owner of its accessor interface.
    using AccessorAPIHolder = std::unique_ptr<_orvexLumoLib::AccessorAPIImpl>;

    /// The process-wide manager, made on first use.
    static std::shared_ptr<Manager> sharedInstance();

    /// Throws code 15 when the manager is initialised already; every other failure reaches the future
    /// and the callback. The three queues must be distinct.
    virtual ResultFuture<bool> initialize(const char* appName, const char* appVersion,
                                          std::shared_ptr<ConfigurationSettings> settings,
                                          std::shared_ptr<OrvexMox::TaskQueue> mainQueue,
                                          std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue,
                                          std::shared_ptr<OrvexMox::TaskQueue> callbackQueue, bool option,
                                          ResultCallback<bool> callback = {}) = 0;
    /// Empty on success.
    virtual std::shared_ptr<OrvexMox::Error> shutdown() = 0;
    virtual bool option() const = 0;
    /// Throws code 16 or 14 when the manager is not usable.
    virtual void setOption(bool value) = 0;

    virtual ResultFuture<Libraries> libraries(LibraryFilter filter,
                                              ResultCallback<Libraries> callback = {}) = 0;
    virtual ResultFuture<std::shared_ptr<Library>>
    library(const char* id, ResultCallback<std::shared_ptr<Library>> callback = {}) = 0;
    virtual ResultFuture<std::shared_ptr<Library>>
    defaultLibrary(ResultCallback<std::shared_ptr<Library>> callback = {}) = 0;
    virtual ResultFuture<std::shared_ptr<Library>>
    getToolkitLibrary(const char* toolkitId, ResultCallback<std::shared_ptr<Library>> callback = {}) = 0;
    virtual ResultFuture<std::shared_ptr<Library>>
    addLibrary(const char* name, ResultCallback<std::shared_ptr<Library>> callback = {}) = 0;
    /// Follows a public library by its id and its https address.
    virtual ResultFuture<bool> followLibrary(const char* libraryId, const char* externalUrl,
                                             ResultCallback<bool> callback = {}) = 0;
    /// Deletes a library of the user's own, or unfollows a public one.
    virtual ResultFuture<bool> removeLibrary(const std::shared_ptr<Library>& library,
                                             ResultCallback<bool> callback = {}) = 0;
    /// Leaves a library that someone shares with the user.
    virtual ResultFuture<bool> leaveSharedLibrary(const std::shared_ptr<Library>& library,
                                                  ResultCallback<bool> callback = {}) = 0;
    /// The element that a "cloud-asset://" reference names.
    virtual ResultFuture<std::shared_ptr<Element>>
    element(const char* reference, ResultCallback<std::shared_ptr<Element>> callback = {}) = 0;

    /// Both answer code 2 for a null listener, 8 for one registered already, 7 for one not registered.
    virtual std::shared_ptr<OrvexMox::Error>
    registerChangeListener(std::shared_ptr<ChangeListener> listener) = 0;
    virtual std::shared_ptr<OrvexMox::Error>
    unregisterChangeListener(std::shared_ptr<ChangeListener> listener) = 0;
    /// Code 35 while the service reports a sync in progress.
    virtual std::shared_ptr<OrvexMox::Error> sync() = 0;
    virtual bool isInitialized() const = 0;
    virtual bool isSyncInProgress() const = 0;
    /// What the last completed sync reported.
    virtual std::shared_ptr<OrvexMox::Error> lastSyncError() const = 0;
    virtual Libraries librariesWithSyncErrors() const = 0;
    virtual LibraryErrors lastSyncLibraryErrors() const = 0;

    /// Starts the interface through which the library service and other applications reach this one.
    virtual ResultFuture<bool> initializeAccessorAPI(std::string folder,
                                                     ApplicationExtensions applicationExtensions,
                                                     ElementsChangedCallback onElementsChanged,
                                                     EditElementCallback onEditElement,
                                                     ResultCallback<bool> callback = {}) = 0;
    virtual AccessorAPIHolder* accessorAPI() = 0;

    virtual ~Manager();

    /// Empty when no shared pointer owns the manager.
    virtual std::shared_ptr<const Manager> sharedSelf() const = 0;
    virtual std::shared_ptr<Manager> sharedSelf() = 0;
};

} // namespace orvexLumoLib
