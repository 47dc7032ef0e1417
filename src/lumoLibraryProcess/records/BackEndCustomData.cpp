#include "records/BackEndCustomData.h"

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

} // namespace

OrvexMox::JSONValue sharedJsonHandle(const JsonValueTreeBuilder::Node& node) {
    switch (node->valueType()) {
    case OrvexMox::JSONValue::ValueType::Object:
        return OrvexMox::JSONObject(std::static_pointer_cast<JSONObjectImpl>(node));
    case OrvexMox::JSONValue::ValueType::Array:
        return OrvexMox::JSONArray(std::static_pointer_cast<JSONArrayImpl>(node));
    default:
        return OrvexMox::JSONValue(node);
    }
}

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

void JsonValueTreeBuilder::value(const std::string& key, Node node) {
    if (_open.empty()) {
        return; // callers keep the values outside any object or array themselves
    }
    Open& top = _open.back();
    if (top.array != nullptr) {
        top.array->appendChild(std::move(node));
    } else {
        top.object->setChildForKey(key, std::move(node));
    }
}

void JsonValueTreeBuilder::open(const std::string& key, Node node, JSONObjectImpl* object,
                                JSONArrayImpl* array) {
    const bool inObject = !_open.empty() && _open.back().object != nullptr;
    _open.push_back({std::move(node), object, array, inObject ? key : std::string()});
}

JsonValueTreeBuilder::Node JsonValueTreeBuilder::null() {
    return JSONValueImpl::create();
}

JsonValueTreeBuilder::Node JsonValueTreeBuilder::boolean(bool value) {
    return OrvexMox::BooleanValueImpl::create(value);
}

JsonValueTreeBuilder::Node JsonValueTreeBuilder::integer(int64_t value) {
    return OrvexMox::IntegerValueImpl::create(static_cast<long long>(value));
}

JsonValueTreeBuilder::Node JsonValueTreeBuilder::unsignedInteger(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return OrvexMox::DecimalValueImpl::create(static_cast<double>(value));
    }
    return OrvexMox::IntegerValueImpl::create(static_cast<long long>(value));
}

JsonValueTreeBuilder::Node JsonValueTreeBuilder::decimal(double value) {
    return OrvexMox::DecimalValueImpl::create(value);
}

JsonValueTreeBuilder::Node JsonValueTreeBuilder::string(const std::string& value) {
    return OrvexMox::StringValueImpl::create(value);
}

void JsonValueTreeBuilder::startObject(const std::string& key) {
    auto node = JSONObjectImpl::create();
    JSONObjectImpl* object = node.get();
    open(key, std::move(node), object, nullptr);
}

void JsonValueTreeBuilder::startArray(const std::string& key) {
    auto node = JSONArrayImpl::create();
    JSONArrayImpl* array = node.get();
    open(key, std::move(node), nullptr, array);
}

JsonValueTreeBuilder::Node JsonValueTreeBuilder::end() {
    if (_open.empty()) {
        return nullptr;
    }
    Open closed = std::move(_open.back());
    _open.pop_back();
    if (_open.empty()) {
        return std::move(closed.node);
    }
    value(closed.key, std::move(closed.node));
    return nullptr;
}

namespace {

// The value's JSON node, built with a stack of its own: user data of any depth cannot exhaust the
// thread's.
JsonValueTreeBuilder::Node buildNode(const rapidjson::Value& root) {
    using Builder = JsonValueTreeBuilder;
    auto scalar = [](const rapidjson::Value& value) {
        if (value.IsString()) {
            return Builder::string(std::string(value.GetString(), value.GetStringLength()));
        }
        if (value.IsBool()) {
            return Builder::boolean(value.GetBool());
        }
        if (value.IsInt64()) {
            return Builder::integer(value.GetInt64());
        }
        if (value.IsUint64()) {
            return Builder::unsignedInteger(value.GetUint64());
        }
        if (value.IsNumber()) {
            return Builder::decimal(value.GetDouble());
        }
        return Builder::null();
    };
    if (!root.IsObject() && !root.IsArray()) {
        return scalar(root);
    }
    struct Pending {
        const rapidjson::Value* value;
        rapidjson::Value::ConstMemberIterator member; // next member of an object
        rapidjson::Value::ConstValueIterator item;    // next item of an array
    };
    Builder builder;
    std::vector<Pending> pending;
    Builder::Node built;
    auto enter = [&](const std::string& key, const rapidjson::Value& child) {
        if (child.IsObject()) {
            builder.startObject(key);
            pending.push_back({&child, child.MemberBegin(), nullptr});
        } else if (child.IsArray()) {
            builder.startArray(key);
            pending.push_back({&child, {}, child.Begin()});
        } else {
            builder.value(key, scalar(child));
        }
    };
    const std::string noKey;
    std::string key;
    enter(noKey, root);
    while (!pending.empty()) {
        Pending& top = pending.back();
        const bool object = top.value->IsObject();
        if (object ? top.member == top.value->MemberEnd() : top.item == top.value->End()) {
            pending.pop_back();
            built = builder.end();
        } else if (object) {
            const auto& member = *top.member++;
            key.assign(member.name.GetString(), member.name.GetStringLength());
            enter(key, member.value);
        } else {
            enter(noKey, *top.item++);
        }
    }
    return built;
}

} // namespace

void fillCustomData(CustomDataMap& map, const rapidjson::Value& value) {
    map.clear();
    if (!value.IsObject()) {
        throw predefinedError(kParseFailed);
    }
    for (const auto& member : value.GetObject()) {
        std::string name(member.name.GetString(), member.name.GetStringLength());
        map.insert_or_assign(std::move(name), sharedJsonHandle(buildNode(member.value)));
    }
}

} // namespace _orvexLumoLib
