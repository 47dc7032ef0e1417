#pragma once

#include "Model.h"

#include <cstdint>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <string>
#include <string_view>

// Small readers and writers over RapidJSON used by the records, the service and the state file.
namespace lumo::libproc::json {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;
using Value = rapidjson::Value;

// Parses strictly, without recursion; false (and an empty document) when the text is not one JSON
// document or nests more than 512 arrays and objects deep.
bool parse(std::string_view text, rapidjson::Document& doc);

std::string compact(const Value& value);

const Value* member(const Value& object, const char* key);
std::string getString(const Value& object, const char* key, const std::string& fallback = {});
int64_t getInt(const Value& object, const char* key, int64_t fallback = 0);
bool getBool(const Value& object, const char* key, bool fallback = false);
// Every member of an object as key -> compact JSON text; a null member is kept as the value null.
CustomData customDataOf(const Value& object);

inline void key(Writer& w, std::string_view k) {
    w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
}
inline void string(Writer& w, std::string_view s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}
inline void member(Writer& w, std::string_view k, std::string_view s) {
    key(w, k);
    string(w, s);
}
void writeCustomData(Writer& w, const CustomData& data);
// Sets each member of `changes` (an object) in `data`; null is a value like any other, as the SDK
// keeps it, never a removal.
void mergeCustomData(CustomData& data, const Value& changes);

// {"<key>": <what write(w) writes>}
template <class F>
std::string objectWith(std::string_view k, F&& write) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    key(w, k);
    write(w);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
void writeStrings(Writer& w, const std::vector<std::string>& items);

// {"error":"<message>"}, the body of every refusal.
std::string errorBody(std::string_view message);
// The same with the status the failure would have had as a request of its own (a batch entry).
std::string errorBody(std::string_view message, int status);

} // namespace lumo::libproc::json
