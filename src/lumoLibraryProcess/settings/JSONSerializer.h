#pragma once

// The writing side of the serialisation interface: collects a record's fields as JSON members. Each
// key-based visit stores the value under its key, replacing an earlier one; a nested record becomes an
// object of its own members; index-based visits append to the innermost open array (their index is
// not looked at) and do nothing while no array is open. `required` is not looked at.

#include "settings/Serialization.h"

#include <OrvexMox/JSONValue.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace _orvexLumoLib {

class JSONSerializer : public ISerializer {
public:
    JSONSerializer() = default;

    void visit(size_t index, ISerializable& value, bool required) override;
    void visit(size_t index, double& value, bool required) override;
    void visit(size_t index, int64_t& value, bool required) override;
    void visit(size_t index, bool& value, bool required) override;
    void visit(size_t index, std::string& value, bool required) override;

    void visit(const char* key, ISerializable& value, bool required) override;
    void visit(const char* key, double& value, bool required) override;
    void visit(const char* key, int64_t& value, bool required) override;
    void visit(const char* key, bool& value, bool required) override;
    void visit(const char* key, std::string& value, bool required) override;

    // Opens a new empty array; answers 0.
    size_t beginArray(const char* key) override;
    // Stores the innermost open array under `key` and closes it; answers its element count.
    size_t endArray(const char* key) override;

    // The members collected so far, as one object.
    OrvexMox::JSONObject object() const;

private:
    void store(const char* key, OrvexMox::JSONValue value);
    void append(OrvexMox::JSONValue value);

    std::unordered_map<std::string, OrvexMox::JSONValue> members;
    std::vector<std::vector<OrvexMox::JSONValue>> openArrays;
};

// The record's fields as one JSON object.
OrvexMox::JSONObject serializeToJSONObject(ISerializable& record);

} // namespace _orvexLumoLib
