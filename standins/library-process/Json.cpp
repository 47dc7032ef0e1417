/*
 * Reads and writes JSON through RapidJSON. Parsing passes the reader's events through a depth
 * counter into the document, and the typed lookups give a fallback when a member is missing or has
 * another type. Custom data is held as a map from key to compact JSON text, so it can be written
 * out again without being parsed.
 */
#include "Json.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace lumo::libproc::json {

namespace {

// Bodies, files and messages come from other processes: read without recursion, and no deeper than
// this, so that what walks a document afterwards (the writer, the back-reference resolution) recurses
// a bounded number of times.
constexpr size_t kMaxNesting = 512;

// Builds the document from the reader's events, and stops at an array or object one level too deep.
class NestingLimit {
public:
    explicit NestingLimit(rapidjson::Document& doc)
        : doc_(doc) {}
    bool Null() { return doc_.Null(); }
    bool Bool(bool b) { return doc_.Bool(b); }
    bool Int(int i) { return doc_.Int(i); }
    bool Uint(unsigned u) { return doc_.Uint(u); }
    bool Int64(int64_t i) { return doc_.Int64(i); }
    bool Uint64(uint64_t u) { return doc_.Uint64(u); }
    bool Double(double d) { return doc_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc_.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
    // Objects and arrays share one counter, raised before the test: level 512 passes, and level
    // 513 returns false, which makes the reader stop with an error.
    bool StartObject() { return ++depth_ <= kMaxNesting && doc_.StartObject(); }
    // Lowers the depth on the way out, so that siblings do not add up: [[],[]] reaches depth 2,
    // not 3.
    bool EndObject(rapidjson::SizeType n) { return --depth_, doc_.EndObject(n); }
    bool StartArray() { return ++depth_ <= kMaxNesting && doc_.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return --depth_, doc_.EndArray(n); }

private:
    rapidjson::Document& doc_;
    size_t depth_ = 0;
};

} // namespace

bool parse(std::string_view text, rapidjson::Document& doc) {
    bool parsed = false;
    // Populate takes the built value into the document only when this returns true. It returns the
    // document rather than the outcome, hence the captured `parsed`.
    auto read = [&](rapidjson::Document& target) {
        NestingLimit handler(target);
        // Bounded by length, so the text needs no terminating null and may be a slice of a larger
        // one, as the journal's lines are. The encoded stream around it skips a UTF-8 byte order
        // mark.
        rapidjson::MemoryStream bytes(text.data(), text.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(bytes);
        rapidjson::Reader reader;
        parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
        return parsed;
    };
    doc.Populate(read);
    if (!parsed) {
        // A failed Populate leaves the document's earlier value in place, so it is cleared here
        // for callers that reuse one.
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

// The pointer leads into `object` and holds only while that stays unchanged. With duplicate names
// the first one wins: {"a":1,"a":2} gives 1.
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

// Only whole numbers within the signed 64-bit range count. 5.0 is parsed as a double, so it gives
// the fallback.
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
    // Later duplicates overwrite earlier ones in the map, unlike in `member`: {"a":1,"a":2} leaves
    // "2".
    for (auto& m : object.GetObject())
        data[std::string(m.name.GetString(), m.name.GetStringLength())] = compact(m.value);
    return data;
}

void writeCustomData(Writer& w, const CustomData& data) {
    w.StartObject();
    for (auto& [k, text] : data) {
        key(w, k);
        // The text is copied as it stands, so each value in the map must already be valid JSON.
        // The type passed serves only the writer's own checks, and a number or a string goes
        // through equally well.
        w.RawValue(text.data(), text.size(), rapidjson::kObjectType);
    }
    w.EndObject();
}

// `changes` must be an object, as GetObject requires one. Members are replaced whole, not merged
// in depth: {"x":1} under a key becomes {"y":2} when the change holds {"y":2} for that key.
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
