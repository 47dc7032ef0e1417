// What the service's notifications do to the manager: libraries added, changed or removed elsewhere
// brought into the map, and the sync state kept and told to the listeners.

#include "library/LibraryInternal.h"
#include "manager/ChangeListenerDelivery.h"
#include "manager/LibraryList.h"
#include "manager/ManagerImpl.h"
#include "manager/SharedData.h"
#include "notifications/NotificationsManager.h"
#include "queues/MainQueueCheck.h"
#include "queues/MainQueueExecution.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace _orvexLumoLib {

namespace {

using orvexLumoLib::ValueOrError;
using LibraryInfoResult = ValueOrError<BackEndLibraryInfo>;

// What one sync's listeners hear, taken when it completed.
struct SyncCompletion {
    std::shared_ptr<OrvexMox::Error> error;
    std::vector<std::shared_ptr<orvexLumoLib::Library>> libraries;
    // The errors of each of `libraries`, under its id.
    std::vector<std::pair<std::string, orvexLumoLib::Library::Errors>> libraryErrors;
    orvexLumoLib::Manager::LibraryErrors unknownLibraryErrors;
};

} // namespace

void ManagerImpl::notifyLibraryModified_(const std::string& libraryId, int64_t) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const auto known = libraryMap.find(libraryId);
    if (known == libraryMap.end()) {
        return;
    }
    const std::shared_ptr<LibraryInternal> library = known->second;
    // A change whose record does not reach the tree is no longer taken as known, so that the next
    // reply reports it again; the notifications manager is the one of the connection at that time.
    library->_whenRecordNotRead([manager = weak_from_this()](const LibraryInternal& unread) {
        const std::shared_ptr<ManagerImpl> self = manager.lock();
        if (self && self->notificationsManager) {
            self->notificationsManager->libraryNotRead_(unread);
        }
    });
    if (library->_willHandleSelfModification()) {
        return;
    }
    // Read through the manager, outside the library's own request queue: a removal the library takes
    // while the record is on its way must not be undone by it.
    const auto askedAt = LibraryInternal::AskedAt::clock::now();
    fetchLibraryFromBackEnd(
        libraryId, [library, readOnly = readOnlyToolkits(), askedAt](LibraryInfoResult record) {
            // Applied on the main queue, without holding the answer's thread; refused once shut.
            library->sharedData->mainQueue.enqueue([library, readOnly, askedAt, record = std::move(record)] {
                if (!record.isValid()) {
                    library->_recordNotRead();
                    return;
                }
                try {
                    library->_updateWithBackEndInfo(record.value(), readOnly, false,
                                                    LibraryInternal::RecordSource::Elsewhere, askedAt);
                    library->etag = record.value().etag();
                } catch (...) {
                    library->_recordNotRead();
                }
            });
        });
}

void ManagerImpl::notifyLibraryAdded_(const std::string& libraryId) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    if (const auto known = libraryMap.find(libraryId); known != libraryMap.end()) {
        // Known already (this process made or followed it, or heard of it before): a change at most,
        // and none when the reply named the version the tree holds, as it does of each library of the
        // first list when the first reply came before the list.
        if (!(notificationsManager && known->second &&
              notificationsManager->reportedAsHeld_(*known->second))) {
            notifyLibraryModified_(libraryId, std::numeric_limits<int64_t>::max());
        }
        return;
    }
    if (librariesFetchInProgress && !librariesLoaded) {
        // The list on its way may well hold the library: heard again once it is merged, it is a change
        // of a known library then, not news for the listeners.
        libraries_([manager = sharedInternal(), libraryId](const ValueOrError<InternalLibraries>&) {
            if (manager) {
                manager->notifyLibraryAdded(libraryId);
            }
        });
        return;
    }
    fetchLibraryFromBackEnd(
        libraryId, [manager = sharedInternal(), readOnly = readOnlyToolkits()](LibraryInfoResult record) {
            if (!record.isValid() || !manager) {
                return;
            }
            // Entered on the main queue, without holding the answer's thread; refused once shut.
            manager->currentSharedData()->mainQueue.enqueue([manager, readOnly, info = record.value()] {
                try {
                    constexpr auto enter =
                        static_cast<void (ManagerOmtq::*)(std::shared_ptr<LibraryInternal>, bool)>(
                            &ManagerImpl::addLibrary_);
                    executeOmtqVoidMemberFunctionWithParams<1>(
                        manager->currentSharedData(), manager.get(), enter,
                        libraryFromRecord(manager->currentSharedData(), info, readOnly), true);
                } catch (...) {
                }
            });
        });
}

void ManagerImpl::notifyLibraryRemoved_(const std::string& libraryId) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const auto known = libraryMap.find(libraryId);
    if (known == libraryMap.end()) {
        return;
    }
    const std::shared_ptr<LibraryInternal> library = known->second;
    library->removalPending.exchange(false);
    try {
        removeLibrary_(library, true, true);
    } catch (...) {
    }
}

void ManagerImpl::notifySyncInitiated_() {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    syncInProgress = true;
    ManagerOmtq::lastSyncError = nullptr;
    ManagerOmtq::librariesWithSyncErrors.clear();
    ManagerOmtq::lastSyncLibraryErrors.clear();
    for (const auto& [id, library] : libraryMap) {
        library->librarySyncErrors.clear();
    }
    postToAllListeners(sharedData(), [](orvexLumoLib::ChangeListener& listener) {
        listener.syncStarted();
        listener.syncInitiated();
    });
}

void ManagerImpl::notifySyncCompleted_(std::shared_ptr<OrvexMox::Error> error,
                                       NotificationsClientOmtq::LibraryErrors libraryErrors) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    syncInProgress = false;
    ManagerOmtq::lastSyncError = std::move(error);
    // Each completion stands for itself: nothing of an earlier one is carried over.
    ManagerOmtq::librariesWithSyncErrors.clear();
    ManagerOmtq::lastSyncLibraryErrors.clear();
    for (const auto& [id, library] : libraryMap) {
        library->librarySyncErrors.clear();
    }
    SyncCompletion told;
    for (auto& [libraryId, errors] : libraryErrors) {
        const auto known = libraryMap.find(libraryId);
        if (known == libraryMap.end()) {
            ManagerOmtq::lastSyncLibraryErrors.emplace_back(libraryId, std::move(errors));
            continue;
        }
        known->second->librarySyncErrors = std::move(errors);
        ManagerOmtq::librariesWithSyncErrors.push_back(known->second);
        told.libraryErrors.emplace_back(known->second->_publicId(), known->second->librarySyncErrors);
    }
    told.error = ManagerOmtq::lastSyncError;
    told.libraries = ManagerOmtq::librariesWithSyncErrors;
    told.unknownLibraryErrors = ManagerOmtq::lastSyncLibraryErrors;
    postToAllListeners(sharedData(), [told = std::move(told)](orvexLumoLib::ChangeListener& listener) {
        listener.syncCompleted(told.error, told.libraries, told.unknownLibraryErrors);
        if (told.error) {
            listener.syncError("", told.error);
        }
        for (const auto& [libraryId, errors] : told.libraryErrors) {
            for (const auto& libraryError : errors) {
                listener.syncError(libraryId.c_str(), libraryError);
            }
        }
        for (const auto& [libraryId, errors] : told.unknownLibraryErrors) {
            for (const auto& libraryError : errors) {
                listener.syncError(libraryId.c_str(), libraryError);
            }
        }
        listener.syncFinished();
    });
}

void ManagerOmtq::notifySyncProgress_(const std::string& libraryId, uint64_t progress) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    postToEachListener(sharedData(), [libraryId, progress](orvexLumoLib::ChangeListener& listener) {
        listener.syncProgress(libraryId.c_str(), progress);
    });
}

} // namespace _orvexLumoLib
