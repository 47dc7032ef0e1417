/*
 * Looks up one member of a parsed JSON object by key and converts it to a plain C++ value. The
 * required reader throws when no string is found; the optional ones turn the lookup into a
 * std::optional and pass it to one helper, which picks the value or the fallback and fills
 * `found`. A null key is looked up as the empty string.
 */
#include "json/JsonMemberReaders.h"

#include <cmath>
#include <optional>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

template <class T>
T answer(std::optional<T> value, T fallback, bool* found) {
    // Written for both outcomes, so the caller need not initialise the flag; a null pointer means
    // the caller does not ask.
    if (found) {
        *found = value.has_value();
    }
    return value ? std::move(*value) : std::move(fallback);
}

std::optional<uint64_t> unsignedValue(const OrvexMox::JSONValue& value) {
    switch (value.valueType()) {
    case OrvexMox::JSONValue::ValueType::Integer: {
        const long long integer = value.integerValue();
        return integer < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(integer));
    }
    case OrvexMox::JSONValue::ValueType::Decimal: {
        // std::round rounds halves away from zero; 2^64 itself is the first value out of range.
        const double rounded = std::round(value.decimalValue());
        // Tested before the cast, which is undefined for a value out of range. The negated form
        // also refuses NaN, for which both comparisons are false. 2.5 gives 3; -0.4 rounds to
        // negative zero, passes and gives 0; -0.5 rounds to -1 and is refused.
        if (!(rounded >= 0.0 && rounded < 18446744073709551616.0)) {
            return std::nullopt;
        }
        return static_cast<uint64_t>(rounded);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::string getRequiredString(const OrvexMox::JSONObject& object, const char* key) {
    auto text = object.stringValueForKey(key ? key : "");
    if (!text.isValid()) {
        const std::string message =
            std::string("could not find the required key: '") + (key ? key : "") + "'";
        throw createErrorWithMessage(kErrorLogicalError, message.c_str(), nullptr);
    }
    return std::move(text.value());
}

std::string getOptionalString(const OrvexMox::JSONObject& object, const char* key,
                              const std::string& fallback, bool* found) {
    auto text = object.stringValueForKey(key ? key : "");
    return answer(text.isValid() ? std::optional<std::string>(std::move(text.value())) : std::nullopt,
                  fallback, found);
}

bool getOptionalBool(const OrvexMox::JSONObject& object, const char* key, bool fallback, bool* found) {
    auto flag = object.booleanValueForKey(key ? key : "");
    return answer(flag.isValid() ? std::optional<bool>(flag.value()) : std::nullopt, fallback, found);
}

uint64_t getOptionalUnsigned(const OrvexMox::JSONObject& object, const char* key, uint64_t fallback,
                             bool* found) {
    auto member = object.valueForKey(key ? key : "");
    return answer(member.isValid() ? unsignedValue(member.value()) : std::nullopt, fallback, found);
}

} // namespace _orvexLumoLib
