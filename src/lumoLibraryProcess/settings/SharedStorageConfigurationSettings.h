#pragma once

// The configuration settings of the shared storage, the one mode the SDK supports: what the host
// makes at its first initialisation.

#include <orvexLumoLib/ConfigurationSettings.h>

namespace _orvexLumoLib {

// The resolver's time-outs: 0 (and any other value below 1) means the default; longer ones are cut to
// the maximum, so that finding the library process always ends.
inline constexpr int64_t kDefaultResolverTimeoutMs = 10000;
inline constexpr int64_t kMaxResolverTimeoutMs = 10 * 60 * 1000;
int64_t clampedResolverTimeoutMs(int64_t timeoutMs) noexcept;

class SharedStorageConfigurationSettings : public orvexLumoLib::ConfigurationSettings {
public:
    // Throws a shared error pointer of code 2, and makes nothing, when `appId` is empty ("appId is
    // empty") or, after that, `ipcc` is empty ("ipcc is invalid"). Nothing is trimmed.
    static std::shared_ptr<orvexLumoLib::ConfigurationSettings>
    create(std::string appId, std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc,
           std::vector<std::string> elementTypes, bool sharedStorageFlagA, bool sharedStorageFlagB,
           std::shared_ptr<orvexLumoLib::Logger> logger, uint32_t localeIndex, int64_t launchTimeoutMs,
           int64_t queryTimeoutMs, bool allowsDebuggingProxy = false);

    // Does not check its arguments. An empty logger is replaced by a new DefaultLogger, the time-outs
    // go through clampedResolverTimeoutMs.
    SharedStorageConfigurationSettings(
        std::string appId, std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc,
        std::vector<std::string> elementTypes, bool sharedStorageFlagA, bool sharedStorageFlagB,
        std::shared_ptr<orvexLumoLib::Logger> logger, uint32_t localeIndex, int64_t launchTimeoutMs,
        int64_t queryTimeoutMs, bool allowsDebuggingProxy = false);

    uint8_t localStorageOptions() const override;
    const std::vector<std::string>& localStorageList() const override;
    int64_t localRefreshInterval() const override;
    bool localStorageFlagA() const override;
    const std::vector<std::string>& elementTypes() const override;
    const LocalStorageMap& localStorageMap() const override;
    const std::string& storageLocation() const override;
    bool sharedStorageFlagA() const override;
    const std::string& appId() const override;
    uint8_t storageMode() const override;
    const std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl>& ipcc() const override;
    bool localStorageFlagB() const override;
    bool sharedStorageFlagB() const override;
    std::shared_ptr<orvexLumoLib::Logger> logger() const override;
    uint32_t localeIndex() const override;
    bool localStorageFlagC() const override;
    int64_t launchTimeoutMs() const override;
    int64_t queryTimeoutMs() const override;
    // Throws the shared error of code 30: this is not the local storage.
    void assertLocalStorage() const override;
    uintptr_t localStorageHandle() const override;
    std::shared_ptr<orvexLumoLib::AssetContext> assetContext() const override;
    bool allowsDebuggingProxy() const override;

private:
    const std::string mAppId;
    const std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> mIpcc;
    const std::vector<std::string> mElementTypes;
    const bool mSharedStorageFlagA;
    const bool mSharedStorageFlagB;
    const std::shared_ptr<orvexLumoLib::Logger> mLogger;
    const uint32_t mLocaleIndex;
    const int64_t mLaunchTimeoutMs;
    const int64_t mQueryTimeoutMs;
    const bool mAllowsDebuggingProxy;
};

// The empty list, map and text that settings without such a value hand out by reference.
const std::vector<std::string>& emptyStringList();
const orvexLumoLib::ConfigurationSettings::LocalStorageMap& emptyLocalStorageMap();
const std::string& emptyString();

// Throws the SDK error of code 2 with `text` as its description.
[[noreturn]] void throwInvalidSetting(const char* text);

} // namespace _orvexLumoLib
