/*
 * Collects a record's fields as its serialize calls visit, and hands them out as a JSON object.
 * Keyed values go straight into the member map, while indexed ones gather in the innermost open
 * array until endArray files that array under its key. An array that is never closed is therefore
 * missing from the result.
 */
#include "settings/JSONSerializer.h"

#include <utility>

namespace _orvexLumoLib {

using OrvexMox::JSONValue;

OrvexMox::JSONObject serializeToJSONObject(ISerializable& record) {
    // A fresh serializer for each record keeps a nested record's keys and open arrays apart from
    // those of the record around it.
    JSONSerializer serializer;
    record.serialize(serializer);
    return serializer.object();
}

OrvexMox::JSONObject JSONSerializer::object() const {
    return OrvexMox::JSONObject(members);
}

void JSONSerializer::store(const char* key, JSONValue value) {
    // A null key drops the value, as a std::string key cannot be built from null.
    if (key) {
        members.insert_or_assign(key, std::move(value));
    }
}

void JSONSerializer::append(JSONValue value) {
    if (!openArrays.empty()) {
        openArrays.back().push_back(std::move(value));
    }
}

void JSONSerializer::visit(size_t, ISerializable& value, bool) {
    append(serializeToJSONObject(value));
}

void JSONSerializer::visit(size_t, double& value, bool) {
    append(JSONValue(value));
}

void JSONSerializer::visit(size_t, int64_t& value, bool) {
    // int64_t is long on some platforms and long long on others; the cast gives the constructor
    // one type on both.
    append(JSONValue(static_cast<long long>(value)));
}

void JSONSerializer::visit(size_t, bool& value, bool) {
    append(JSONValue(value));
}

void JSONSerializer::visit(size_t, std::string& value, bool) {
    append(JSONValue(value));
}

void JSONSerializer::visit(const char* key, ISerializable& value, bool) {
    store(key, serializeToJSONObject(value));
}

void JSONSerializer::visit(const char* key, double& value, bool) {
    store(key, JSONValue(value));
}

void JSONSerializer::visit(const char* key, int64_t& value, bool) {
    store(key, JSONValue(static_cast<long long>(value)));
}

void JSONSerializer::visit(const char* key, bool& value, bool) {
    store(key, JSONValue(value));
}

void JSONSerializer::visit(const char* key, std::string& value, bool) {
    store(key, JSONValue(value));
}

size_t JSONSerializer::beginArray(const char*) {
    // The key is not needed until endArray, which takes it again and decides where the array is
    // stored.
    openArrays.emplace_back();
    return 0;
}

size_t JSONSerializer::endArray(const char* key) {
    if (openArrays.empty()) {
        return 0;
    }
    // Moved out before the pop destroys the slot.
    std::vector<JSONValue> values = std::move(openArrays.back());
    openArrays.pop_back();
    const size_t count = values.size();
    // The array goes into the member map even when another array is still open, so it does not
    // become an element of that one. With a null key it is dropped, though its count is still
    // returned.
    store(key, JSONValue(values));
    return count;
}

} // namespace _orvexLumoLib
