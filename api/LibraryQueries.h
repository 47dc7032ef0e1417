#pragma once

// The library lookups that the element functions start with.

#include "HostWaits.h"

#include <memory>
#include <orvexLumoLib/Library.h>
#include <string>

namespace LumoLibManager::detail {

/// The library under `libraryId`; null when the SDK is not ready, there is no such library, or the
/// answer comes after `deadline`. Blocks on the SDK's main queue: for the host layer's workers only.
std::shared_ptr<orvexLumoLib::Library> getLibrary(const std::string& libraryId, const Deadline& deadline);

} // namespace LumoLibManager::detail
