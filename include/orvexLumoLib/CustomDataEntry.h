#pragma once

#include <OrvexMox/JSONValue.h>
#include <string>

namespace orvexLumoLib {

/// One custom-data value as the whole-map readers list it. The SDK stores each value under the key
/// "<keyNamespace>#<keyName>"; the readers split the key at its first '#', so the name may hold further
/// '#' characters, and keys without any '#' are not listed.
struct CustomDataEntry {
    std::string keyNamespace;
    std::string keyName;
    OrvexMox::JSONValue value;
};

} // namespace orvexLumoLib
