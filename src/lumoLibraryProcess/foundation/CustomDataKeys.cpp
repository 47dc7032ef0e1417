/*
 * Joins and splits the '#' keys of custom data and writes its values as JSON text, taking an empty
 * serialization as a failure.
 */
#include "foundation/CustomDataKeys.h"

#include <OrvexMox/JSONSerialization.h>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

std::string customDataKey(const std::string& keyNamespace, const std::string& keyName) {
    // The namespace must hold no '#', because customDataEntries splits at the first one: "a#b"
    // with "c" would come back as "a" and "b#c". A '#' in the name survives.
    return keyNamespace + "#" + keyName;
}

std::string customDataValueText(const OrvexMox::JSONValue& value) {
    auto text = OrvexMox::serializeJSON(value.impl());
    if (text.empty()) {
        throw createErrorWithMessage(kErrorInvalidArgument, "The custom data value cannot be written as JSON",
                                     nullptr);
    }
    return text;
}

std::vector<orvexLumoLib::CustomDataEntry>
customDataEntries(const std::map<std::string, OrvexMox::JSONValue>& values) {
    std::vector<orvexLumoLib::CustomDataEntry> entries;
    for (const auto& [key, value] : values) {
        auto separator = key.find('#');
        if (separator != std::string::npos) {
            entries.push_back({key.substr(0, separator), key.substr(separator + 1), value});
        }
    }
    return entries;
}

} // namespace _orvexLumoLib
