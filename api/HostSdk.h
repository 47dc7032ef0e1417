#pragma once

// What the host layer takes from the SDK beyond the objects' public interfaces: the manager, and the
// factories and library operations that have no public form. Tests put doubles in its place.

#include <functional>
#include <memory>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Library.h>
#include <orvexLumoLib/Manager.h>
#include <orvexLumoLib/Representation.h>
#include <orvexLumoLib/StockElementData.h>
#include <shared_mutex>
#include <string>

namespace LumoLibManager::detail {

class HostSdk {
public:
    virtual ~HostSdk() = default;

    /// The process-wide manager; null when there is none.
    virtual std::shared_ptr<orvexLumoLib::Manager> manager() = 0;
    /// A full-size representation of a local file of `type` that the service takes over (moves); null
    /// when the path is refused.
    virtual std::shared_ptr<orvexLumoLib::Representation> representationOfFile(const std::string& type,
                                                                               const std::string& path) = 0;

    using ElementResult = orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Element>>;
    using ElementCallback = orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Element>>;

    /// Runs `task` on the main queue of `library`'s session, where the library's changes that it calls go
    /// out to the service before it ends; false when the queue refused it. The doubles run it at once.
    virtual bool runOnMainQueueOf(const orvexLumoLib::Library& library, std::function<void()> task) {
        (void)library;
        task();
        return true;
    }
    /// The library's stock operations: a licensed element of three sources (the licensed file as primary,
    /// the asset's address and file as renditions), or an unlicensed one of two (the address as primary).
    /// Every failure reaches the callback.
    virtual ElementResult addStockAudioElementThreeReps(
        orvexLumoLib::Library& library, const std::string& name, const std::string& type,
        orvexLumoLib::StockLicenseKind licenseKind, const orvexLumoLib::StockRepresentationData& licensed,
        const orvexLumoLib::StockRepresentationData& assetUrl,
        const orvexLumoLib::StockRepresentationData& localFile,
        const orvexLumoLib::StockElementTrackingData& tracking,
        const orvexLumoLib::StockElementMetadata& licensedMetadata,
        const orvexLumoLib::StockElementMetadata& assetUrlMetadata, ElementCallback callback) = 0;
    virtual ElementResult addStockAudioElementTwoReps(
        orvexLumoLib::Library& library, const std::string& name, const std::string& type,
        const orvexLumoLib::StockRepresentationData& assetUrl,
        const orvexLumoLib::StockRepresentationData& localFile,
        const orvexLumoLib::StockElementTrackingData& tracking,
        const orvexLumoLib::StockElementMetadata& assetUrlMetadata, ElementCallback callback) = 0;
};

/// The SDK itself, unless a test put a double in its place.
std::shared_ptr<HostSdk> hostSdk();
/// Null restores the SDK itself.
void setHostSdkForTesting(std::shared_ptr<HostSdk> sdk);

/// The manager's `initialize` replaces the shared data that its other calls read, so nothing may call the
/// manager meanwhile: a start-up holds this exclusively while it calls `initialize`, `readyManager` holds
/// it shared while it asks.
std::shared_mutex& managerInitializationMutex();

/// The manager when it is initialised: the host's queries answer at once without it.
std::shared_ptr<orvexLumoLib::Manager> readyManager();

} // namespace LumoLibManager::detail
