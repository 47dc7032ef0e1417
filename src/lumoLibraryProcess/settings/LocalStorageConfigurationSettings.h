#pragma once

// The configuration settings of the local storage mode. Nothing in the SDK makes them and the back end
// refuses their mode (code 17); they exist so that a host built for that mode still links and fails
// cleanly.

#include "settings/SharedStorageConfigurationSettings.h"

namespace _orvexLumoLib {

class LocalStorageConfigurationSettings : public SharedStorageConfigurationSettings {
public:
    // Throws a shared error pointer of code 2 ("localStorageLocation is invalid"), and makes nothing,
    // when `storageLocation` is empty.
    static std::shared_ptr<orvexLumoLib::ConfigurationSettings>
    create(std::string storageLocation, LocalStorageMap localStorageMap,
           std::vector<std::string> elementTypes, std::vector<std::string> localStorageList,
           uint8_t localStorageOptions, int64_t localRefreshInterval, bool localStorageFlagA,
           bool sharedStorageFlagA, bool localStorageFlagB, bool sharedStorageFlagB,
           std::shared_ptr<orvexLumoLib::Logger> logger, uint32_t localeIndex, bool localStorageFlagC);

    // Does not check its arguments; the refresh interval is kept at 60 or more.
    LocalStorageConfigurationSettings(std::string storageLocation, LocalStorageMap localStorageMap,
                                      std::vector<std::string> elementTypes,
                                      std::vector<std::string> localStorageList, uint8_t localStorageOptions,
                                      int64_t localRefreshInterval, bool localStorageFlagA,
                                      bool sharedStorageFlagA, bool localStorageFlagB,
                                      bool sharedStorageFlagB, std::shared_ptr<orvexLumoLib::Logger> logger,
                                      uint32_t localeIndex, bool localStorageFlagC);

    uint8_t localStorageOptions() const override;
    const std::vector<std::string>& localStorageList() const override;
    int64_t localRefreshInterval() const override;
    bool localStorageFlagA() const override;
    const LocalStorageMap& localStorageMap() const override;
    const std::string& storageLocation() const override;
    uint8_t storageMode() const override;
    bool localStorageFlagB() const override;
    // No library process is looked for in this mode.
    int64_t launchTimeoutMs() const override;
    int64_t queryTimeoutMs() const override;
    void assertLocalStorage() const override;
    bool localStorageFlagC() const override;

private:
    const std::string mStorageLocation;
    const LocalStorageMap mLocalStorageMap;
    const std::vector<std::string> mLocalStorageList;
    const uint8_t mLocalStorageOptions;
    const int64_t mLocalRefreshInterval;
    const bool mLocalStorageFlagA;
    const bool mLocalStorageFlagB;
    const bool mLocalStorageFlagC;
};

} // namespace _orvexLumoLib
