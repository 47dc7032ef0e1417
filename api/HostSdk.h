#pragma once

// What the host layer takes from the SDK beyond the objects' public interfaces: the manager, and the
// factories and library operations that have no public form. Tests put doubles in its place.

#include <memory>
#include <orvexLumoLib/Manager.h>
#include <orvexLumoLib/Representation.h>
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
};

/// The SDK itself, unless a test put a double in its place.
std::shared_ptr<HostSdk> hostSdk();
/// Null restores the SDK itself.
void setHostSdkForTesting(std::shared_ptr<HostSdk> sdk);

/// The manager when it is initialised: the host's queries answer at once without it.
std::shared_ptr<orvexLumoLib::Manager> readyManager();

} // namespace LumoLibManager::detail
