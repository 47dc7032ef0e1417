/*
 * Fills a record by letting its serialize call back into visit for its fields. A visit looks the
 * member up by key in the object, or by index in the innermost open array, and passes it to a
 * reading rule for its type. A nested record gets a parser of its own, so reading recurses through
 * serialize. beginArray and endArray must be paired, because they push and pop the array that
 * index visits read.
 */
#include "settings/JSONParser.h"

#include <cmath>
#include <limits>
#include <orvexLumoLib/Error.h>
#include <stdexcept>
#include <string>
#include <utility>

namespace _orvexLumoLib {

using OrvexMox::JSONObject;
using OrvexMox::JSONValue;
using OrvexMox::Optional;

namespace {

std::string missingKeyText(const std::string& name) {
    return "could not find the required key: '" + name + "'";
}

[[noreturn]] void throwMissingAsError(const std::string& name) {
    throw createErrorWithMessage(kErrorLogicalError, missingKeyText(name).c_str(), {});
}

[[noreturn]] void throwMissingAsLogicError(const std::string& name) {
    throw std::logic_error(missingKeyText(name));
}

// The reading rules, shared by the key-based and the index-based operations; `name` only names the
// field in an error.
void readRecord(const Optional<JSONValue>& found, const std::string& name, ISerializable& record,
                bool required) {
    // Absence is what throws here; a member that is present but not an object goes on as an empty
    // object, even when required.
    if (!found.isValid() && required) {
        throwMissingAsLogicError(name);
    }
    JSONObject object;
    if (found.isValid()) {
        object = found.value().optionalJSONObjectValue().valueOr(JSONObject());
    }
    JSONParser nested(std::move(object));
    // The nested record is read even from an empty object, so its own required fields can still
    // throw although this field is optional.
    record.serialize(nested);
}

void readDecimal(const Optional<JSONValue>& found, const std::string& name, double& value, bool required) {
    if (!found.isValid()) {
        if (required) {
            throwMissingAsLogicError(name);
        }
        return;
    }
    // A member that is not a number leaves the value untouched without an error, even for a
    // required field.
    if (const auto number = found.value().optionalDecimalValue(); number.isValid()) {
        value = number.value();
    }
}

void readInteger(const Optional<JSONValue>& found, const std::string& name, int64_t& value, bool required) {
    if (found.isValid()) {
        const JSONValue& member = found.value();
        if (member.valueType() == JSONValue::ValueType::Integer) {
            value = member.integerValue();
            return;
        }
        // A decimal is accepted for an integer field, so 2.5 is read as 3; other types fall
        // through to the required check below.
        if (member.valueType() == JSONValue::ValueType::Decimal) {
            value = roundedToInt64(member.decimalValue());
            return;
        }
    }
    if (required) {
        throwMissingAsError(name);
    }
}

// One rule serves booleans and strings: `read` is the JSONValue accessor that answers an empty
// optional for a member of another type, which then counts as missing.
template <typename T, typename Read>
void readTyped(const Optional<JSONValue>& found, const std::string& name, T& value, bool required,
               Read read) {
    if (found.isValid()) {
        if (auto typed = (found.value().*read)(); typed.isValid()) {
            value = std::move(typed.value());
            return;
        }
    }
    if (required) {
        throwMissingAsError(name);
    }
}

} // namespace

int64_t roundedToInt64(double value) noexcept {
    const double rounded = std::round(value);
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(rounded)) {
        return 0;
    }
    // The bound is 2^63, which a double holds exactly, while the largest int64_t is one less and
    // would round up to it; hence >= here. Casting a value at or beyond it would be undefined.
    if (rounded >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    // -2^63 itself fits in an int64_t, so this comparison is strict.
    if (rounded < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(rounded);
}

JSONParser::JSONParser(JSONObject source)
    : object(std::move(source)) {}

Optional<JSONValue> JSONParser::valueFor(const char* key) const {
    return key ? object.valueForKey(key) : Optional<JSONValue>();
}

Optional<JSONValue> JSONParser::valueFor(size_t index) const {
    // Tested before back(), which is undefined on an empty deque.
    if (openArrays.empty() || index >= openArrays.back().count()) {
        return {};
    }
    return openArrays.back().valueAtIndex(index);
}

void JSONParser::visit(size_t index, ISerializable& value, bool required) {
    // With no array open an index visit does nothing, even for a required field; the guard keeps
    // the reading rule from throwing for it. With one open, an index past the end counts as
    // missing, and the error names the index, such as '4'.
    if (!openArrays.empty()) {
        readRecord(valueFor(index), std::to_string(index), value, required);
    }
}

void JSONParser::visit(size_t index, double& value, bool required) {
    if (!openArrays.empty()) {
        readDecimal(valueFor(index), std::to_string(index), value, required);
    }
}

void JSONParser::visit(size_t index, int64_t& value, bool required) {
    if (!openArrays.empty()) {
        readInteger(valueFor(index), std::to_string(index), value, required);
    }
}

void JSONParser::visit(size_t index, bool& value, bool required) {
    if (!openArrays.empty()) {
        readTyped(valueFor(index), std::to_string(index), value, required, &JSONValue::optionalBooleanValue);
    }
}

void JSONParser::visit(size_t index, std::string& value, bool required) {
    if (!openArrays.empty()) {
        readTyped(valueFor(index), std::to_string(index), value, required, &JSONValue::optionalStringValue);
    }
}

void JSONParser::visit(const char* key, ISerializable& value, bool required) {
    // A null key finds no member and is named as empty text in an error, since building a
    // std::string from null is undefined.
    readRecord(valueFor(key), key ? key : "", value, required);
}

void JSONParser::visit(const char* key, double& value, bool required) {
    readDecimal(valueFor(key), key ? key : "", value, required);
}

void JSONParser::visit(const char* key, int64_t& value, bool required) {
    readInteger(valueFor(key), key ? key : "", value, required);
}

void JSONParser::visit(const char* key, bool& value, bool required) {
    readTyped(valueFor(key), key ? key : "", value, required, &JSONValue::optionalBooleanValue);
}

void JSONParser::visit(const char* key, std::string& value, bool required) {
    readTyped(valueFor(key), key ? key : "", value, required, &JSONValue::optionalStringValue);
}

// The count returned is the limit for the index visits that follow. The key is looked up in the
// object even while another array is open, so an array nested directly in an array cannot be
// reached this way.
size_t JSONParser::beginArray(const char* key) {
    const auto found = valueFor(key);
    openArrays.push_back(found.isValid()
                             ? found.value().optionalJSONArrayValue().valueOr(OrvexMox::JSONArray())
                             : OrvexMox::JSONArray());
    return openArrays.back().count();
}

size_t JSONParser::endArray(const char*) {
    if (openArrays.empty()) {
        return 0;
    }
    // Taken before the pop, which destroys the array; it equals what the matching beginArray
    // returned.
    const size_t count = openArrays.back().count();
    openArrays.pop_back();
    return count;
}

} // namespace _orvexLumoLib
