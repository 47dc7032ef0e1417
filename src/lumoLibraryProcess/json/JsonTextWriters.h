#pragma once

// Request bodies written by hand, member by member, without white space. A member is `"key":value`;
// each writer puts a "," in front of its member unless it is the first of its object.

#include <OrvexMox/JSONValue.h>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace _orvexLumoLib {

// The bytes as the inside of a JSON string: quote, backslash and control bytes escaped (\b \t \n \f \r,
// others as \u00xx in lower-case hex); every other byte, UTF-8 sequences included, unchanged. The text
// may hold zero bytes.
std::string escapeJsonString(const char* text, size_t length);
inline std::string escapeJsonString(const std::string& text) {
    return escapeJsonString(text.data(), text.size());
}

// "custom_data" with the map as an object in key order: keys escaped, values as compact JSON.
void appendJsonCustomData(std::ostream& out, const std::map<std::string, OrvexMox::JSONValue>& customData,
                          bool first);

// A string member; neither the key nor the value is escaped here.
void appendJsonStringMember(std::ostream& out, const char* key, const char* value, bool first);
void appendJsonStringMember(std::ostream& out, const char* key, std::string value, bool first);

// A member whose value is already JSON text, written as it is.
void appendJsonRawMember(std::ostream& out, const char* key, std::string rawJson, bool first);
void appendJsonRawMember(std::ostream& out, const char* key, const char* rawJson, bool first);

void appendJsonUnsignedMember(std::ostream& out, const char* key, uint64_t value, bool first);

} // namespace _orvexLumoLib
