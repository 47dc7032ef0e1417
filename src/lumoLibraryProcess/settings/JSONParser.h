#pragma once

// The reading side of the serialisation interface: fills a record's fields from a JSON object.
//
// Optional fields (`required` false) keep their value unless the member holds a usable one:
//   nested record  the member's object, or an empty object when it is missing or not an object
//   int64_t        an integer as it is; a decimal rounded half away from zero (clamped to the range)
//   double         a decimal or an integer
//   bool, string   a member of that type
// Required fields that are missing (for integers, booleans and strings also: of another type) throw
// "could not find the required key: '<key>'": as the SDK's error 30 (a shared error pointer) for
// integers, booleans and strings, as std::logic_error for nested records and decimals.

#include "settings/Serialization.h"

#include <OrvexMox/JSONValue.h>
#include <deque>

namespace _orvexLumoLib {

class JSONParser : public ISerializer {
public:
    explicit JSONParser(OrvexMox::JSONObject object);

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

    // A member that is not an array opens an empty one, so that the matching endArray closes it and
    // not an outer array.
    size_t beginArray(const char* key) override;
    // With no array open: 0, and nothing happens.
    size_t endArray(const char* key) override;

private:
    // The member, or the element of the innermost open array (none without one, or past its end).
    OrvexMox::Optional<OrvexMox::JSONValue> valueFor(const char* key) const;
    OrvexMox::Optional<OrvexMox::JSONValue> valueFor(size_t index) const;

    OrvexMox::JSONObject object;
    std::deque<OrvexMox::JSONArray> openArrays;
};

// Rounds half away from zero; values beyond the signed 64-bit range give its nearest end.
int64_t roundedToInt64(double value) noexcept;

} // namespace _orvexLumoLib
