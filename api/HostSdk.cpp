#include "HostSdk.h"

#include "library/LibraryInternal.h"
#include "representation/RepresentationImpl.h"

#include <future>
#include <mutex>

namespace LumoLibManager::detail {

namespace {

// The library's stock operations are still to be built; until then they answer "API is not yet
// implemented" (code 1) through the callback.
HostSdk::ElementResult stockOperationsNotYetBuilt(HostSdk::ElementCallback callback) {
    const orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Element>> answer(
        _orvexLumoLib::predefinedError(_orvexLumoLib::kErrorNotImplemented));
    if (callback) {
        callback(answer);
    }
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

    ElementResult addStockAudioElementThreeReps(
        orvexLumoLib::Library&, const std::string&, const std::string&, orvexLumoLib::StockLicenseKind,
        const orvexLumoLib::StockRepresentationData&, const orvexLumoLib::StockRepresentationData&,
        const orvexLumoLib::StockRepresentationData&, const orvexLumoLib::StockElementTrackingData&,
        const orvexLumoLib::StockElementMetadata&, const orvexLumoLib::StockElementMetadata&,
        ElementCallback callback) override {
        return stockOperationsNotYetBuilt(std::move(callback));
    }

    ElementResult addStockAudioElementTwoReps(orvexLumoLib::Library&, const std::string&, const std::string&,
                                              const orvexLumoLib::StockRepresentationData&,
                                              const orvexLumoLib::StockRepresentationData&,
                                              const orvexLumoLib::StockElementTrackingData&,
                                              const orvexLumoLib::StockElementMetadata&,
                                              ElementCallback callback) override {
        return stockOperationsNotYetBuilt(std::move(callback));
    }
};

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
    return state.sdk;
}

void setHostSdkForTesting(std::shared_ptr<HostSdk> sdk) {
    Installed& state = installed();
    std::lock_guard lock(state.mutex);
    state.sdk = sdk ? std::move(sdk) : std::make_shared<SdkItself>();
}

std::shared_ptr<orvexLumoLib::Manager> readyManager() {
    std::shared_ptr<orvexLumoLib::Manager> manager = hostSdk()->manager();
    return manager && manager->isInitialized() ? manager : nullptr;
}

} // namespace LumoLibManager::detail
