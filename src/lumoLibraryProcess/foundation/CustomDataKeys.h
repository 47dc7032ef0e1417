#pragma once

// Custom data of libraries, elements and representations is stored under one key made of the key
// namespace, '#' and the key name.

#include <OrvexMox/JSONValue.h>
#include <map>
#include <orvexLumoLib/CustomDataEntry.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {

std::string customDataKey(const std::string& keyNamespace, const std::string& keyName);

// The value as JSON text; code 2 for one that JSON cannot hold (NaN or an infinity, anywhere in it),
// which no request body could carry.
std::string customDataValueText(const OrvexMox::JSONValue& value);
inline void checkCustomDataValue(const OrvexMox::JSONValue& value) {
    customDataValueText(value);
}

// The entries of a custom-data map in key order, each key split at its first '#'; keys without '#'
// are left out.
std::vector<orvexLumoLib::CustomDataEntry>
customDataEntries(const std::map<std::string, OrvexMox::JSONValue>& values);

} // namespace _orvexLumoLib
