/*
 * Holds the one HostSdk object that the host layer works through, by default a thin pass to the
 * SDK's shared manager, its representation factory and the internal class behind a library.
 * hostSdk hands out a counted reference taken under a mutex, so a double can be swapped in while
 * another thread still uses the previous object. readyManager builds on it and asks the manager
 * for its state under the shared side of the initialisation mutex.
 */
#include "HostSdk.h"

#include "library/LibraryInternal.h"
#include "representation/RepresentationImpl.h"

#include <future>
#include <mutex>

namespace LumoLibManager::detail {

namespace {

// The library's stock operations belong to its internal class; a library that is not the SDK's own has
// none, and the caller hears so through its callback.
HostSdk::ElementResult withoutStockOperations(HostSdk::ElementCallback callback) {
    const orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Element>> answer(
        _orvexLumoLib::createErrorWithMessage(_orvexLumoLib::kErrorInvalidArgument,
                                              "The library has no stock operations", nullptr));
    // The callback is optional and runs here on the calling thread, before the caller has the
    // future in hand.
    if (callback) {
        callback(answer);
    }
    // The value is set before the future is taken, so the returned future is ready at once and a
    // wait on it does not block. Its shared state outlives the local promise.
    std::promise<orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Element>>> promise;
    promise.set_value(answer);
    return promise.get_future();
}

class SdkItself final : public HostSdk {
public:
    std::shared_ptr<orvexLumoLib::Manager> manager() override {
        return orvexLumoLib::Manager::sharedInstance();
    }

    std::shared_ptr<orvexLumoLib::Representation> representationOfFile(const std::string& type,
                                                                       const std::string& path) override {
        return _orvexLumoLib::RepresentationImpl::createFromFilePath(type.c_str(), path.c_str(), true, true,
                                                                     0, 0, nullptr);
    }

    bool runOnMainQueueOf(const orvexLumoLib::Library& library, std::function<void()> task) override {
        const auto* internal = dynamic_cast<const _orvexLumoLib::LibraryInternal*>(&library);
        // False has two meanings here: the library is of another class, in which case the task is
        // dropped without being run, or the queue did not take it.
        return internal && internal->sharedData->mainQueue.enqueue(std::move(task));
    }

    ElementResult addStockAudioElementThreeReps(orvexLumoLib::Library& library, const std::string& name,
                                                const std::string& type,
                                                orvexLumoLib::StockLicenseKind licenseKind,
                                                const orvexLumoLib::StockRepresentationData& licensed,
                                                const orvexLumoLib::StockRepresentationData& assetUrl,
                                                const orvexLumoLib::StockRepresentationData& localFile,
                                                const orvexLumoLib::StockElementTrackingData& tracking,
                                                const orvexLumoLib::StockElementMetadata& licensedMetadata,
                                                const orvexLumoLib::StockElementMetadata& assetUrlMetadata,
                                                ElementCallback callback) override {
        // The pointer form of the cast gives null for a foreign library, where a cast to a
        // reference would throw. The callback is moved on one path only: into the refusal or into
        // the internal call.
        auto* internal = dynamic_cast<_orvexLumoLib::LibraryInternal*>(&library);
        if (!internal) {
            return withoutStockOperations(std::move(callback));
        }
        return internal->addStockAudioElementThreeReps(name.c_str(), type.c_str(), licenseKind, licensed,
                                                       assetUrl, localFile, tracking, licensedMetadata,
                                                       assetUrlMetadata, std::move(callback));
    }

    ElementResult addStockAudioElementTwoReps(orvexLumoLib::Library& library, const std::string& name,
                                              const std::string& type,
                                              const orvexLumoLib::StockRepresentationData& assetUrl,
                                              const orvexLumoLib::StockRepresentationData& localFile,
                                              const orvexLumoLib::StockElementTrackingData& tracking,
                                              const orvexLumoLib::StockElementMetadata& assetUrlMetadata,
                                              ElementCallback callback) override {
        auto* internal = dynamic_cast<_orvexLumoLib::LibraryInternal*>(&library);
        if (!internal) {
            return withoutStockOperations(std::move(callback));
        }
        return internal->addStockAudioElementTwoReps(name.c_str(), type.c_str(), assetUrl, localFile,
                                                     tracking, assetUrlMetadata, std::move(callback));
    }
};

// The real SDK is in place from construction on, and setHostSdkForTesting never stores null, so
// callers use the result of hostSdk() without a check.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<HostSdk> sdk = std::make_shared<SdkItself>();
};

// Never destroyed: SDK threads may still reach it while the process exits.
Installed& installed() {
    static Installed* state = new Installed;
    return *state;
}

} // namespace

std::shared_ptr<HostSdk> hostSdk() {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    // The copy is made before the lock ends and keeps the object alive after a swap. Two calls in
    // a row may return different objects, so work that needs one and the same should keep the
    // reference.
    return state.sdk;
}

void setHostSdkForTesting(std::shared_ptr<HostSdk> sdk) {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    state.sdk = sdk ? std::move(sdk) : std::make_shared<SdkItself>();
}

// Readers may overlap, but the mutex is not recursive: a thread that holds it exclusively around
// `initialize` must not call readyManager.
std::shared_mutex& managerInitializationMutex() {
    // Never destroyed, like the rest of the host layer's process-wide state.
    static std::shared_mutex* mutex = new std::shared_mutex;
    return *mutex;
}

std::shared_ptr<orvexLumoLib::Manager> readyManager() {
    std::shared_ptr<orvexLumoLib::Manager> manager = hostSdk()->manager();
    const std::shared_lock lock(managerInitializationMutex());
    // The lock covers only this question and ends with the return, so the answer is a snapshot:
    // the reference keeps the manager alive, but a Terminate may shut it down right after. A
    // start-up holds the mutex just for the call of `initialize`, not while it waits for the
    // result; in that time isInitialized alone decides.
    return manager && manager->isInitialized() ? manager : nullptr;
}

} // namespace LumoLibManager::detail
