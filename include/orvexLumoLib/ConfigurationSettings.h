#pragma once

// The host's read-only settings for the SDK: application id, inter-process communication object,
// element types, log sink, locale of the localized library names and the time-outs of finding the
// library process. The host makes them once through a checking factory
// (`_orvexLumoLib::SharedStorageConfigurationSettings::create`) and passes them to every initialisation.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvexLumoLib {

class InterProcessCommunicationAndControl;
class Logger;

/// The host's context of the SAM-based storage mode; the SDK only holds it.
class AssetContext {
public:
    virtual ~AssetContext() = default;
};

/// Storage modes; the SDK supports only the shared storage.
enum StorageMode : uint8_t {
    kStorageModeShared = 0,
    kStorageModeLocal = 1,
    kStorageModeSAMBased = 2,
};

class ConfigurationSettings {
public:
    using LocalStorageMap = std::map<std::string, std::vector<uint64_t>>;

    virtual uint8_t localStorageOptions() const = 0;
    virtual const std::vector<std::string>& localStorageList() const = 0;
    virtual int64_t localRefreshInterval() const = 0;
    virtual bool localStorageFlagA() const = 0;
    /// The media types of the elements the host works with; library notifications are filtered by them.
    virtual const std::vector<std::string>& elementTypes() const = 0;
    virtual const LocalStorageMap& localStorageMap() const = 0;
    virtual const std::string& storageLocation() const = 0;
    virtual bool sharedStorageFlagA() const = 0;
    virtual const std::string& appId() const = 0;
    virtual uint8_t storageMode() const = 0;
    virtual const std::shared_ptr<InterProcessCommunicationAndControl>& ipcc() const = 0;
    virtual bool localStorageFlagB() const = 0;
    /// Its negation is passed on when libraries are made or updated from the service's answers.
    virtual bool sharedStorageFlagB() const = 0;
    /// Never empty for the settings the factories make.
    virtual std::shared_ptr<Logger> logger() const = 0;
    virtual uint32_t localeIndex() const = 0;
    virtual bool localStorageFlagC() const = 0;
    /// How long the library process may take to start, and the span over which it is queried (the
    /// query interval is a fiftieth of it), in milliseconds.
    virtual int64_t launchTimeoutMs() const = 0;
    virtual int64_t queryTimeoutMs() const = 0;
    virtual void assertLocalStorage() const = 0;
    virtual uintptr_t localStorageHandle() const = 0;
    virtual std::shared_ptr<AssetContext> assetContext() const = 0;
    /// Whether the runtime-settings file may route the service session through a local debugging
    /// proxy. That file can be written by any process of the user, so only the host can allow it.
    virtual bool allowsDebuggingProxy() const { return false; }

    virtual ~ConfigurationSettings() = default;
};

} // namespace orvexLumoLib
