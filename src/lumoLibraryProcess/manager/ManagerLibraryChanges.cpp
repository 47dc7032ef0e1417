// The manager's changes to its set of libraries: creating, following, removing and leaving at the
// service, and entering libraries into the map and taking them out.

#include "library/LibraryInternal.h"
#include "manager/ChangeListenerDelivery.h"
#include "manager/LibraryList.h"
#include "manager/ManagerInternal.h"
#include "manager/ManagerOmtq.h"
#include "manager/SharedData.h"
#include "queues/MainQueueCheck.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <utility>

namespace _orvexLumoLib {

namespace {

using orvexLumoLib::ValueOrError;
using LibraryResult = ValueOrError<std::shared_ptr<LibraryInternal>>;
using BoolResult = ValueOrError<bool>;

} // namespace

// Creates a library at the service and then enters it into the map, in three stages: the request,
// the reply handler and `adopt` on the main queue. The shared data is fetched once at the start,
// so the later stages and the answer stay with the session that made the request.
void ManagerOmtq::addLibrary_(std::string name, std::string toolkitId, LibraryCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const std::shared_ptr<SharedData> data = sharedDataPointer();
    try {
        // `readOnlyToolkits()` is read here, while on the main queue, so the reply handler needn't
        // touch the manager's state. `completion` is copied into the handler, not moved, because
        // the catch block below needs it if sending the request throws.
        addLibraryToBackEnd(
            std::move(name), std::move(toolkitId),
            [manager = sharedInternal(), data, readOnly = readOnlyToolkits(),
             completion](ValueOrError<BackEndLibraryInfo> created) {
                const auto answer = [data, completion](const LibraryResult& result) {
                    enqueueCompletionHandlerOnBGTQ<std::shared_ptr<LibraryInternal>>(data.get(), completion,
                                                                                     result);
                };
                if (!created.isValid()) {
                    answer(LibraryResult(created.error()));
                    return;
                }
                // The captured pointer keeps an owned manager alive until the reply. It is empty
                // here when there was no manager to hold at the time of the request.
                if (!manager) {
                    answer(LibraryResult(predefinedError(kErrorManagerShut)));
                    return;
                }
                // The map is the main queue's: the new library enters it there, and the answer goes on
                // from there. Both go under the session that sent the request: once it is shut, the
                // library enters no later session's map.
                const auto adopt = [manager, data, readOnly, answer](const BackEndLibraryInfo& record) {
                    try {
                        std::shared_ptr<LibraryInternal> library = libraryFromRecord(data, record, readOnly);
                        // The answer carries what `adoptCreatedLibrary_` returns, which may be a
                        // different object from `library` if the id was already in the map.
                        answer(LibraryResult(
                            executeOmtqMemberFunctionWithParams<1, std::shared_ptr<LibraryInternal>>(
                                data, manager.get(), &ManagerOmtq::adoptCreatedLibrary_, library)));
                    } catch (...) {
                        // Building the library or entering it can throw. The error becomes the
                        // answer, so the caller isn't left waiting.
                        answer(LibraryResult(Detail::errorOfCurrentException()));
                    }
                };
                // The second function answers in place of `adopt` when that can't run, so
                // `completion` still hears of the outcome.
                continueOnMainQueue<BackEndLibraryInfo>(data, adopt, [answer](const BackEndLibraryInfo&) {
                    answer(LibraryResult(predefinedError(kErrorNone)));
                })(created.value());
            });
    } catch (...) {
        enqueueCompletionHandlerOnBGTQ<std::shared_ptr<LibraryInternal>>(
            data.get(), completion, LibraryResult(Detail::errorOfCurrentException()));
    }
}

// Returns the library that the map holds for this id. If the id is already there, the existing
// object wins and the new one is dropped, so that one id doesn't end up with two objects.
// Otherwise the new one enters without telling the listeners, and the creator receives it through
// the completion.
std::shared_ptr<LibraryInternal> ManagerOmtq::adoptCreatedLibrary_(std::shared_ptr<LibraryInternal> library) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const auto known = libraryMap.find(library->_storedId());
    if (known != libraryMap.end()) {
        return known->second;
    }
    addLibrary_(library, false);
    return library;
}

// Unlike `adoptCreatedLibrary_`, this overload treats a known id as an error. It throws before the
// map or the listeners are touched.
void ManagerOmtq::addLibrary_(std::shared_ptr<LibraryInternal> library, bool tellListeners) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const std::string id = library->_storedId();
    if (libraryMap.count(id)) {
        throw predefinedError(kErrorAlreadyAttached);
    }
    libraryMap.emplace(id, library);
    if (tellListeners) {
        // Posted after the map entry is made, so a listener that looks the library up can find it.
        // The closure shares ownership of the library until the listeners have been told.
        postToEachListener(sharedData(), [library](orvexLumoLib::ChangeListener& listener) {
            listener.libraryAdded(library);
        });
    }
}

// Passes the service's answer on as it came. The map isn't changed here, so a `true` result
// doesn't mean that the library is listed yet.
void ManagerOmtq::followLibrary_(std::string libraryId, std::string externalUrl, BoolCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const std::shared_ptr<SharedData> data = sharedDataPointer();
    try {
        followLibraryAtBackEnd(std::move(libraryId), std::move(externalUrl),
                               [data, completion](const BoolResult& result) {
                                   enqueueCompletionHandlerOnBGTQ<bool>(data.get(), completion, result);
                               });
    } catch (...) {
        enqueueCompletionHandlerOnBGTQ<bool>(data.get(), completion,
                                             BoolResult(Detail::errorOfCurrentException()));
    }
}

// Removes the library at the service first and from the map after that succeeds, so a failed
// request leaves it listed.
void ManagerOmtq::removeLibrary_(std::shared_ptr<LibraryInternal> library, BoolCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const std::shared_ptr<SharedData> data = sharedDataPointer();
    try {
        library->_ensureUsable(false);
        const auto known = libraryMap.find(library->_storedId());
        // The object must match as well as the id. If the map now holds another object under the
        // same id, the caller's stale one is refused.
        if (known == libraryMap.end() || known->second != library) {
            throw predefinedError(kErrorNotAChild);
        }
        // Of the removeLibrary_ overloads, the one that takes the library out of the map.
        constexpr auto takeOutOfMap =
            static_cast<void (ManagerOmtq::*)(std::shared_ptr<LibraryInternal>, bool, bool)>(
                &ManagerOmtq::removeLibrary_);
        removeLibraryFromBackEnd(
            library, [manager = sharedInternal(), library, data, completion](const BoolResult& removed) {
                const auto answer = [data, completion](const BoolResult& result) {
                    enqueueCompletionHandlerOnBGTQ<bool>(data.get(), completion, result);
                };
                if (!removed.isValid() || !removed.value() || !manager) {
                    // A valid `false` is answered as an error, and an error from the service is
                    // passed on unchanged. A valid `true` gets here when there is no manager, and
                    // is answered as it is, without a map to update.
                    answer(removed.isValid() && !removed.value()
                               ? BoolResult(createErrorWithMessage(kErrorNone, "", nullptr))
                               : removed);
                    return;
                }
                // Out of the map on the main queue, and answered from there; a session shut meanwhile took
                // it out with its whole map.
                const auto takeOut = [manager, library, data, answer](const BoolResult& result) {
                    try {
                        // The service has already removed the library, so a failure here, such as
                        // its having left the map in the meantime, doesn't change the answer. The
                        // flags mark the tree deleted and leave the listeners untold.
                        executeOmtqVoidMemberFunctionWithParams<1>(data, manager.get(), takeOutOfMap, library,
                                                                   true, false);
                    } catch (...) {
                    }
                    answer(result);
                };
                // `answer` also serves as the fallback: if `takeOut` can't run, the service's
                // result is still delivered.
                continueOnMainQueue<BoolResult>(data, takeOut, answer)(removed);
            });
    } catch (...) {
        enqueueCompletionHandlerOnBGTQ<bool>(data.get(), completion,
                                             BoolResult(Detail::errorOfCurrentException()));
    }
}

void ManagerOmtq::removeLibrary_(std::shared_ptr<LibraryInternal> library, bool markDeleted,
                                 bool tellListeners) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // Looked up again although the request checked it, because the map can change between the
    // request and the reply.
    const auto known = libraryMap.find(library->_storedId());
    if (known == libraryMap.end() || known->second != library) {
        throw predefinedError(kErrorNotAChild);
    }
    // An unfollowed or left library stays listed until the service's removal notice.
    if (!library->removalPending) {
        // The parameter `library` still owns the object after its entry is erased, so marking the
        // tree is possible. The mark for the service is set in either case, the other one at the
        // caller's wish.
        libraryMap.erase(known);
        library->_markTreeDeletedAtBackEnd(true);
        if (markDeleted) {
            library->_markTreeDeleted(true);
        }
    }
    if (tellListeners) {
        // The closure keeps the library in existence for the listeners, even when the map held the
        // last other reference.
        postToEachListener(sharedData(), [library](orvexLumoLib::ChangeListener& listener) {
            listener.libraryRemoved(library);
        });
    }
}

} // namespace _orvexLumoLib
