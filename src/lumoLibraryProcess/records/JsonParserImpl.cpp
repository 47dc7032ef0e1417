/*
 * Fills records from a parsed rapidjson tree. A helper names its fields one by one, and each visit
 * overload looks the name up in the current value, then converts what it finds, takes the default
 * or throws. A nested object or array item gets a parser of its own, one level deeper, with the
 * same record maker. Record lists drop an item that fails and go on, while a container of the
 * wrong JSON type fails the whole visit. Parsers hold plain pointers to the JSON values and the
 * maker, so both must outlive them.
 */
#include "records/JsonParserImpl.h"

#include "records/BackEndCodecLog.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"
#include "records/BackEndRecordMaker.h"
#include "records/BackEndRepresentationInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

using OrvexMox::Optional;

namespace {

// The error unwinds to the nearest readRecords above, which drops the item being read; with none
// on the way it leaves the visit altogether.
[[noreturn]] void fail(const std::string& message) {
    throw createErrorWithMessage(kErrorJsonParseFailed, message.c_str(), nullptr);
}

// Text up to the first NUL: the service's ids and names never hold one.
std::string textOf(const rapidjson::Value& value) {
    // GetString needs a string value: callers test IsString first or pass a member name, which is
    // a string by the JSON grammar.
    return std::string(value.GetString());
}

// The message is made only for a failure: most missing members have a default.
template <typename T>
void useDefaultOrFail(T& value, const Optional<T>& defaultValue, const char* key, const char* requirement) {
    // An Optional without a value marks the field as required.
    if (!defaultValue.isValid()) {
        fail(std::string("field ") + key + requirement);
    }
    value = defaultValue.value();
}

} // namespace

// The caller must have checked IsNumber. Integers are taken before the double path because a
// double has only 53 bits of precision: 9007199254740993 would come back as 9007199254740992.
uint64_t jsonNumberToUnsigned(const rapidjson::Value& number) {
    if (number.IsUint64()) {
        return number.GetUint64();
    }
    if (number.IsInt64()) {
        return 0; // negative
    }
    const double rounded = std::round(number.GetDouble());
    // Written as a negation so that NaN, which fails every comparison, gives 0 as well. -0.4
    // rounds to -0 and also ends here.
    if (!(rounded > 0)) {
        return 0;
    }
    // The bound is 2^64, as the largest uint64_t has no exact double. Converting a double at or
    // above it would be undefined behaviour.
    if (rounded >= 18446744073709551616.0) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(rounded);
}

int64_t jsonNumberToSigned(const rapidjson::Value& number) {
    if (number.IsInt64()) {
        return number.GetInt64();
    }
    if (number.IsUint64()) {
        return std::numeric_limits<int64_t>::max(); // above the signed range
    }
    // Fractions and numbers written with an exponent come here: -2.5 becomes -3, and 1e19 is
    // clamped to the maximum below.
    const double rounded = std::round(number.GetDouble());
    if (rounded >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    // Strictly less, unlike the upper test: -2^63 is itself a valid int64_t, while 2^63 is not.
    if (rounded < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(rounded);
}

// Null means that the name is missing; a member whose JSON value is null still gives a pointer.
// The lookup may build the index, which is why _members is mutable.
const rapidjson::Value* JsonParserImpl::member(const char* key) const {
    return _members.find(key);
}

// The root is level 0, so a parser at level 99 can still make one at level 100, and that one fails
// here. Inside readRecords this costs only the item that goes too deep.
JsonParserImpl JsonParserImpl::nested(const rapidjson::Value* value) const {
    if (_nesting >= kMaxNesting) {
        fail("json is nested too deeply");
    }
    return JsonParserImpl(value, *_maker, _nesting + 1);
}

void JsonParserImpl::visit(std::map<std::string, std::vector<LibrarySyncError>>& errors) {
    errors.clear();
    if (!_current->IsObject()) {
        fail("expected to be a Json Object");
    }
    for (const auto& entry : _current->GetObject()) {
        std::vector<LibrarySyncError> list;
        JsonParserImpl parser = nested(&entry.value);
        LibrarySyncErrorsSerializerHelper helper(&list);
        helper.visit(parser);
        // Assignment lets the last list win when a library id appears twice.
        errors[textOf(entry.name)] = std::move(list);
    }
}

// Stricter than readRecords: one bad item fails the whole visit, and the errors read before it
// stay in the vector.
void JsonParserImpl::visit(std::vector<LibrarySyncError>& errors) {
    errors.clear();
    if (!_current->IsArray()) {
        fail("LibSyncError field 'errors'must be a Json array");
    }
    for (const auto& item : _current->GetArray()) {
        LibrarySyncError error;
        JsonParserImpl parser = nested(&item);
        LibrarySyncErrorSerializerHelper helper(&error);
        helper.visit(parser);
        errors.push_back(std::move(error));
    }
}

void JsonParserImpl::visit(const char* key, CanBeVisited& object, int /*scope*/) {
    const rapidjson::Value* value = member(key);
    // A missing member leaves the object as it was, without an error; a JSON null is present and
    // fails the next check.
    if (value == nullptr) {
        return;
    }
    if (!value->IsObject()) {
        fail(std::string("field ") + key + " must be a Json Object");
    }
    JsonParserImpl parser = nested(value);
    object.visit(parser);
}

// Clearing first makes a missing member read as an empty list. Each item gets a new record from
// prepare, so a half-filled one is discarded with its iteration and leaves no trace in the list.
template <typename Helper, typename Record, typename Prepare>
void JsonParserImpl::readRecords(const char* key, std::vector<Record>& list, const char* kind,
                                 const char* notAnArray, Prepare&& prepare) {
    list.clear();
    const rapidjson::Value* value = member(key);
    if (value == nullptr) {
        return;
    }
    if (!value->IsArray()) {
        fail(std::string("field ") + key + notAnArray);
    }
    list.reserve(value->Size());
    for (const auto& item : value->GetArray()) {
        // Outside the try, so a failure to make a record is not mistaken for a bad item.
        Record record = prepare();
        // Other exception types, such as std::bad_alloc, pass through and end the visit.
        try {
            JsonParserImpl parser = nested(&item);
            Helper helper(record);
            helper.visit(parser);
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            // A bad item is left out on its own; in particular one malformed element no longer takes
            // its whole library, with all its other elements, out of the user's list.
            logSkippedRecord(kind, error);
            continue;
        }
        list.push_back(std::move(record));
    }
}

void JsonParserImpl::visit(const char* key, std::vector<BackEndRepresentationInfo>& list, bool child) {
    readRecords<BackEndRepresentationInfoSerializerHelper>(
        key, list, "representation", " for child representation must be a Json array", [this, child] {
            BackEndRepresentationInfo record = _maker->representation();
            // This runs in prepare, so the flag is already set when the helper visits the record.
            record.setIsChild(child);
            return record;
        });
    // Done after reading, so it replaces any relationship that the item's own JSON gave.
    if (child) {
        for (BackEndRepresentationInfo& record : list) {
            record.setRelationship("child");
        }
    }
}

// A null or empty key, or one that is not found, makes the current value itself the list. An
// object without the named member therefore has each of its member values tried as a library.
void JsonParserImpl::visit(const char* key, std::vector<BackEndLibraryInfo>& list) {
    const rapidjson::Value* node = _current;
    if (key != nullptr && *key != '\0') {
        if (const rapidjson::Value* value = member(key)) {
            node = value;
        }
    }
    list.clear();
    // createFromJson reports failure in its result, so no catch is needed here. It gets only the
    // item: the nesting level and maker of this parser are not passed on.
    auto add = [&list](const rapidjson::Value& item) {
        auto result = BackEndLibraryInfo::createFromJson(item);
        if (result.isValid()) {
            list.push_back(result.value());
        } else {
            logSkippedRecord("library", result.error());
        }
    };
    if (node->IsArray()) {
        for (const auto& item : node->GetArray()) {
            add(item);
        }
    } else if (node->IsObject()) {
        // Member names are ignored: an object holding two libraries under any names reads like an
        // array of the two.
        for (const auto& entry : node->GetObject()) {
            add(entry.value);
        }
    } else {
        fail("Invalid json for libraries: expecting the json top node to be a json-array or json-object");
    }
}

void JsonParserImpl::visit(const char* key, std::vector<BackEndGroupInfo>& list) {
    readRecords<BackEndGroupInfoSerializerHelper>(key, list, "group", " for groups must be a Json array",
                                                  [this] { return _maker->group(); });
}

void JsonParserImpl::visit(const char* key, std::vector<BackEndElementInfo>& list, bool /*writeEmpty*/) {
    readRecords<BackEndElementInfoSerializerHelper>(
        key, list, "element", " for elements must be a Json array", [this] { return _maker->element(); });
}

void JsonParserImpl::visit(const char* key, std::unordered_map<std::string, std::string>& map) {
    map.clear();
    const rapidjson::Value* value = member(key);
    if (value == nullptr) {
        return;
    }
    if (!value->IsObject()) {
        fail(std::string("field ") + key + " expected to be a Json Object");
    }
    // emplace keeps the first value of a repeated name, so {"a":"1","a":"2"} gives "1". A value
    // that is not a string fails the whole field.
    for (const auto& entry : value->GetObject()) {
        if (!entry.value.IsString()) {
            fail("member " + textOf(entry.name) + "  of object " + key + " expected to be a Json String");
        }
        // The reader has already decoded the escapes; the text is taken as it is.
        map.emplace(textOf(entry.name), textOf(entry.value));
    }
}

void JsonParserImpl::visit(const char* key, std::set<std::string>& set, bool skipNonStrings) {
    set.clear();
    const rapidjson::Value* value = member(key);
    if (value == nullptr) {
        return;
    }
    if (!value->IsArray()) {
        fail(std::string("field ") + key + " expected to be a Json Array");
    }
    for (const auto& item : value->GetArray()) {
        // With skipNonStrings, ["a", 1, "a"] gives just "a"; without it the 1 throws.
        if (item.IsString()) {
            set.insert(textOf(item));
        } else if (!skipNonStrings) {
            fail(std::string("item of array ") + key + " must be a Json string");
        }
    }
}

void JsonParserImpl::visit(const char* key, CustomDataMap& customData) {
    customData.clear();
    const rapidjson::Value* value = member(key);
    if (value == nullptr) {
        return;
    }
    // The type of the value is not checked here but left to fillCustomData, which gets the maker's
    // nodes that the parsers of this walk share.
    fillCustomData(customData, *value, _maker->nodes());
}

void JsonParserImpl::visit(const char* key, std::string& value, const Optional<std::string>& defaultValue) {
    const rapidjson::Value* found = member(key);
    // A member of another type, null included, counts as missing: it takes the default, or fails
    // if the field is required.
    if (found != nullptr && found->IsString()) {
        value = textOf(*found);
        return;
    }
    useDefaultOrFail(value, defaultValue, key, " is required ");
}

void JsonParserImpl::visit(const char* key, bool& value, const Optional<bool>& defaultValue) {
    if (const rapidjson::Value* found = member(key)) {
        // Anything present other than the literal true reads as false, including 1, "true" and
        // null; the default serves only a missing member.
        value = found->IsTrue();
        return;
    }
    useDefaultOrFail(value, defaultValue, key, " is required ");
}

void JsonParserImpl::visit(const char* key, uint64_t& value, const Optional<uint64_t>& defaultValue) {
    const rapidjson::Value* found = member(key);
    if (found != nullptr && found->IsNumber()) {
        // A negative number is still a number, so -5 gives 0 and not the default.
        value = jsonNumberToUnsigned(*found);
        return;
    }
    useDefaultOrFail(value, defaultValue, key, " is required and of unsigned number type");
}

// Shared by timestamps and dates, which are both read as plain signed numbers without any scaling.
void JsonParserImpl::readSigned(const char* key, int64_t& value, const Optional<int64_t>& defaultValue) {
    const rapidjson::Value* found = member(key);
    if (found != nullptr && found->IsNumber()) {
        value = jsonNumberToSigned(*found);
        return;
    }
    useDefaultOrFail(value, defaultValue, key, " is required and of number type");
}

void JsonParserImpl::visitTimestamp(const char* key, int64_t& value, const Optional<int64_t>& defaultValue) {
    readSigned(key, value, defaultValue);
}

void JsonParserImpl::visitDate(const char* key, int64_t& value, const Optional<int64_t>& defaultValue) {
    readSigned(key, value, defaultValue);
}

void JsonParserImpl::visit(const char* key, int32_t& value, const Optional<int32_t>& defaultValue) {
    const rapidjson::Value* found = member(key);
    if (found != nullptr && found->IsNumber()) {
        // Clamped in 64 bits before narrowing: 3000000000 becomes 2147483647, where a bare cast
        // would turn it negative.
        const int64_t wide = jsonNumberToSigned(*found);
        value = static_cast<int32_t>(std::clamp<int64_t>(wide, std::numeric_limits<int32_t>::min(),
                                                         std::numeric_limits<int32_t>::max()));
        return;
    }
    useDefaultOrFail(value, defaultValue, key, " is required and of number type");
}

} // namespace _orvexLumoLib
