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

// --- orvexLumoLib::Manager ----------------------------------------------------------------------------

ResultFuture<ManagerInternal::Libraries> ManagerInternal::libraries(LibraryFilter,
                                                                    ResultCallback<Libraries> callback) {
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

// --- ManagerImpl --------------------------------------------------------------------------------------

void ManagerImpl::notifyLibraryModified_(const std::string&, int64_t) {}
void ManagerImpl::notifyLibraryAdded_(const std::string&) {}
void ManagerImpl::notifyLibraryRemoved_(const std::string&) {}
void ManagerImpl::notifySyncInitiated_() {}
void ManagerImpl::notifySyncCompleted_(std::shared_ptr<OrvexMox::Error>,
                                       NotificationsClientOmtq::LibraryErrors) {}

} // namespace _orvexLumoLib
