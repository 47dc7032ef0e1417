#pragma once

#include <OrvexMox/JSONValue.h>
#include <cstddef>
#include <string>

namespace _orvexLumoLib {

// The bytes as the inside of a JSON string: quote, backslash and control bytes escaped (\b \t \n \f \r,
// others as \u00xx in lower-case hex); every other byte, UTF-8 sequences included, unchanged.
std::string escapeJsonString(const char* text, size_t length);

// The member's string when present and a string (`found` set to true), else `fallback` (`found` set to
// false). `found` may be null. Never throws.
std::string getOptionalString(const OrvexMox::JSONObject& object, const char* key,
                              const std::string& fallback, bool* found);

} // namespace _orvexLumoLib
