/*
 * Layers a weakly held asset context over the local storage settings. `create` checks the context
 * and then the location before it builds the object, and the constructor hands everything but the
 * context to the local class. Three overrides skip that direct base and call the shared-storage
 * versions instead, so for those questions this mode answers like the shared one, although its
 * location, map, list and options come from the local class.
 */
#include "settings/SAMBasedConfigurationSettings.h"

#include <utility>

namespace _orvexLumoLib {

std::shared_ptr<orvexLumoLib::ConfigurationSettings> SAMBasedConfigurationSettings::create(
    const std::shared_ptr<orvexLumoLib::AssetContext>& assetContext, std::string storageLocation,
    LocalStorageMap localStorageMap, std::vector<std::string> elementTypes,
    std::vector<std::string> localStorageList, uint8_t localStorageOptions, int64_t localRefreshInterval,
    bool localStorageFlagA, bool sharedStorageFlagA, bool localStorageFlagB, bool sharedStorageFlagB,
    std::shared_ptr<orvexLumoLib::Logger> logger, uint32_t localeIndex, bool localStorageFlagC) {
    // The context is tested first, so when both arguments are empty the error names the context.
    if (!assetContext) {
        throwInvalidSetting("assetContext is invalid");
    }
    if (storageLocation.empty()) {
        throwInvalidSetting("storageLocation is invalid");
    }
    return std::make_shared<SAMBasedConfigurationSettings>(
        assetContext, std::move(storageLocation), std::move(localStorageMap), std::move(elementTypes),
        std::move(localStorageList), localStorageOptions, localRefreshInterval, localStorageFlagA,
        sharedStorageFlagA, localStorageFlagB, sharedStorageFlagB, std::move(logger), localeIndex,
        localStorageFlagC);
}

// Storing the context in a weak pointer adds no owner, so these settings do not prolong its life.
// The caller must keep its own reference for as long as the context is to be found.
SAMBasedConfigurationSettings::SAMBasedConfigurationSettings(
    const std::shared_ptr<orvexLumoLib::AssetContext>& assetContext, std::string storageLocation,
    LocalStorageMap localStorageMap, std::vector<std::string> elementTypes,
    std::vector<std::string> localStorageList, uint8_t localStorageOptions, int64_t localRefreshInterval,
    bool localStorageFlagA, bool sharedStorageFlagA, bool localStorageFlagB, bool sharedStorageFlagB,
    std::shared_ptr<orvexLumoLib::Logger> logger, uint32_t localeIndex, bool localStorageFlagC)
    : LocalStorageConfigurationSettings(std::move(storageLocation), std::move(localStorageMap),
                                        std::move(elementTypes), std::move(localStorageList),
                                        localStorageOptions, localRefreshInterval, localStorageFlagA,
                                        sharedStorageFlagA, localStorageFlagB, sharedStorageFlagB,
                                        std::move(logger), localeIndex, localStorageFlagC)
    , mAssetContext(assetContext) {}

// Answers the shared class's 0, whatever interval was passed. The local constructor still stores
// that interval, raised to 60 or more, but this getter does not read it.
int64_t SAMBasedConfigurationSettings::localRefreshInterval() const {
    return SharedStorageConfigurationSettings::localRefreshInterval();
}

uint8_t SAMBasedConfigurationSettings::storageMode() const {
    return orvexLumoLib::kStorageModeSAMBased;
}

// Answers the shared class's fixed true, so passing false for this flag to `create` does not show
// here.
bool SAMBasedConfigurationSettings::localStorageFlagC() const {
    return SharedStorageConfigurationSettings::localStorageFlagC();
}

// Throws, unlike the direct base, whose version does nothing. Code that needs the plain local mode
// thus rejects this one, although it derives from the local class.
void SAMBasedConfigurationSettings::assertLocalStorage() const {
    SharedStorageConfigurationSettings::assertLocalStorage();
}

// The result is empty once the last outside owner has released the context, so test it on every
// call. A non-empty result keeps the context alive while the caller holds it, and a later call may
// still come back empty.
std::shared_ptr<orvexLumoLib::AssetContext> SAMBasedConfigurationSettings::assetContext() const {
    return mAssetContext.lock();
}

} // namespace _orvexLumoLib
