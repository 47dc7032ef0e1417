#pragma once

// The library lookups that the element functions start with.

#include <memory>
#include <orvexLumoLib/Library.h>
#include <string>

namespace LumoLibManager::detail {

/// The library under `libraryId`; null when the SDK is not ready, there is no such library, or the
/// answer is late.
std::shared_ptr<orvexLumoLib::Library> getLibrary(const std::string& libraryId);

} // namespace LumoLibManager::detail
