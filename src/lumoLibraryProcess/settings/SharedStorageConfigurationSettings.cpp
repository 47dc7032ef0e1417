/*
 * Stores what the host passes for the shared storage and gives fixed answers to the questions that
 * belong to other modes. `create` checks the app id and the communication object, then the
 * constructor clamps the time-outs and makes sure there is a logger. The local settings derive
 * from this class and override many of the fixed answers, and the SAM-based ones call some of them
 * again by name, so changing a constant here can change other modes too. The helpers at the top
 * serve the derived classes as well.
 */
#include "settings/SharedStorageConfigurationSettings.h"

#include "settings/DefaultLogger.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::AssetContext;
using orvexLumoLib::ConfigurationSettings;
using orvexLumoLib::InterProcessCommunicationAndControl;
using orvexLumoLib::Logger;

// Results lie between 1 and 600000: 0 and -5 give 10000, 1 stays 1, and 700000 gives 600000.
int64_t clampedResolverTimeoutMs(int64_t timeoutMs) noexcept {
    if (timeoutMs < 1) {
        return kDefaultResolverTimeoutMs;
    }
    return std::min(timeoutMs, kMaxResolverTimeoutMs);
}

// The getters return references, so they need an object that outlives the call; returning a
// temporary would leave the caller with a dangling reference. The static is built on first use,
// and that is thread-safe. The map and the text below work the same way.
const std::vector<std::string>& emptyStringList() {
    static const std::vector<std::string> list;
    return list;
}

const ConfigurationSettings::LocalStorageMap& emptyLocalStorageMap() {
    static const ConfigurationSettings::LocalStorageMap map;
    return map;
}

const std::string& emptyString() {
    static const std::string text;
    return text;
}

// The `create` methods rely on this not returning: they go straight on to build the object after
// the call.
void throwInvalidSetting(const char* text) {
    throw createErrorWithMessage(kErrorInvalidArgument, text, {});
}

std::shared_ptr<ConfigurationSettings> SharedStorageConfigurationSettings::create(
    std::string appId, std::shared_ptr<InterProcessCommunicationAndControl> ipcc,
    std::vector<std::string> elementTypes, bool sharedStorageFlagA, bool sharedStorageFlagB,
    std::shared_ptr<Logger> logger, uint32_t localeIndex, int64_t launchTimeoutMs, int64_t queryTimeoutMs,
    bool allowsDebuggingProxy) {
    // Checked before `ipcc`, so when both are empty the error is about the app id.
    if (appId.empty()) {
        throwInvalidSetting("appId is empty");
    }
    if (!ipcc) {
        throwInvalidSetting("ipcc is invalid");
    }
    return std::make_shared<SharedStorageConfigurationSettings>(
        std::move(appId), std::move(ipcc), std::move(elementTypes), sharedStorageFlagA, sharedStorageFlagB,
        std::move(logger), localeIndex, launchTimeoutMs, queryTimeoutMs, allowsDebuggingProxy);
}

// The derived local settings call this directly with an empty app id, an empty `ipcc` and
// time-outs of 0, so a check added here would break them. The logger is tested before it is moved,
// and the fallback is created only when none was given.
SharedStorageConfigurationSettings::SharedStorageConfigurationSettings(
    std::string appId, std::shared_ptr<InterProcessCommunicationAndControl> ipcc,
    std::vector<std::string> elementTypes, bool sharedStorageFlagA, bool sharedStorageFlagB,
    std::shared_ptr<Logger> logger, uint32_t localeIndex, int64_t launchTimeoutMs, int64_t queryTimeoutMs,
    bool allowsDebuggingProxy)
    : mAppId(std::move(appId))
    , mIpcc(std::move(ipcc))
    , mElementTypes(std::move(elementTypes))
    , mSharedStorageFlagA(sharedStorageFlagA)
    , mSharedStorageFlagB(sharedStorageFlagB)
    , mLogger(logger ? std::move(logger) : std::make_shared<DefaultLogger>())
    , mLocaleIndex(localeIndex)
    , mLaunchTimeoutMs(clampedResolverTimeoutMs(launchTimeoutMs))
    , mQueryTimeoutMs(clampedResolverTimeoutMs(queryTimeoutMs))
    , mAllowsDebuggingProxy(allowsDebuggingProxy) {}

// A constant, not a stored value; the local settings override it with the caller's options.
uint8_t SharedStorageConfigurationSettings::localStorageOptions() const {
    return 7;
}

const std::vector<std::string>& SharedStorageConfigurationSettings::localStorageList() const {
    return emptyStringList();
}

// This 0 lies below the local mode's minimum of 60. The SAM-based settings return it as well.
int64_t SharedStorageConfigurationSettings::localRefreshInterval() const {
    return 0;
}

bool SharedStorageConfigurationSettings::localStorageFlagA() const {
    return true;
}

const std::vector<std::string>& SharedStorageConfigurationSettings::elementTypes() const {
    return mElementTypes;
}

const ConfigurationSettings::LocalStorageMap& SharedStorageConfigurationSettings::localStorageMap() const {
    return emptyLocalStorageMap();
}

const std::string& SharedStorageConfigurationSettings::storageLocation() const {
    return emptyString();
}

bool SharedStorageConfigurationSettings::sharedStorageFlagA() const {
    return mSharedStorageFlagA;
}

const std::string& SharedStorageConfigurationSettings::appId() const {
    return mAppId;
}

uint8_t SharedStorageConfigurationSettings::storageMode() const {
    return orvexLumoLib::kStorageModeShared;
}

// Not empty when the object came from this class's `create`, but empty in the local and SAM-based
// settings. The reference is valid only as long as the settings object; copy the pointer to keep
// it longer.
const std::shared_ptr<InterProcessCommunicationAndControl>& SharedStorageConfigurationSettings::ipcc() const {
    return mIpcc;
}

bool SharedStorageConfigurationSettings::localStorageFlagB() const {
    return false;
}

bool SharedStorageConfigurationSettings::sharedStorageFlagB() const {
    return mSharedStorageFlagB;
}

// Never empty, because the constructor fills in a default. The copy shares ownership, so a caller
// may keep the logger after the settings are gone.
std::shared_ptr<Logger> SharedStorageConfigurationSettings::logger() const {
    return mLogger;
}

uint32_t SharedStorageConfigurationSettings::localeIndex() const {
    return mLocaleIndex;
}

bool SharedStorageConfigurationSettings::localStorageFlagC() const {
    return true;
}

// Already clamped, so a host that passed 0 reads 10000 here. The local settings override both
// time-outs with 0.
int64_t SharedStorageConfigurationSettings::launchTimeoutMs() const {
    return mLaunchTimeoutMs;
}

int64_t SharedStorageConfigurationSettings::queryTimeoutMs() const {
    return mQueryTimeoutMs;
}

// Throwing is the default answer; the local settings replace it with an empty body, and the
// SAM-based ones call back to this version.
void SharedStorageConfigurationSettings::assertLocalStorage() const {
    throw predefinedError(kErrorLogicalError);
}

uintptr_t SharedStorageConfigurationSettings::localStorageHandle() const {
    return 0;
}

// Only the SAM-based settings override this, so callers must expect an empty pointer from the
// other modes.
std::shared_ptr<AssetContext> SharedStorageConfigurationSettings::assetContext() const {
    return {};
}

// False unless the host asked for it, since the parameter defaults to false and the derived
// settings do not pass it.
bool SharedStorageConfigurationSettings::allowsDebuggingProxy() const {
    return mAllowsDebuggingProxy;
}

} // namespace _orvexLumoLib
