/*
 * Carries calls over to the main queue, where the manager's state lives, and brings their outcome
 * back. Short operations and status reads wait for that queue and return a value, or an error that
 * is empty on success; the two initialising calls give a future and can also tell a callback. The
 * way there is `currentData`, a mutex-guarded pointer to the queues in use. `initialize` swaps it
 * for one with the host's queues, so callers take their own copy first and work on that. The
 * accessor interface can be set up once `initialize` has succeeded, and reports from the
 * notifications manager are posted without waiting.
 */
#include "manager/ManagerInternal.h"

#include "foundation/ArgumentValidation.h"
#include "manager/ManagerOmtq.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <utility>

namespace orvexLumoLib {

Manager::~Manager() = default;

std::shared_ptr<Manager> Manager::sharedInstance() {
    return _orvexLumoLib::ManagerInternal::sharedInstance();
}

} // namespace orvexLumoLib

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

// Runs `work` on the main queue and hands back what it threw, empty when it threw nothing.
template <class Work>
ErrorPtr errorOfMainQueueWork(const std::shared_ptr<SharedData>& sharedData, Work work) {
    // The exception is caught on the main queue and crosses back as an ordinary return value.
    // Because the caller waits for that value, `work` may refer to the caller's local variables,
    // as `replaceSharedDataUnlessStarted` does with `data`.
    return executeFunctionNoParams<ErrorPtr>(sharedData->mainQueue, [work = std::move(work)]() mutable {
        try {
            work();
            return ErrorPtr();
        } catch (...) {
            return Detail::errorOfCurrentException();
        }
    });
}

} // namespace

// The default data gives `currentData` a main queue from the start, so status reads such as
// `isInitialized` work before `initialize`, which itself begins with one.
ManagerInternal::ManagerInternal()
    : currentData(std::make_shared<SharedData>()) {}

ManagerInternal::~ManagerInternal() = default;

// The first call creates the manager and later ones return the same one. The language runs the
// initialiser of a local static once, even when several threads arrive together.
std::shared_ptr<ManagerInternal> ManagerInternal::sharedInstance() {
    // Never destroyed: at a Windows process's exit the other threads are gone before the DLL's statics
    // are destroyed, and shutting the manager down then would wait for them for ever.
    static const auto* instance = new std::shared_ptr<ManagerInternal>(create());
    return *instance;
}

std::shared_ptr<const orvexLumoLib::Manager> ManagerInternal::sharedSelf() const {
    return sharedInternal();
}

std::shared_ptr<orvexLumoLib::Manager> ManagerInternal::sharedSelf() {
    return sharedInternal();
}

// --- Lifecycle -------------------------------------------------------------------------------------------

ResultFuture<bool> ManagerInternal::initialize(const char* appName, const char* appVersion,
                                               std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings,
                                               std::shared_ptr<OrvexMox::TaskQueue> mainQueue,
                                               std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue,
                                               std::shared_ptr<OrvexMox::TaskQueue> callbackQueue,
                                               bool option, ResultCallback<bool> callback) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    if (isInitialized()) {
        throw predefinedError(kErrorManagerAlreadyInitialized);
    }
    // Never waits: a start-up that meets another one under way is refused as the manager stands.
    const std::unique_lock<std::mutex> starting(startMutex, std::try_to_lock);
    // Failures from here on reach the caller through the future and the callback instead of being
    // thrown.
    try {
        if (!starting.owns_lock()) {
            throw predefinedError(kErrorManagerAlreadyInitialized);
        }
        // The arguments are checked before the shared data is replaced, so a bad one leaves the
        // manager on the queues it had.
        std::string name = validateStringArgument(appName, "name");
        std::string version = validateStringArgument(appVersion, "version");
        // The roles need three different queue objects, compared pair by pair. Passing one queue
        // as both main and callback queue, for example, is refused even when the background queue
        // differs.
        if (!settings || !mainQueue || !backgroundQueue || !callbackQueue || mainQueue == backgroundQueue ||
            mainQueue == callbackQueue || backgroundQueue == callbackQueue) {
            throw predefinedError(kErrorInvalidArgument);
        }
        auto data = std::make_shared<SharedData>(std::move(mainQueue), std::move(backgroundQueue),
                                                 std::move(callbackQueue), std::move(settings));
        // The swap runs on the old main queue. The pointer returned by `currentSharedData()` lives
        // until this statement ends, which keeps the old data and its queue in existence while
        // that queue does the work. `data` is copied into the call because the lines below still
        // need it.
        replaceSharedDataUnlessStarted(currentSharedData(), data);
        // The completion holds the manager and the new shared data, so both last until the result
        // has been delivered, even if the host lets go of the manager meanwhile.
        ManagerOmtq::BoolCompletion delivered = [promise, callback, data,
                                                 self = sharedInternal()](const ValueOrError<bool>& result) {
            notifyValueOrError<bool>(data.get(), promise, callback, result);
        };
        executeOmtqVoidMemberFunctionWithParams<0>(data, this, &ManagerOmtq::initialize_, std::move(name),
                                                   std::move(version), option, std::move(delivered));
    } catch (...) {
        // The shared data is read afresh here: a failure before the swap is reported with the old
        // data, one after it with the new. `callback` can be moved because `delivered` took a
        // copy.
        notifyValueOrError<bool>(currentSharedData().get(), promise, std::move(callback),
                                 ValueOrError<bool>(Detail::errorOfCurrentException()));
    }
    return future;
}

void ManagerInternal::replaceSharedDataUnlessStarted(const std::shared_ptr<SharedData>& current,
                                                     std::shared_ptr<SharedData> data) {
    // Testing the flags and swapping the pointer form one piece of main-queue work, so no other
    // main-queue work can start an initialisation between them. `startMutex` covers just the
    // duration of an `initialize` call; these flags also refuse one that comes after it.
    const ErrorPtr refused = errorOfMainQueueWork(current, [this, &data] {
        const ManagerOmtq* state = omtq(0);
        if (state->initializing || state->initialized) {
            throw predefinedError(kErrorManagerAlreadyInitialized);
        }
        // Being on the main queue isn't enough for the write, since `currentSharedData` reads the
        // pointer from other threads under this mutex.
        const std::lock_guard<std::mutex> lock(sharedDataMutex);
        currentData = std::move(data);
    });
    // Thrown again on the calling thread, so that the catch block in `initialize` turns it into
    // the result.
    if (refused) {
        throw refused;
    }
}

// Returns a copy of the pointer, so the caller's data outlives a swap that happens right
// afterwards. The one-line reads below rely on this: their temporary pointer lasts until the main
// queue has answered.
std::shared_ptr<SharedData> ManagerInternal::currentSharedData() const {
    const std::lock_guard<std::mutex> lock(sharedDataMutex);
    return currentData;
}

std::shared_ptr<OrvexMox::Error> ManagerInternal::shutdown() {
    // `checkUsable` reports an unusable manager by throwing, so `shutdown_` is then skipped and
    // the exception comes back as the returned error.
    return errorOfMainQueueWork(currentSharedData(), [this] {
        omtq(0)->checkUsable();
        omtq(0)->shutdown_();
    });
}

bool ManagerInternal::option() const {
    return executeFunctionNoParams<bool>(currentSharedData()->mainQueue,
                                         [this] { return omtq(0)->option_(); });
}

void ManagerInternal::setOption(bool value) {
    executeOmtqVoidMemberFunctionWithParams<1>(currentSharedData(), this, &ManagerOmtq::setOption_, value);
}

std::shared_ptr<OrvexMox::Error>
ManagerInternal::registerChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener> listener) {
    return changeListeners(&ManagerOmtq::registerChangeListener_, std::move(listener));
}

std::shared_ptr<OrvexMox::Error>
ManagerInternal::unregisterChangeListener(std::shared_ptr<orvexLumoLib::ChangeListener> listener) {
    return changeListeners(&ManagerOmtq::unregisterChangeListener_, std::move(listener));
}

// Shared by registering and unregistering, which differ just in the member passed as `change`. An
// empty listener is refused on the calling thread, without a trip to the main queue.
std::shared_ptr<OrvexMox::Error>
ManagerInternal::changeListeners(void (ManagerOmtq::*change)(std::shared_ptr<orvexLumoLib::ChangeListener>),
                                 std::shared_ptr<orvexLumoLib::ChangeListener> listener) {
    if (!listener) {
        return predefinedError(kErrorInvalidArgument);
    }
    return errorOfMainQueueWork(currentSharedData(), [this, change, listener = std::move(listener)] {
        omtq(0)->checkUsable();
        (omtq(0)->*change)(listener);
    });
}

std::shared_ptr<OrvexMox::Error> ManagerInternal::sync() {
    return errorOfMainQueueWork(currentSharedData(), [this] {
        omtq(0)->checkUsable();
        omtq(0)->sync_();
    });
}

// This and the status reads below skip `checkUsable`, so they also answer on a manager that isn't
// initialised.
bool ManagerInternal::isInitialized() const {
    return executeFunctionNoParams<bool>(currentSharedData()->mainQueue,
                                         [this] { return omtq(0)->initialized.load(); });
}

bool ManagerInternal::isSyncInProgress() const {
    return executeFunctionNoParams<bool>(currentSharedData()->mainQueue,
                                         [this] { return omtq(0)->syncInProgress; });
}

std::shared_ptr<OrvexMox::Error> ManagerInternal::lastSyncError() const {
    return executeFunctionNoParams<ErrorPtr>(currentSharedData()->mainQueue,
                                             [this] { return omtq(0)->lastSyncError; });
}

ManagerInternal::Libraries ManagerInternal::librariesWithSyncErrors() const {
    // The set is copied on the main queue, so a later sync doesn't alter what the caller holds.
    return executeFunctionNoParams<Libraries>(currentSharedData()->mainQueue,
                                              [this] { return omtq(0)->librariesWithSyncErrors; });
}

ManagerInternal::LibraryErrors ManagerInternal::lastSyncLibraryErrors() const {
    return executeFunctionNoParams<LibraryErrors>(currentSharedData()->mainQueue,
                                                  [this] { return omtq(0)->lastSyncLibraryErrors; });
}

// --- The accessor interface ------------------------------------------------------------------------------

ResultFuture<bool> ManagerInternal::initializeAccessorAPI(std::string folder,
                                                          ApplicationExtensions applicationExtensions,
                                                          ElementsChangedCallback onElementsChanged,
                                                          EditElementCallback onEditElement,
                                                          ResultCallback<bool> callback) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    // This refusal is answered on the calling thread, before the method returns.
    if (!isInitialized()) {
        const ValueOrError<bool> notInitialized(predefinedError(kErrorManagerNotInitialized));
        if (callback) {
            callback(notInitialized);
        }
        promise->set_value(notInitialized);
        return future;
    }
    // A callback that does nothing stands in for an empty one, so `tell` can call it without a
    // test.
    if (!callback) {
        callback = [](const ValueOrError<bool>&) {};
    }
    // Taken once for the whole chain: the later steps stay on these queues even if another
    // `initialize` replaces the current data meanwhile.
    std::shared_ptr<SharedData> data = currentSharedData();
    const ValueOrError<bool> refused(predefinedError(kErrorNone));
    // The caller hears on the background queue, or here when it takes no more work.
    const auto answer = [promise, callback, data](const ValueOrError<bool>& result) {
        // A promise accepts one value, so each step either answers or posts the next step, not
        // both.
        const auto tell = [promise, callback, result] {
            promise->set_value(result);
            callback(result);
        };
        if (!data->backgroundQueue.enqueue(tell)) {
            tell();
        }
    };
    // Each step runs where its state lives and posts the next one, never waiting: the usability check
    // and the forwarder on the main queue, the lookup file on the background queue.
    const auto setUp = [self = sharedInternal(), answer] {
        ErrorPtr error;
        try {
            self->omtq(0)->setUpAccessorAPI_();
        } catch (...) {
            error = Detail::errorOfCurrentException();
        }
        answer(error ? ValueOrError<bool>(error) : ValueOrError<bool>(true));
    };
    // The steps are declared in reverse of the order they run in, because each closure holds a
    // copy of the one that follows it. The folder, extensions and callbacks are stored here by
    // value, since this step runs after the method may have returned.
    const auto readLookupFile = [folder = std::move(folder), extensions = std::move(applicationExtensions),
                                 onElementsChanged = std::move(onElementsChanged),
                                 onEditElement = std::move(onEditElement), self = sharedInternal(), data,
                                 answer, setUp, refused] {
        // This call hands its error back as a value, where the two main-queue steps catch an
        // exception.
        if (const ErrorPtr error = self->omtq(0)->bgTqInitializeAccessorAPI(
                folder, extensions, onElementsChanged, onEditElement)) {
            answer(ValueOrError<bool>(error));
        } else if (!data->mainQueue.enqueue(setUp)) {
            answer(refused);
        }
    };
    const auto check = [self = sharedInternal(), data, answer, readLookupFile, refused] {
        const ErrorPtr error = [&self]() -> ErrorPtr {
            try {
                self->omtq(0)->checkUsable();
                return nullptr;
            } catch (...) {
                return Detail::errorOfCurrentException();
            }
        }();
        if (error) {
            answer(ValueOrError<bool>(error));
        } else if (!data->backgroundQueue.enqueue(readLookupFile)) {
            answer(refused);
        }
    };
    // A successful run takes four posts: `check` on the main queue, `readLookupFile` on the
    // background queue, `setUp` on the main queue and `tell` on the background queue. The future
    // becomes ready in the last one, so waiting for it on either queue would hold up the chain.
    if (!data->mainQueue.enqueue(check)) {
        answer(refused);
    }
    return future;
}

// --- NotificationsClient: each posts its main-queue counterpart and returns ------------------------------

void ManagerInternal::notifyLibraryModified(const std::string& libraryId, int64_t modified) {
    enqueueOmtqMemberFunctionWithParams(currentSharedData(), sharedInternal(),
                                        &NotificationsClientOmtq::notifyLibraryModified_, libraryId,
                                        modified);
}

void ManagerInternal::notifyLibraryAdded(const std::string& libraryId) {
    enqueueOmtqMemberFunctionWithParams(currentSharedData(), sharedInternal(),
                                        &NotificationsClientOmtq::notifyLibraryAdded_, libraryId);
}

void ManagerInternal::notifyLibraryRemoved(const std::string& libraryId) {
    enqueueOmtqMemberFunctionWithParams(currentSharedData(), sharedInternal(),
                                        &NotificationsClientOmtq::notifyLibraryRemoved_, libraryId);
}

// The conversion to the returned type compiles because `ManagerOmtq` derives from
// `NotificationsClientOmtq`. The `int` argument serves to tell the two overloads apart.
NotificationsClientOmtq* ManagerInternal::omtq() {
    return omtq(0);
}

} // namespace _orvexLumoLib
