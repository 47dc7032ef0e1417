#pragma once

#include <cstdint>

namespace _orvexLumoLib {

// The current time in whole seconds since 1970-01-01 UTC: the created and modified dates of the
// groups and elements made on this machine.
int64_t secondsSinceEpoch();

} // namespace _orvexLumoLib
