/*
 * Turns a parsed JSON object into a map of named JSON values, and compares two such maps.
 * fillCustomData walks the top-level members and has buildNode make one node for each, handing the
 * same builder and the same work list from member to member. Each build must therefore close all
 * it opened before the next one starts.
 */
#include "records/BackEndCustomData.h"

#include <OrvexMox/JSONTreeBuilder.h>
#include <orvexLumoLib/Error.h>
#include <rapidjson/document.h>
#include <string_view>
#include <vector>

namespace _orvexLumoLib {

bool customDataEqual(const CustomDataPtr& lhs, const CustomDataPtr& rhs) {
    if (lhs == rhs) {
        return true;
    }
    // A null map equals another null one but not an empty one. The size test also keeps `r` in
    // range below, where the loop checks `l` alone.
    if (!lhs || !rhs || lhs->size() != rhs->size()) {
        return false;
    }
    // Both maps are sorted by key, so equal ones pair up entry by entry without lookups.
    for (auto l = lhs->begin(), r = rhs->begin(); l != lhs->end(); ++l, ++r) {
        if (l->first != r->first || !l->second.isEqual(r->second)) {
            return false;
        }
    }
    return true;
}

namespace {

std::string_view textOf(const rapidjson::Value& value) {
    // The explicit length keeps text after an embedded NUL character. The view points into the
    // value's own storage and copies nothing.
    return std::string_view(value.GetString(), value.GetStringLength());
}

void addScalar(OrvexMox::JSONTreeBuilder& nodes, const rapidjson::Value& value) {
    // One number can pass several of these tests, so their order decides: 5 fits both integer
    // types and is added as signed, 9223372036854775808 fits only the unsigned one, and 1.5 falls
    // through to decimal.
    if (value.IsString()) {
        nodes.string(textOf(value));
    } else if (value.IsBool()) {
        nodes.boolean(value.GetBool());
    } else if (value.IsInt64()) {
        nodes.integer(value.GetInt64());
    } else if (value.IsUint64()) {
        nodes.unsignedInteger(value.GetUint64());
    } else if (value.IsNumber()) {
        nodes.decimal(value.GetDouble());
    } else {
        nodes.null();
    }
}

// An object or array still open in the builder, with the place to resume in it. The iterator that
// doesn't match the value's kind is left unused.
struct Pending {
    const rapidjson::Value* value;
    rapidjson::Value::ConstMemberIterator member; // next member of an object
    rapidjson::Value::ConstValueIterator item;    // next item of an array
};

// The value's JSON node, built with a stack of its own (`pending`, empty, kept for its storage): user
// data of any depth cannot exhaust the thread's.
std::shared_ptr<OrvexMox::JSONValueImpl>
buildNode(const rapidjson::Value& root, OrvexMox::JSONTreeBuilder& nodes, std::vector<Pending>& pending) {
    auto enter = [&](const rapidjson::Value& child) {
        if (child.IsObject()) {
            nodes.startObject();
            pending.push_back({&child, child.MemberBegin(), nullptr});
        } else if (child.IsArray()) {
            nodes.startArray();
            pending.push_back({&child, {}, child.Begin()});
        } else {
            addScalar(nodes, child);
        }
    };
    // For {"a":[1,2]} this opens the object; the loop then adds the key, opens the array, adds 1
    // and 2, and closes the array before the object. A scalar root leaves `pending` empty, so the
    // loop is skipped.
    enter(root);
    while (!pending.empty()) {
        // `enter` may push to the vector and move its storage, which would leave `top` dangling.
        // The iterators are therefore advanced before that call, and `top` is fetched again on
        // each round.
        Pending& top = pending.back();
        if (top.value->IsObject()) {
            if (top.member == top.value->MemberEnd()) {
                pending.pop_back();
                nodes.endObject();
            } else {
                const auto& member = *top.member++;
                nodes.key(textOf(member.name));
                enter(member.value);
            }
        } else if (top.item == top.value->End()) {
            pending.pop_back();
            nodes.endArray();
        } else {
            enter(*top.item++);
        }
    }
    return nodes.take();
}

} // namespace

void fillCustomData(CustomDataMap& map, const rapidjson::Value& value, OrvexMox::JSONTreeBuilder& nodes) {
    // Cleared before the check, so the map is left empty when a value that isn't an object is
    // refused.
    map.clear();
    if (!value.IsObject()) {
        throw predefinedError(kErrorJsonParseFailed);
    }
    std::vector<Pending> pending;
    for (const auto& member : value.GetObject()) {
        std::string name(member.name.GetString(), member.name.GetStringLength());
        map.insert_or_assign(std::move(name),
                             OrvexMox::JSONValue::sharingNode(buildNode(member.value, nodes, pending)));
    }
}

} // namespace _orvexLumoLib
