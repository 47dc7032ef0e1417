// The manager's library map, filled once from the service's list and answered from afterwards; the
// toolkit and default libraries, found or created.

#include "foundation/LocalizedLibraryNames.h"
#include "library/LibraryInternal.h"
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
using LibrariesResult = ValueOrError<InternalLibraries>;
using RecordsResult = ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>;

// The list's answer, on the main queue of the session that asked for it: merged, or its error handed to
// every caller waiting. A session shut meanwhile answered its callers itself; its list enters no later
// session's map.
void librariesFetched(const std::shared_ptr<ManagerInternal>& manager,
                      const std::shared_ptr<SharedData>& data, const RecordsResult& result,
                      LibraryInternal::AskedAt askedAt) {
    if (data->shut) {
        return;
    }
    // Stays the error to report unless the merge call below throws, which replaces it.
    ErrorPtr error = result.error();
    if (result.isValid()) {
        try {
            executeOmtqVoidMemberFunctionWithParams<1>(
                data, manager.get(), &ManagerOmtq::mergeFetchedLibraries_, result.value(), true, askedAt);
            // The merge was told to answer the waiting callers itself, so going on to the call
            // below would answer them a second time.
            return;
        } catch (...) {
            // mergeFetchedLibraries_ catches a failed merge on its own. This is for a throw from
            // outside its try block, so that the callers still hear an error.
            error = Detail::errorOfCurrentException();
        }
    }
    try {
        executeOmtqVoidMemberFunctionWithParams<0>(data, manager.get(), &ManagerOmtq::answerPendingLibraries_,
                                                   error);
    } catch (...) {
    }
}

// Sends an answer off the main queue: the completion is queued rather than called in place, so it
// does not run in the middle of the member that posts it.
template <class T>
void postResult(SharedData& sharedData, const std::function<void(const ValueOrError<T>&)>& completion,
                ValueOrError<T> result) {
    enqueueCompletionHandlerOnBGTQ<T>(&sharedData, completion, std::move(result));
}

// The list's answer continued on the main queue, where the libraries are read; `completion` hears code
// 16 on the answer's thread when the manager was shut meanwhile.
template <class Choose>
ManagerOmtq::LibrariesCompletion chooseOnMainQueue(const std::shared_ptr<SharedData>& sharedData,
                                                   const ManagerOmtq::LibraryCompletion& completion,
                                                   Choose choose) {
    return continueOnMainQueue<LibrariesResult>(
        sharedData, std::move(choose), [completion](const LibrariesResult&) {
            completion(LibraryResult(predefinedError(kErrorManagerShut)));
        });
}

} // namespace

bool ManagerOmtq::readOnlyToolkits() const {
    const auto& settings = sharedData().settings;
    // Without settings, and with the flag unset, toolkits are read-only; only settings that have
    // the flag set make this false.
    return !settings || !settings->sharedStorageFlagB();
}

// Answers from the map once it is loaded; until then callers wait together for a single fetch.
// Three calls made before the service answers cause one fetch and three completions.
void ManagerOmtq::libraries_(LibrariesCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    if (librariesLoaded) {
        postResult<InternalLibraries>(sharedData(), completion, LibrariesResult(allLibraries(libraryMap)));
        return;
    }
    // Added before the test for a running fetch, so that the caller who starts the fetch is among
    // those it answers.
    pendingLibrariesCompletions.push_back(std::move(completion));
    if (librariesFetchInProgress) {
        return;
    }
    // Cleared by answerPendingLibraries_ after success and failure alike. After a failed fetch
    // `librariesLoaded` is still false, so the next call fetches again.
    librariesFetchInProgress = true;
    // Answers that arrive once the manager is shut meet a main queue that takes no more work: shutting
    // down answered the callers waiting.
    // The libraries' records in the list may be older than removals the libraries take meanwhile.
    fetchLibrariesFromBackEnd([manager = sharedInternal(), data = sharedDataPointer(),
                               askedAt = std::chrono::steady_clock::now()](RecordsResult result) {
        // The map and the waiting list are touched on the main queue only, so the answer is moved
        // there first. `data` is the one from the time of asking, which lets librariesFetched
        // recognise a session that has since been shut.
        if (manager) {
            data->mainQueue.enqueue([manager, data, result = std::move(result), askedAt] {
                librariesFetched(manager, data, result, askedAt);
            });
        }
    });
}

void ManagerOmtq::mergeFetchedLibraries_(std::shared_ptr<std::vector<BackEndLibraryInfo>> records,
                                         bool answerWaiting, LibraryInternal::AskedAt askedAt) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    ErrorPtr error;
    try {
        // Null records count as an empty list, so an account without libraries is still marked as
        // loaded and is not fetched again at each call.
        mergeLibraryInfos(libraryMap, records ? *records : std::vector<BackEndLibraryInfo>(),
                          sharedDataPointer(), readOnlyToolkits(), askedAt);
        // Set only after the merge has succeeded: if it throws, the flag keeps its value and a map
        // not yet loaded is fetched at the next request.
        librariesLoaded = true;
        librariesMerged_();
    } catch (...) {
        error = Detail::errorOfCurrentException();
    }
    // A merge made without this flag leaves the waiting callers to the fetch they are waiting for.
    if (answerWaiting) {
        answerPendingLibraries_(error);
    }
}

void ManagerOmtq::answerPendingLibraries_(std::shared_ptr<OrvexMox::Error> error) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // A null error means success. The result is built once, so all waiting callers get the same
    // list.
    const LibrariesResult result = error ? LibrariesResult(error) : LibrariesResult(allLibraries(libraryMap));
    // The member is emptied before the answers go out, so a caller who registers later joins a new
    // list and is not mixed up with this round.
    std::vector<LibrariesCompletion> waiting = std::exchange(pendingLibrariesCompletions, {});
    librariesFetchInProgress = false;
    for (const LibrariesCompletion& completion : waiting) {
        postResult<InternalLibraries>(sharedData(), completion, result);
    }
}

void ManagerOmtq::library_(const std::string& id, LibraryCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // The continuation runs after this member has returned, so it holds the shared data by pointer
    // instead of reaching it through `this`.
    const std::shared_ptr<SharedData> data = sharedDataPointer();
    libraries_(chooseOnMainQueue(data, completion, [data, id, completion](const LibrariesResult& result) {
        if (!result.isValid()) {
            postResult<std::shared_ptr<LibraryInternal>>(*data, completion, LibraryResult(result.error()));
            return;
        }
        const InternalLibraries found = librariesWithId(result.value(), id);
        // No match gives a valid null result; of several matches the first is taken.
        postResult<std::shared_ptr<LibraryInternal>>(*data, completion,
                                                     LibraryResult(found.empty() ? nullptr : found.front()));
    }));
}

void ManagerOmtq::getToolkitLibrary_(std::string toolkitId, LibraryCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const std::shared_ptr<SharedData> data = sharedDataPointer();
    libraries_(chooseOnMainQueue(
        data, completion,
        [data, manager = sharedInternal(), toolkitId, completion](const LibrariesResult& result) {
            if (!result.isValid()) {
                postResult<std::shared_ptr<LibraryInternal>>(*data, completion,
                                                             LibraryResult(result.error()));
                return;
            }
            // The inner lambda may capture by reference because the filtering is finished before
            // this statement ends.
            const InternalLibraries ofToolkit =
                filterLibraries(result.value(), [&](const std::shared_ptr<LibraryInternal>& library) {
                    return library->toolkitId() == toolkitId;
                });
            if (const std::shared_ptr<LibraryInternal> found = earliestCreated(ofToolkit)) {
                postResult<std::shared_ptr<LibraryInternal>>(*data, completion, LibraryResult(found));
                return;
            }
            // Tested only after the search has failed: a library that exists can be answered
            // without the manager, but creating one needs it.
            if (!manager) {
                postResult<std::shared_ptr<LibraryInternal>>(
                    *data, completion, LibraryResult(predefinedError(kErrorManagerShut)));
                return;
            }
            // An exception that left this continuation would lose the caller's answer, so it is
            // posted as the result instead.
            try {
                // On the main queue already: the checked call runs at once.
                executeOmtqVoidMemberFunctionWithParams<1>(
                    data, manager.get(), &ManagerOmtq::createToolkitLibrary_, toolkitId, completion);
            } catch (...) {
                postResult<std::shared_ptr<LibraryInternal>>(
                    *data, completion, LibraryResult(Detail::errorOfCurrentException()));
            }
        }));
}

void ManagerOmtq::createToolkitLibrary_(std::string toolkitId, LibraryCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // A creation that ended since the search, or one still running, serves this caller too.
    const InternalLibraries ofToolkit =
        filterLibraries(allLibraries(libraryMap), [&](const std::shared_ptr<LibraryInternal>& library) {
            return library->toolkitId() == toolkitId;
        });
    if (const std::shared_ptr<LibraryInternal> found = earliestCreated(ofToolkit)) {
        postResult<std::shared_ptr<LibraryInternal>>(sharedData(), completion, LibraryResult(found));
        return;
    }
    // The index operator makes an empty list for a toolkit id not seen yet, so the size after
    // adding tells who came first: at 1 this caller starts the creation, at 2 or more it waits for
    // the one running.
    std::vector<LibraryCompletion>& waiting = pendingToolkitLibraryCompletions[toolkitId];
    waiting.push_back(std::move(completion));
    if (waiting.size() > 1) {
        return;
    }
    // The new library gets the toolkit id and an empty name. Its answer is queued back to the main
    // queue, where the waiting lists are kept, and goes to all callers for this id, whether it is
    // a library or an error.
    addLibrary_(std::string(), toolkitId,
                [manager = sharedInternal(), toolkitId](const LibraryResult& created) {
                    if (manager) {
                        enqueueOmtqMemberFunctionWithParams(manager->currentSharedData(), manager,
                                                            &ManagerOmtq::answerPendingToolkitLibrary_,
                                                            toolkitId, created);
                    }
                });
}

void ManagerOmtq::answerPendingToolkitLibrary_(std::string toolkitId, LibraryResult result) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    const auto found = pendingToolkitLibraryCompletions.find(toolkitId);
    // Without an entry nobody is waiting for this toolkit any more, so there is nothing to answer.
    if (found == pendingToolkitLibraryCompletions.end()) {
        return;
    }
    const std::vector<LibraryCompletion> waiting = std::move(found->second);
    // The entry has to go, not just its callers: if a used list stayed behind with callers in it,
    // the next request would count 2 or more and wait for a creation that nobody started.
    pendingToolkitLibraryCompletions.erase(found);
    for (const LibraryCompletion& completion : waiting) {
        postResult<std::shared_ptr<LibraryInternal>>(sharedData(), completion, result);
    }
}

void ManagerOmtq::getOrCreateDefaultLibrary_(LibraryCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    try {
        // Looks once more in the map itself, because a library may have been created between the
        // caller's own search and this call.
        if (const std::shared_ptr<LibraryInternal> found = findDefaultLibraryCandidate(libraryMap)) {
            postResult<std::shared_ptr<LibraryInternal>>(sharedData(), completion, LibraryResult(found));
            return;
        }
        // Copied, not moved, because the handler below still needs the completion if something
        // throws.
        pendingDefaultLibraryCompletions.push_back(completion);
        // State 1 means that a creation is running and will answer all who wait, so a second call
        // only joins the list.
        if (defaultLibraryState == 1) {
            return;
        }
        defaultLibraryState = 1;
        addLibrary_(defaultLibraryName(localeIndex), std::string(),
                    [manager = sharedInternal()](const LibraryResult& created) {
                        if (manager) {
                            enqueueOmtqMemberFunctionWithParams(manager->currentSharedData(), manager,
                                                                &ManagerOmtq::answerPendingDefaultLibrary_,
                                                                created);
                        }
                    });
    } catch (...) {
        postResult<std::shared_ptr<LibraryInternal>>(sharedData(), completion,
                                                     LibraryResult(Detail::errorOfCurrentException()));
    }
}

void ManagerOmtq::answerPendingDefaultLibrary_(LibraryResult result) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // Set after success and failure alike. Only 1 holds back a new creation, so after a failed one
    // the next call finds no candidate, sees 2 and tries again.
    defaultLibraryState = 2;
    // Taken out whole before posting, so each waiting caller is answered once and later ones start
    // with an empty list.
    const std::vector<LibraryCompletion> waiting = std::exchange(pendingDefaultLibraryCompletions, {});
    for (const LibraryCompletion& completion : waiting) {
        postResult<std::shared_ptr<LibraryInternal>>(sharedData(), completion, result);
    }
}

} // namespace _orvexLumoLib
