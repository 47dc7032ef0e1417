#pragma once

// Readers of members of the library service's answers, as the requests of groups, elements and
// representations read them. Failures are thrown as shared error pointers of code 30.

#include <cstdint>
#include <rapidjson/fwd.h>
#include <string>

namespace _orvexLumoLib {

// A member as text: a string as it is, a Boolean as "1" or "0", an integer in decimal, another number
// as "%f" would write it; `fallback` for a missing member, null, an object or an array (and for an
// answer that is no object). `found`, when given, tells whether a member of the other kinds was there.
std::string jsonValueToPlainText(const rapidjson::Value& object, const char* key, const std::string& fallback,
                                 bool* found);
// A required signed (unsigned) 64-bit member: code 30 "could not find the required key'<key>'" when it
// is missing, "expected Int64 (Uint64) value for key '<key>'" when it is of another type.
int64_t getRequiredInt64(const rapidjson::Value& object, const char* key);
uint64_t getRequiredUint64(const rapidjson::Value& object, const char* key);
// The member's string when it is present, a string and not empty; otherwise `fallback`.
std::string nonEmptyStringOr(const rapidjson::Value& object, const char* key, const std::string& fallback);

} // namespace _orvexLumoLib
