#pragma once

// Whether the messaging library's broker program is installed. The messaging library finds and
// starts its broker itself; nothing in the SDK needs this, it answers a host that asks.

#include <cstdint>

namespace _orvexLumoLib {

inline constexpr int32_t kIPCBrokerFound = 0;
inline constexpr int32_t kIPCBrokerNotFound = 6;
inline constexpr int32_t kIPCBrokerSearchFailed = 7;

/// Windows: "OrvexIPCBroker.exe" below the 32-bit common program files folder, then below the
/// common program files folder ("\Orvex\Orvex Desktop Common\MsgDepot\"), then at the path that the
/// registry value HKLM\SOFTWARE\Orvex\Corvid\5.0 "OrvexIPCBroker" names (64-bit view), accepted
/// only when that path ends in the program's name.
/// Elsewhere: "OrvexIPCBroker" beside the loaded messaging library, from where the library starts it.
int32_t findIPCBroker();

} // namespace _orvexLumoLib
