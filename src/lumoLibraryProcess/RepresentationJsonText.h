#pragma once

#include <OrvexMox/JSONValue.h>
#include <string>

namespace _orvexLumoLib {

// The member's string when present and a string (`found` set to true), else `fallback` (`found` set to
// false). `found` may be null. Never throws.
std::string getOptionalString(const OrvexMox::JSONObject& object, const char* key,
                              const std::string& fallback, bool* found);

} // namespace _orvexLumoLib
