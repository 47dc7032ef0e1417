#pragma once

// The configuration settings of the SAM-based storage mode: the local storage with the host's asset
// context, held weakly. Nothing in the SDK makes them and the back end refuses their mode (code 17).

#include "settings/LocalStorageConfigurationSettings.h"

namespace _orvexLumoLib {

class SAMBasedConfigurationSettings : public LocalStorageConfigurationSettings {
public:
    // Throws a shared error pointer of code 2, and makes nothing, when `assetContext` is empty
    // ("assetContext is invalid") or, after that, `storageLocation` is empty ("storageLocation is
    // invalid").
    static std::shared_ptr<orvexLumoLib::ConfigurationSettings>
    create(const std::shared_ptr<orvexLumoLib::AssetContext>& assetContext, std::string storageLocation,
           LocalStorageMap localStorageMap, std::vector<std::string> elementTypes,
           std::vector<std::string> localStorageList, uint8_t localStorageOptions,
           int64_t localRefreshInterval, bool localStorageFlagA, bool sharedStorageFlagA,
           bool localStorageFlagB, bool sharedStorageFlagB, std::shared_ptr<orvexLumoLib::Logger> logger,
           uint32_t localeIndex, bool localStorageFlagC);

    SAMBasedConfigurationSettings(const std::shared_ptr<orvexLumoLib::AssetContext>& assetContext,
                                  std::string storageLocation, LocalStorageMap localStorageMap,
                                  std::vector<std::string> elementTypes,
                                  std::vector<std::string> localStorageList, uint8_t localStorageOptions,
                                  int64_t localRefreshInterval, bool localStorageFlagA,
                                  bool sharedStorageFlagA, bool localStorageFlagB, bool sharedStorageFlagB,
                                  std::shared_ptr<orvexLumoLib::Logger> logger, uint32_t localeIndex,
                                  bool localStorageFlagC);

    int64_t localRefreshInterval() const override;
    uint8_t storageMode() const override;
    bool localStorageFlagC() const override;
    void assertLocalStorage() const override;
    // The context while the host still holds it.
    std::shared_ptr<orvexLumoLib::AssetContext> assetContext() const override;

private:
    const std::weak_ptr<orvexLumoLib::AssetContext> mAssetContext;
};

} // namespace _orvexLumoLib
