#pragma once

#include <cstdint>

namespace orvexLumoLib {

/// What another application asks this one to do with an element. The values travel as 32-bit integers.
enum eElementAction : int32_t {
    /// Also what a request that names no action asks.
    kElementActionEdit = 0,
    kElementActionOpenStock = 1,
    kElementActionSendTo = 2,
};

} // namespace orvexLumoLib
