// The manager operations whose work is still to be built. Each answers at once: an asynchronous
// operation with error 1 "API is not yet implemented" through its future and callback, a synchronous
// one by returning or throwing that error, a query with its initial state, a back-end operation
// through its completion. Remove an operation from here when it is built.

#include "manager/ManagerImpl.h"
#include "manager/NotYetBuilt.h"
#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"

#include <memory>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

// The object is owned by a shared_ptr<ManagerImpl> from the start and only then converted to the
// base pointer. That ownership is what lets weak_from_this() in ManagerImpl yield a pointer that
// can be locked; an instance on the stack would give an empty one.
std::shared_ptr<ManagerInternal> ManagerInternal::create() {
    return std::shared_ptr<ManagerImpl>(new ManagerImpl());
}

// --- orvexLumoLib::Manager ----------------------------------------------------------------------------

ResultFuture<bool>
ManagerInternal::initialize(const char*, const char*, std::shared_ptr<orvexLumoLib::ConfigurationSettings>,
                            std::shared_ptr<OrvexMox::TaskQueue>, std::shared_ptr<OrvexMox::TaskQueue>,
                            std::shared_ptr<OrvexMox::TaskQueue>, bool, ResultCallback<bool> callback) {
    // The other parameters are unnamed and so never looked at: a null name, null settings or null
    // queues bring the same error 1 as good ones. The callback is moved on, since it is not needed
    // here again.
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The failure is returned, not thrown, and nothing is torn down: unlike ManagerOmtq::shutdown_,
// this leaves the shared data as it was.
std::shared_ptr<OrvexMox::Error> ManagerInternal::shutdown() {
    return notImplementedError();
}

// Agrees with setOption, which throws whatever it is given: no caller can have set true and then
// read false here.
bool ManagerInternal::option() const {
    return false;
}

void ManagerInternal::setOption(bool) {
    // A void result has no room for an error, so it is thrown as a shared error pointer. A handler
    // for std::exception does not catch it.
    throw notImplementedError();
}

ResultFuture<ManagerInternal::Libraries> ManagerInternal::libraries(LibraryFilter,
                                                                    ResultCallback<Libraries> callback) {
    // The filter is ignored. An error rather than an empty list lets the caller tell a refused
    // query from a user without libraries.
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
ManagerInternal::library(const char*, ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
ManagerInternal::defaultLibrary(ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
ManagerInternal::getToolkitLibrary(const char*,
                                   ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) {
    // No toolkit library is looked for or created, so repeated calls leave nothing behind.
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Library>>
ManagerInternal::addLibrary(const char*, ResultCallback<std::shared_ptr<orvexLumoLib::Library>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<bool> ManagerInternal::followLibrary(const char*, const char*, ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<bool> ManagerInternal::removeLibrary(const std::shared_ptr<orvexLumoLib::Library>&,
                                                  ResultCallback<bool> callback) {
    // The library is neither tested for null nor touched: it is not marked as deleted or as
    // waiting for removal, and the caller can go on using it.
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<bool> ManagerInternal::leaveSharedLibrary(const std::shared_ptr<orvexLumoLib::Library>&,
                                                       ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
ManagerInternal::element(const char*, ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

std::shared_ptr<OrvexMox::Error>
ManagerInternal::registerChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener>) {
    // The listener is not kept: the parameter's reference is dropped on return, so the caller's
    // own pointer alone decides how long it lives. A non-null result means that it will hear
    // nothing.
    return notImplementedError();
}

std::shared_ptr<OrvexMox::Error>
ManagerInternal::unregisterChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener>) {
    return notImplementedError();
}

std::shared_ptr<OrvexMox::Error> ManagerInternal::sync() {
    // Returned as a pointer here, whereas ManagerOmtq::sync_ throws its error; code that moves
    // between the two layers has to convert.
    return notImplementedError();
}

bool ManagerInternal::isInitialized() const {
    // False fits initialize above, which cannot succeed, so code that tests this first does not go
    // on to use the manager.
    return false;
}

bool ManagerInternal::isSyncInProgress() const {
    return false;
}

std::shared_ptr<OrvexMox::Error> ManagerInternal::lastSyncError() const {
    // Null stands for "no sync has failed". Returning error 1 here would look like the outcome of
    // a sync that never ran.
    return nullptr;
}

ManagerInternal::Libraries ManagerInternal::librariesWithSyncErrors() const {
    return {};
}

ManagerInternal::LibraryErrors ManagerInternal::lastSyncLibraryErrors() const {
    return {};
}

ResultFuture<bool> ManagerInternal::initializeAccessorAPI(std::string, ApplicationExtensions,
                                                          ElementsChangedCallback, EditElementCallback,
                                                          ResultCallback<bool> callback) {
    // The folder, the extensions and both accessor callbacks are dropped on return; only the
    // result callback is passed on.
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// --- ManagerImpl --------------------------------------------------------------------------------------

// No accessor interface exists yet.
ManagerImpl::AccessorAPIHolder* ManagerImpl::accessorAPI() {
    // Callers have to test for null before using the result.
    return nullptr;
}

void ManagerImpl::notifyLibraryModified_(const std::string&, int64_t) {}
void ManagerImpl::notifyLibraryAdded_(const std::string&) {}
void ManagerImpl::notifyLibraryRemoved_(const std::string&) {}
void ManagerImpl::notifySyncInitiated_() {}
void ManagerImpl::notifySyncCompleted_(std::shared_ptr<OrvexMox::Error>,
                                       NotificationsClientOmtq::LibraryErrors) {}

void ManagerImpl::reportElementUsage(std::shared_ptr<const LibraryInternal>,
                                     std::shared_ptr<const ElementInternal>,
                                     std::shared_ptr<const RepresentationInternal>, std::string) {
    // Thrown because the interface reports failures before sending that way; no report leaves the
    // process.
    throw notImplementedError();
}

std::shared_ptr<OrvexMox::Error>
ManagerImpl::bgTqInitializeAccessorAPI(std::string, orvexLumoLib::Manager::ApplicationExtensions,
                                       orvexLumoLib::Manager::ElementsChangedCallback,
                                       orvexLumoLib::Manager::EditElementCallback) {
    // An empty pointer would mean success to the caller, so the error has to be non-null.
    return notImplementedError();
}

// The completion is the only way the failure gets out: nothing is returned or thrown here. No
// queue is passed along with it, so a caller that needs the main queue must go there itself, as
// backEndInitialized does.
void ManagerImpl::addLibraryToBackEnd(std::string, std::string, LibraryInfoCompletion completion) {
    completeNotImplemented(completion);
}

void ManagerImpl::followLibraryAtBackEnd(std::string, std::string, BoolCompletion completion) {
    completeNotImplemented(completion);
}

void ManagerImpl::removeLibraryFromBackEnd(std::shared_ptr<LibraryInternal>, BoolCompletion completion) {
    completeNotImplemented(completion);
}

void ManagerImpl::fetchLibrariesFromBackEnd(LibraryInfosCompletion completion) {
    // An error, not a valid empty list, which would read as the service holding no libraries at
    // all.
    completeNotImplemented(completion);
}

void ManagerImpl::fetchLibraryFromBackEnd(std::string, LibraryInfoCompletion completion) {
    // In ManagerNotifications.cpp an invalid answer to a change ends in _recordNotRead, and one to
    // an addition enters nothing into the map.
    completeNotImplemented(completion);
}

void ManagerImpl::initializeBackEnd(BoolCompletion completion) {
    // Traced through ManagerOmtq: the invalid result makes backEndInitialized call
    // finishInitialize_(false), which clears `initializing` and leaves `initialized` false; the
    // completion then gets error 1, and a later initialize_ is not refused with code 15.
    completeNotImplemented(completion);
}

std::shared_ptr<OrvexMox::Error> ManagerImpl::shutdownBackEnd() {
    // ManagerOmtq::shutdown_ throws this error only after it has shut the shared data, so an error
    // from here is reported but does not stop a shutdown.
    return notImplementedError();
}

} // namespace _orvexLumoLib
