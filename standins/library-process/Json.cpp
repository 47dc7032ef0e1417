#include "Json.h"

namespace lumo::libproc::json {

bool parse(std::string_view text, rapidjson::Document& doc) {
    doc.Parse(text.data(), text.size());
    if (doc.HasParseError()) {
        doc.SetNull();
        return false;
    }
    return true;
}

std::string compact(const Value& value) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    value.Accept(w);
    return std::string(buffer.GetString(), buffer.GetSize());
}

const Value* member(const Value& object, const char* key) {
    if (!object.IsObject())
        return nullptr;
    auto it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

std::string getString(const Value& object, const char* key, const std::string& fallback) {
    const Value* v = member(object, key);
    return v && v->IsString() ? std::string(v->GetString(), v->GetStringLength()) : fallback;
}

int64_t getInt(const Value& object, const char* key, int64_t fallback) {
    const Value* v = member(object, key);
    return v && v->IsInt64() ? v->GetInt64() : fallback;
}

bool getBool(const Value& object, const char* key, bool fallback) {
    const Value* v = member(object, key);
    return v && v->IsBool() ? v->GetBool() : fallback;
}

CustomData customDataOf(const Value& object) {
    CustomData data;
    if (!object.IsObject())
        return data;
    for (auto& m : object.GetObject())
        data[std::string(m.name.GetString(), m.name.GetStringLength())] = compact(m.value);
    return data;
}

void writeCustomData(Writer& w, const CustomData& data) {
    w.StartObject();
    for (auto& [k, text] : data) {
        key(w, k);
        w.RawValue(text.data(), text.size(), rapidjson::kObjectType);
    }
    w.EndObject();
}

void mergeCustomData(CustomData& data, const Value& changes) {
    for (auto& m : changes.GetObject())
        data[std::string(m.name.GetString(), m.name.GetStringLength())] = compact(m.value);
}

void writeStrings(Writer& w, const std::vector<std::string>& items) {
    w.StartArray();
    for (auto& item : items)
        string(w, item);
    w.EndArray();
}

std::string errorBody(std::string_view message) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    member(w, "error", message);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string errorBody(std::string_view message, int status) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    member(w, "error", message);
    key(w, "status");
    w.Int(status);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace lumo::libproc::json
