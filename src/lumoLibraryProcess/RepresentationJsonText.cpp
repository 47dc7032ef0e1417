/*
 * Reads a string member of a JSON object, with a fallback when the key gives no valid string.
 */
#include "RepresentationJsonText.h"

#include <OrvexMox/JSONValueImpl.h>

namespace _orvexLumoLib {

std::string getOptionalString(const OrvexMox::JSONObject& object, const char* key,
                              const std::string& fallback, bool* found) {
    auto text = object.stringValueForKey(key ? key : "");
    // Lets the caller tell a stored text that equals the fallback from a missing one.
    if (found)
        *found = text.isValid();
    return text.isValid() ? std::move(text.value()) : fallback;
}

} // namespace _orvexLumoLib
