#pragma once

#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <map>
#include <memory>
#include <rapidjson/fwd.h>
#include <string>
#include <vector>

namespace OrvexMox {
class JSONValueImpl;
class JSONObjectImpl;
class JSONArrayImpl;
} // namespace OrvexMox

namespace _orvexLumoLib {

// Free-form custom data of a library, element or representation, ordered by member name. Its members
// are the user's: none of them (not even one named "error") has a meaning to the readers.
using CustomDataMap = std::map<std::string, OrvexMox::JSONValue>;
using CustomDataPtr = std::shared_ptr<CustomDataMap>;

// Same map, or the same keys with values equal as JSON (an integer equals a decimal of the same number).
bool customDataEqual(const CustomDataPtr& lhs, const CustomDataPtr& rhs);

// Builds one JSON value (an object or an array) from a stream of value events, without recursion.
// Numbers map as the data library's text reader maps them (integers beyond the signed 64-bit range
// become decimals), and a later member of an object replaces an earlier one of the same name.
class JsonValueTreeBuilder {
public:
    using Node = std::shared_ptr<OrvexMox::JSONValueImpl>;

    static Node null();
    static Node boolean(bool value);
    static Node integer(int64_t value);
    static Node unsignedInteger(uint64_t value);
    static Node decimal(double value);
    static Node string(const std::string& value);

    // `key` names the value inside an open object and is ignored inside an array.
    void value(const std::string& key, Node node);
    void startObject(const std::string& key);
    void startArray(const std::string& key);
    // Closes the innermost object or array; answers the value once the outermost one is closed.
    Node end();
    // Open objects and arrays; 0 while no value is being built.
    size_t depth() const { return _open.size(); }

private:
    struct Open {
        Node node;
        OrvexMox::JSONObjectImpl* object; // exactly one of the two is set
        OrvexMox::JSONArrayImpl* array;
        std::string key; // the name under which the node goes into its parent object
    };

    void open(const std::string& key, Node node, OrvexMox::JSONObjectImpl* object,
              OrvexMox::JSONArrayImpl* array);

    std::vector<Open> _open;
};

// A handle that shares the node (a plain JSONValue handle would copy arrays and objects).
OrvexMox::JSONValue sharedJsonHandle(const JsonValueTreeBuilder::Node& node);

// Replaces the map's content with the members of `value`, which must be a JSON object (else an error
// of code 19 is thrown). Of two members with the same name the last is kept, as the JSON value model
// keeps it.
void fillCustomData(CustomDataMap& map, const rapidjson::Value& value);

} // namespace _orvexLumoLib
