#include "HostSdk.h"

#include "representation/RepresentationImpl.h"

#include <mutex>

namespace LumoLibManager::detail {

namespace {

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
