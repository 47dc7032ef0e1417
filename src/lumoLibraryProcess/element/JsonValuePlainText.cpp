/*
 * Converts one scalar member of a JSON object to text and returns the fallback when there is none.
 */
#include "element/ElementImpl.h"

#include <cstdio>
#include <rapidjson/document.h>

namespace _orvexLumoLib {

std::string jsonValueToPlainText(const rapidjson::Value& object, const char* key, const std::string& fallback,
                                 bool* found) {
    const rapidjson::Value* member = nullptr;
    if (object.IsObject() && key) {
        const auto entry = object.FindMember(key);
        member = entry == object.MemberEnd() ? nullptr : &entry->value;
    }
    // Lets the caller tell a real value from the fallback, even when both have the same text.
    if (found) {
        *found = member && !member->IsNull() && !member->IsObject() && !member->IsArray();
    }
    if (!member) {
        return fallback;
    }
    if (member->IsString()) {
        return std::string(member->GetString(), member->GetStringLength());
    }
    if (member->IsBool()) {
        return member->GetBool() ? "1" : "0";
    }
    // Non-negative values up to the signed maximum match here too, so only larger ones reach the
    // unsigned branch.
    if (member->IsInt64()) {
        return std::to_string(member->GetInt64());
    }
    if (member->IsUint64()) {
        return std::to_string(member->GetUint64());
    }
    if (member->IsNumber()) {
        // Fits the largest double: sign, 309 digits, point and six decimals. 0.5 becomes
        // "0.500000".
        char text[400];
        std::snprintf(text, sizeof text, "%f", member->GetDouble());
        return text;
    }
    return fallback;
}

} // namespace _orvexLumoLib
