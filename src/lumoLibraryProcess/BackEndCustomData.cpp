/*
 * Turns a parsed JSON object into the custom data map and compares such maps. The walk over the
 * rapidjson value keeps its own stack and reports each value to a tree builder, whose start and
 * end calls must nest like the JSON itself. The builder hands the finished root back from the
 * outermost end call, and the merge step then puts the root's children into the map as handles
 * that share the nodes. A root that is not an object raises an error.
 */
#include "BackEndCustomData.h"

#include <OrvexMox/JSONValueImpl.h>
#include <limits>
#include <orvexLumoLib/Error.h>
#include <rapidjson/document.h>

namespace _orvexLumoLib {

using OrvexMox::JSONArrayImpl;
using OrvexMox::JSONObjectImpl;
using OrvexMox::JSONValueImpl;

namespace {

constexpr int kParseFailed = 19;

// A handle that shares the node (a plain JSONValue handle would copy arrays and objects).
OrvexMox::JSONValue sharedHandle(const JsonValueTreeBuilder::Node& node) {
    switch (node->valueType()) {
    case OrvexMox::JSONValue::ValueType::Object:
        // The static casts rely on the value type tested by the switch.
        return OrvexMox::JSONObject(std::static_pointer_cast<JSONObjectImpl>(node));
    case OrvexMox::JSONValue::ValueType::Array:
        return OrvexMox::JSONArray(std::static_pointer_cast<JSONArrayImpl>(node));
    default:
        return OrvexMox::JSONValue(node);
    }
}

} // namespace

// Two null pointers are equal, but a null pointer and an empty map are not. The size test must
// precede the loop, which checks the end of the left map alone, and the walk in step needs both
// maps to iterate in the same order.
bool customDataEqual(const CustomDataPtr& lhs, const CustomDataPtr& rhs) {
    if (lhs == rhs) {
        return true;
    }
    if (!lhs || !rhs || lhs->size() != rhs->size()) {
        return false;
    }
    for (auto l = lhs->begin(), r = rhs->begin(); l != lhs->end(); ++l, ++r) {
        if (l->first != r->first || !l->second.isEqual(r->second)) {
            return false;
        }
    }
    return true;
}

void JsonValueTreeBuilder::add(const std::string& key, Node node) {
    if (_open.empty()) {
        return; // a bare value outside any object or array is not custom data
    }
    Open& top = _open.back();
    // An array child has no name, so the key is ignored here.
    if (top.array != nullptr) {
        top.array->appendChild(std::move(node));
    } else {
        top.object->setChildForKey(key, std::move(node));
    }
}

// The node owns the container, and one of the two raw pointers refers to that same object by its
// concrete type while the other is null. That pointer later tells what kind of parent is open.
void JsonValueTreeBuilder::open(const std::string& key, Node node, JSONObjectImpl* object,
                                JSONArrayImpl* array) {
    // The key is copied and kept until the container closes, because that is when it is attached
    // to its parent.
    const bool inObject = !_open.empty() && _open.back().object != nullptr;
    _open.push_back({std::move(node), object, array, inObject ? key : std::string()});
}

void JsonValueTreeBuilder::null(const std::string& key) {
    add(key, JSONValueImpl::create());
}

void JsonValueTreeBuilder::boolean(const std::string& key, bool value) {
    add(key, OrvexMox::BooleanValueImpl::create(value));
}

void JsonValueTreeBuilder::integer(const std::string& key, int64_t value) {
    add(key, OrvexMox::IntegerValueImpl::create(static_cast<long long>(value)));
}

void JsonValueTreeBuilder::unsignedInteger(const std::string& key, uint64_t value) {
    // Values above the int64_t maximum would turn negative in a signed integer, so they are stored
    // as a double at the cost of precision: 9223372036854775808 becomes a decimal.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        add(key, OrvexMox::DecimalValueImpl::create(static_cast<double>(value)));
    } else {
        add(key, OrvexMox::IntegerValueImpl::create(static_cast<long long>(value)));
    }
}

void JsonValueTreeBuilder::decimal(const std::string& key, double value) {
    add(key, OrvexMox::DecimalValueImpl::create(value));
}

void JsonValueTreeBuilder::string(const std::string& key, const std::string& value) {
    add(key, OrvexMox::StringValueImpl::create(value));
}

void JsonValueTreeBuilder::startObject(const std::string& key) {
    auto node = JSONObjectImpl::create();
    // Taken before the move below, which leaves the local pointer empty; the object itself stays
    // where it is.
    JSONObjectImpl* object = node.get();
    open(key, std::move(node), object, nullptr);
}

void JsonValueTreeBuilder::startArray(const std::string& key) {
    auto node = JSONArrayImpl::create();
    JSONArrayImpl* array = node.get();
    open(key, std::move(node), nullptr, array);
}

// Returns the root when the outermost container closes, and null for an inner one or when nothing
// is open.
JsonValueTreeBuilder::Node JsonValueTreeBuilder::end() {
    if (_open.empty()) {
        return nullptr;
    }
    // Moved out first because pop_back destroys the entry; the pop in turn has to come before add,
    // so that the parent is on top of the stack.
    Open closed = std::move(_open.back());
    _open.pop_back();
    if (_open.empty()) {
        return std::move(closed.node);
    }
    add(closed.key, std::move(closed.node));
    return nullptr;
}

void mergeCustomData(CustomDataMap& map, const JsonValueTreeBuilder::Node& root) {
    // The null test guards the dereference, and the type test makes the cast below valid.
    if (!root || root->valueType() != OrvexMox::JSONValue::ValueType::Object) {
        throw predefinedError(kParseFailed);
    }
    for (const auto& [name, child] : static_cast<const JSONObjectImpl&>(*root)) {
        // emplace does not overwrite, so a name already in the map keeps its value.
        map.emplace(name, sharedHandle(child));
    }
}

void fillCustomData(CustomDataMap& map, const rapidjson::Value& value) {
    // Cleared before the check, so a value of the wrong type leaves the map empty rather than with
    // its old content.
    map.clear();
    if (!value.IsObject()) {
        throw predefinedError(kParseFailed);
    }
    // Walks the value with a stack of its own: user data of any depth cannot exhaust the thread's.
    struct Pending {
        // Points into the caller's JSON, which must stay unchanged during the walk.
        const rapidjson::Value* value;
        rapidjson::Value::ConstMemberIterator member; // next member of an object
        rapidjson::Value::ConstValueIterator item;    // next item of an array
    };
    JsonValueTreeBuilder builder;
    std::vector<Pending> pending;
    const std::string noKey;
    // Opens a container and puts it on the stack for the loop below, or adds a plain value at
    // once.
    auto enter = [&](const std::string& key, const rapidjson::Value& child) {
        if (child.IsObject()) {
            builder.startObject(key);
            pending.push_back({&child, child.MemberBegin(), nullptr});
        } else if (child.IsArray()) {
            builder.startArray(key);
            pending.push_back({&child, {}, child.Begin()});
        } else if (child.IsString()) {
            // The explicit length keeps NUL characters inside the string.
            builder.string(key, std::string(child.GetString(), child.GetStringLength()));
        } else if (child.IsBool()) {
            // The order of the number tests matters: IsNumber is true for integers as well, so 5
            // has to be caught by IsInt64 before it could become a decimal.
            builder.boolean(key, child.GetBool());
        } else if (child.IsInt64()) {
            builder.integer(key, child.GetInt64());
        } else if (child.IsUint64()) {
            builder.unsignedInteger(key, child.GetUint64());
        } else if (child.IsNumber()) {
            builder.decimal(key, child.GetDouble());
        } else {
            builder.null(key);
        }
    };
    enter(noKey, value);
    JsonValueTreeBuilder::Node root;
    std::string key;
    while (!pending.empty()) {
        Pending& top = pending.back();
        if (top.value->IsObject()) {
            if (top.member == top.value->MemberEnd()) {
                pending.pop_back();
                // Inner containers give null here and the outermost one closes last, so root ends
                // up holding the whole tree. For {"a":[1]} the array's end gives null and the
                // object's end gives the root.
                root = builder.end();
                continue;
            }
            // The iterator must advance before enter is called, because its push_back may move the
            // stack and leave top dangling. The member reference points into the JSON and is not
            // affected.
            const auto& member = *top.member++;
            key.assign(member.name.GetString(), member.name.GetStringLength());
            enter(key, member.value);
        } else {
            if (top.item == top.value->End()) {
                pending.pop_back();
                root = builder.end();
                continue;
            }
            enter(noKey, *top.item++);
        }
    }
    mergeCustomData(map, root);
}

} // namespace _orvexLumoLib
