/*
 * Carries the manager through its life on the main queue: start-up, shutdown, the option, sync
 * requests and listener registration. initialize_ sets `initializing` and asks the back end; the
 * answer comes back through backEndInitialized, which returns to the main queue for
 * finishInitialize_ and then posts the outcome to the background queue. From then on `initialized`
 * and the shared data's shut flag decide what is allowed. Refusals are thrown as shared error
 * pointers, but once start-up is under way its failures go to the completion instead.
 */
#include "manager/ManagerOmtq.h"

#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/ChangeListenerDelivery.h"
#include "manager/ChangeListenerSet.h"
#include "manager/ManagerInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueueCheck.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <string>
#include <utility>

namespace _orvexLumoLib {

namespace {

using orvexLumoLib::ValueOrError;

// The SDK's version, as patch, minor and major number.
constexpr uint64_t kSdkVersion[3] = {7, 17, 2};
// The locale the default library's name is in unless the settings name another.
constexpr uint32_t kDefaultLocaleIndex = 3;

std::string makeClientId(const std::string& name, const std::string& version) {
    // The numbers are stored patch first, hence the reading from index 2 down to 0: {7, 17, 2}
    // with name "Demo" and version "1.0" gives "LUMO LIB KX/2.17.7 (Demo/1.0)".
    return "LUMO LIB KX/" + std::to_string(kSdkVersion[2]) + "." + std::to_string(kSdkVersion[1]) + "." +
           std::to_string(kSdkVersion[0]) + " (" + name + "/" + version + ")";
}

// Every later call on the library, its elements and its groups fails with code 16.
void markShut(LibraryInternal& library) {
    // Each object carries its own flag because callers may still hold pointers to it after the
    // manager's map is cleared.
    library.managerShut.exchange(true);
    for (const auto& [id, element] : library.children) {
        if (element) {
            element->managerShut.exchange(true);
        }
    }
    for (const auto& [id, group] : library._groupMap()) {
        if (group) {
            group->managerShut.exchange(true);
        }
    }
}

// The back end's answer to the initialisation, on whatever thread it comes, for the session that asked:
// once that one is shut, it finishes no later session's initialisation.
void backEndInitialized(const std::shared_ptr<ManagerInternal>& manager,
                        const std::shared_ptr<SharedData>& data,
                        const ManagerOmtq::BoolCompletion& completion, const ValueOrError<bool>& result) {
    const bool ok = result.isValid();
    // The value is read only from a valid result. A failure still goes on to finishInitialize_ as
    // false, since that call is what clears `initializing`.
    const bool value = ok && result.value();
    ErrorPtr finishError;
    try {
        // The task captures locals by reference and its exception is read just below, so this has
        // to wait until the task has run.
        executeTask(data->mainQueue, [&] {
            // Tested inside the task: shutdown_ runs on the main queue too, so it cannot come
            // between this test and the finish.
            if (data->shut) {
                throw predefinedError(kErrorManagerShut);
            }
            executeOmtqVoidMemberFunctionWithParams<0>(data, manager.get(), &ManagerOmtq::finishInitialize_,
                                                       value);
        });
    } catch (...) {
        finishError = Detail::errorOfCurrentException();
    }
    // The back end's own error comes first: if it failed and the session was shut meanwhile, the
    // caller gets the back end's error, not code 16.
    const ValueOrError<bool> delivered = !ok           ? ValueOrError<bool>(result.error())
                                         : finishError ? ValueOrError<bool>(finishError)
                                                       : ValueOrError<bool>(value);
    enqueueCompletionHandlerOnBGTQ<bool>(data.get(), completion, delivered);
}

} // namespace

ManagerOmtq::ManagerOmtq() = default;

ManagerOmtq::~ManagerOmtq() = default;

void ManagerOmtq::checkUsable() const {
    // Tested first because shutdown_ also clears `initialized`; the other way round, a shut
    // manager would report 14 instead of 16.
    if (sharedData().shut) {
        throw predefinedError(kErrorManagerShut);
    }
    if (!initialized) {
        throw predefinedError(kErrorManagerNotInitialized);
    }
}

void ManagerOmtq::initialize_(std::string name, std::string version, bool optionValue,
                              BoolCompletion completion) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // This refusal is thrown and the completion is not called, so the caller must handle both ways
    // of failing.
    if (initializing || initialized) {
        throw predefinedError(kErrorManagerAlreadyInitialized);
    }
    initialized = false;
    // Set before the back end is asked, since finishInitialize_ refuses an answer with code 30
    // while this is false.
    initializing = true;
    try {
        appName = std::move(name);
        appVersion = std::move(version);
        clientId = makeClientId(appName, appVersion);
        option = optionValue;
        if (const auto& settings = sharedData().settings) {
            if (const uint32_t locale = settings->localeIndex(); locale != kDefaultLocaleIndex) {
                localeIndex = locale;
            }
        }
        // The captured pointers keep the manager and this session's shared data alive until the
        // answer comes.
        initializeBackEnd([manager = sharedInternal(), data = sharedDataPointer(),
                           completion](const ValueOrError<bool>& result) {
            backEndInitialized(manager, data, completion, result);
        });
    } catch (...) {
        // Not left initialising: a later initialize may try again.
        initializing = false;
        enqueueCompletionHandlerOnBGTQ<bool>(&sharedData(), completion,
                                             ValueOrError<bool>(Detail::errorOfCurrentException()));
    }
}

void ManagerOmtq::finishInitialize_(bool value) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    if (!initializing) {
        throw predefinedError(kErrorLogicalError);
    }
    // Cleared before the shut test, so that a refused answer does not leave the manager
    // initialising.
    initializing = false;
    if (sharedData().shut) {
        throw predefinedError(kErrorManagerShut);
    }
    initialized = value;
}

void ManagerOmtq::shutdown_() {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    if (sharedData().shut) {
        throw predefinedError(kErrorManagerShut);
    }
    // An initialisation still waiting for its answer counts as not initialised: shutdown_ throws
    // 14 and leaves it running.
    if (!initialized) {
        throw predefinedError(kErrorManagerNotInitialized);
    }
    // Done before the tree is taken apart, so waiting callers get code 16 rather than a list of
    // libraries about to be marked deleted.
    answerPendingLibraries_(predefinedError(kErrorManagerShut));
    for (const auto& [id, library] : libraryMap) {
        if (library) {
            library->_markTreeDeletedAtBackEnd(true);
            library->_resetParent();
            markShut(*library);
        }
    }
    libraryMap.clear();
    librariesLoaded = false;
    initialized = false;
    initializing = false;
    // A sync belongs to the session that saw it start; the next start-up begins with none.
    syncInProgress = false;
    lastSyncError = nullptr;
    librariesWithSyncErrors.clear();
    lastSyncLibraryErrors.clear();
    const ErrorPtr error = shutdownBackEnd();
    // Shut even when the back end reported an error, which is thrown only afterwards. A caller
    // that catches it holds a shut manager, and a second shutdown_ throws 16.
    sharedData().setShut(true);
    if (error) {
        throw error;
    }
}

void ManagerOmtq::setOption_(bool value) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // Stored before the hook runs, so onOptionChanged sees the new value. A value set before
    // initialize_ is replaced by that call's optionValue.
    option = value;
    onOptionChanged();
}

void ManagerOmtq::sync_() {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // The flag is set by notifySyncInitiated_, not here, so a second call made before that
    // notification also reaches the back end.
    if (syncInProgress) {
        throw predefinedError(kErrorSyncInProgress);
    }
    if (ErrorPtr error = syncWithBackEnd()) {
        throw error;
    }
}

void ManagerOmtq::registerChangeListener_(std::shared_ptr<orvexLumoLib::ChangeListener> listener) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // Copied here, as the pointer is moved into the job below.
    insertChangeListener(sharedData().listeners, listener);
    if (syncInProgress) {
        // It hears of the sync under way at once rather than at the next one.
        postToListener(sharedData(), std::move(listener), [](orvexLumoLib::ChangeListener& newcomer) {
            // The same two calls in the same order as notifySyncInitiated_ makes, so a late
            // listener sees the usual start.
            newcomer.syncStarted();
            newcomer.syncInitiated();
        });
    }
}

void ManagerOmtq::unregisterChangeListener_(std::shared_ptr<orvexLumoLib::ChangeListener> listener) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    eraseChangeListener(sharedData().listeners, listener);
}

} // namespace _orvexLumoLib
