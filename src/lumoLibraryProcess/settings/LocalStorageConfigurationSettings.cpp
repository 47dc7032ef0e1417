/*
 * Holds the values of the local storage mode on top of the shared-storage settings, which keep the
 * element types, the two shared flags, the logger and the locale index. Callers go through
 * `create`, which refuses an empty location before the object exists; the constructor then moves
 * the values into const fields, so the getters answer the same for the object's whole life. The
 * getters replace the fixed answers of the base class with these stored values.
 */
#include "settings/LocalStorageConfigurationSettings.h"

#include <algorithm>
#include <utility>

namespace _orvexLumoLib {

namespace {

// Lower bound for the refresh interval, applied once in the constructor. A request of 5, 0 or -1
// becomes 60, while 90 stays 90.
constexpr int64_t kLeastLocalRefreshInterval = 60;

} // namespace

// The location is tested before anything is moved, since a moved-from string says nothing about
// what the caller passed. The other arguments go on unchecked.
std::shared_ptr<orvexLumoLib::ConfigurationSettings> LocalStorageConfigurationSettings::create(
    std::string storageLocation, LocalStorageMap localStorageMap, std::vector<std::string> elementTypes,
    std::vector<std::string> localStorageList, uint8_t localStorageOptions, int64_t localRefreshInterval,
    bool localStorageFlagA, bool sharedStorageFlagA, bool localStorageFlagB, bool sharedStorageFlagB,
    std::shared_ptr<orvexLumoLib::Logger> logger, uint32_t localeIndex, bool localStorageFlagC) {
    if (storageLocation.empty()) {
        throwInvalidSetting("localStorageLocation is invalid");
    }
    return std::make_shared<LocalStorageConfigurationSettings>(
        std::move(storageLocation), std::move(localStorageMap), std::move(elementTypes),
        std::move(localStorageList), localStorageOptions, localRefreshInterval, localStorageFlagA,
        sharedStorageFlagA, localStorageFlagB, sharedStorageFlagB, std::move(logger), localeIndex,
        localStorageFlagC);
}

// The base gets an empty app id, an empty `ipcc` and time-outs of 0, because this mode has none of
// them. An `appId()` or `ipcc()` call on this object therefore answers empty, and
// `allowsDebuggingProxy()` is false through the default argument. An empty logger is still
// replaced by the base.
LocalStorageConfigurationSettings::LocalStorageConfigurationSettings(
    std::string storageLocation, LocalStorageMap localStorageMap, std::vector<std::string> elementTypes,
    std::vector<std::string> localStorageList, uint8_t localStorageOptions, int64_t localRefreshInterval,
    bool localStorageFlagA, bool sharedStorageFlagA, bool localStorageFlagB, bool sharedStorageFlagB,
    std::shared_ptr<orvexLumoLib::Logger> logger, uint32_t localeIndex, bool localStorageFlagC)
    : SharedStorageConfigurationSettings({}, {}, std::move(elementTypes), sharedStorageFlagA,
                                         sharedStorageFlagB, std::move(logger), localeIndex, 0, 0)
    , mStorageLocation(std::move(storageLocation))
    , mLocalStorageMap(std::move(localStorageMap))
    , mLocalStorageList(std::move(localStorageList))
    , mLocalStorageOptions(localStorageOptions)
    , mLocalRefreshInterval(std::max(kLeastLocalRefreshInterval, localRefreshInterval))
    , mLocalStorageFlagA(localStorageFlagA)
    , mLocalStorageFlagB(localStorageFlagB)
    , mLocalStorageFlagC(localStorageFlagC) {}

uint8_t LocalStorageConfigurationSettings::localStorageOptions() const {
    return mLocalStorageOptions;
}

const std::vector<std::string>& LocalStorageConfigurationSettings::localStorageList() const {
    return mLocalStorageList;
}

// At least 60 here, but the SAM-based subclass overrides this and does not use the stored value.
int64_t LocalStorageConfigurationSettings::localRefreshInterval() const {
    return mLocalRefreshInterval;
}

bool LocalStorageConfigurationSettings::localStorageFlagA() const {
    return mLocalStorageFlagA;
}

const orvexLumoLib::ConfigurationSettings::LocalStorageMap&
LocalStorageConfigurationSettings::localStorageMap() const {
    return mLocalStorageMap;
}

const std::string& LocalStorageConfigurationSettings::storageLocation() const {
    return mStorageLocation;
}

uint8_t LocalStorageConfigurationSettings::storageMode() const {
    return orvexLumoLib::kStorageModeLocal;
}

bool LocalStorageConfigurationSettings::localStorageFlagB() const {
    return mLocalStorageFlagB;
}

// Without this override the base would answer 10000, since its constructor turns the 0 it is given
// into the default time-out. The same holds for `queryTimeoutMs`.
int64_t LocalStorageConfigurationSettings::launchTimeoutMs() const {
    return 0;
}

int64_t LocalStorageConfigurationSettings::queryTimeoutMs() const {
    return 0;
}

// The empty body is the passing case: it replaces the base version, which throws.
void LocalStorageConfigurationSettings::assertLocalStorage() const {}

bool LocalStorageConfigurationSettings::localStorageFlagC() const {
    return mLocalStorageFlagC;
}

} // namespace _orvexLumoLib
