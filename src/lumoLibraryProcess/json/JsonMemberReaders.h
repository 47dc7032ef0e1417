#pragma once

// Typed reads of one member of a parsed JSON object. The optional readers never fail: a member of
// another type counts as absent. `found`, when given, tells whether the member was read.

#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <string>

namespace _orvexLumoLib {

// The member's string; absent or not a string: code 30 "could not find the required key: '<key>'".
std::string getRequiredString(const OrvexMox::JSONObject& object, const char* key);

std::string getOptionalString(const OrvexMox::JSONObject& object, const char* key,
                              const std::string& fallback, bool* found);
bool getOptionalBool(const OrvexMox::JSONObject& object, const char* key, bool fallback, bool* found);
// An integer as it is; a decimal rounded to the nearest integer, halves away from zero. A negative
// number, or a decimal beyond the unsigned 64-bit range, counts as absent.
uint64_t getOptionalUnsigned(const OrvexMox::JSONObject& object, const char* key, uint64_t fallback,
                             bool* found);

} // namespace _orvexLumoLib
