#pragma once

// The SDK's own log, as the host layer hands it over: its records go where the core library's log goes
// (standard error, the file named by DOVIZOZ_LOG_FILE, or the host's sink), under the SDK's tag as the
// category, and are silenced with it.

#include <memory>
#include <orvexLumoLib/Logger.h>

namespace LumoLibManager::detail {

std::shared_ptr<orvexLumoLib::Logger> createSdkLogger();

} // namespace LumoLibManager::detail
