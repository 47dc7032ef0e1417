#include "records/SaxCustomDataHandler.h"

#include <OrvexMox/JSONTreeBuilder.h>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

void CustomDataHandler::name(const std::string& key) {
    if (_nodes.depth() == 0) {
        _memberKey = key;
    } else if (_nodes.inObject()) {
        _nodes.key(key);
    }
}

void CustomDataHandler::keep() {
    if (_nodes.depth() != 0) {
        return;
    }
    auto node = _nodes.take();
    if (_capturing) {
        _captured.insert_or_assign(_memberKey, OrvexMox::JSONValue::sharingNode(std::move(node)));
    }
}

HandlerError CustomDataHandler::Null(const std::string& key) {
    name(key);
    _nodes.null();
    keep();
    return nullptr;
}
HandlerError CustomDataHandler::Bool(const std::string& key, bool value) {
    name(key);
    _nodes.boolean(value);
    keep();
    return nullptr;
}
HandlerError CustomDataHandler::Int(const std::string& key, int32_t value) {
    return Int64(key, value);
}
HandlerError CustomDataHandler::Uint(const std::string& key, uint32_t value) {
    return Int64(key, value);
}
HandlerError CustomDataHandler::Int64(const std::string& key, int64_t value) {
    name(key);
    _nodes.integer(value);
    keep();
    return nullptr;
}
HandlerError CustomDataHandler::Uint64(const std::string& key, uint64_t value) {
    name(key);
    _nodes.unsignedInteger(value);
    keep();
    return nullptr;
}
HandlerError CustomDataHandler::Double(const std::string& key, double value) {
    name(key);
    _nodes.decimal(value);
    keep();
    return nullptr;
}
HandlerError CustomDataHandler::String(const std::string& key, const std::string& value) {
    name(key);
    _nodes.string(value);
    keep();
    return nullptr;
}

void CustomDataHandler::start(const std::string& key, bool array) {
    if (!_capturing) {
        // The bracket of the custom data itself: an object's members go straight into the map; an array
        // is built whole, to be refused when it closes.
        _capturing = true;
        _rootIsArray = array;
        if (!array) {
            return;
        }
    } else {
        name(key);
    }
    if (array) {
        _nodes.startArray();
    } else {
        _nodes.startObject();
    }
}

HandlerError CustomDataHandler::end() {
    if (_nodes.depth() == 0) {
        // The captured object closes: its members join the record's map, where an entry the record
        // already holds keeps its value.
        // The map's nodes move over as they are, without copying a key or making a node again.
        _capturing = false;
        if (_target->empty()) {
            _target->swap(_captured);
        } else {
            _target->merge(_captured);
        }
        _captured.clear();
        return nullptr;
    }
    if (_nodes.inObject()) {
        _nodes.endObject();
    } else {
        _nodes.endArray();
    }
    if (_nodes.depth() != 0) {
        return nullptr;
    }
    if (_rootIsArray) {
        _nodes.take();
        _capturing = false;
        return predefinedError(kErrorJsonParseFailed);
    }
    keep();
    return nullptr;
}

BaseHandler* CustomDataHandler::StartObject(const std::string& key) {
    start(key, false);
    return this;
}

BaseHandler* CustomDataHandler::StartArray(const std::string& key) {
    start(key, true);
    return this;
}

HandlerError CustomDataHandler::EndObject() {
    return end();
}
HandlerError CustomDataHandler::EndArray() {
    return end();
}

} // namespace _orvexLumoLib
