#pragma once

#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <map>
#include <memory>
#include <rapidjson/fwd.h>
#include <string>
#include <vector>

namespace OrvexMox {
class JSONTreeBuilder;
} // namespace OrvexMox

namespace _orvexLumoLib {

// Free-form custom data of a library, element or representation, ordered by member name. Its members
// are the user's: none of them (not even one named "error") has a meaning to the readers.
using CustomDataMap = std::map<std::string, OrvexMox::JSONValue>;
using CustomDataPtr = std::shared_ptr<CustomDataMap>;

// Same map, or the same keys with values equal as JSON (an integer equals a decimal of the same number).
bool customDataEqual(const CustomDataPtr& lhs, const CustomDataPtr& rhs);

// Replaces the map's content with the members of `value`, which must be a JSON object (else an error
// of code 19 is thrown). Of two members with the same name the last is kept, as the JSON value model
// keeps it. The values' nodes are made by `nodes`, which must have no value open.
void fillCustomData(CustomDataMap& map, const rapidjson::Value& value, OrvexMox::JSONTreeBuilder& nodes);

} // namespace _orvexLumoLib
