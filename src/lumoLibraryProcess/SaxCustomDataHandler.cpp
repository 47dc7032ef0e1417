/*
 * Collects parse events in a tree builder and merges the finished tree into the target. Scalars
 * are added under their key, a start opens a nested node and an end closes the innermost one; the
 * merge waits for the end that brings the depth back to 0. One handler serves all levels, so
 * starts and ends must come in pairs.
 */
#include "SaxCustomDataHandler.h"

namespace _orvexLumoLib {

HandlerError CustomDataHandler::Null(const std::string& key) {
    _builder.null(key); // kept, as the document reader keeps it
    return nullptr;
}

HandlerError CustomDataHandler::Bool(const std::string& key, bool value) {
    _builder.boolean(key, value);
    return nullptr;
}

HandlerError CustomDataHandler::Int(const std::string& key, int32_t value) {
    _builder.integer(key, value);
    return nullptr;
}

HandlerError CustomDataHandler::Uint(const std::string& key, uint32_t value) {
    _builder.integer(key, value);
    return nullptr;
}

HandlerError CustomDataHandler::Int64(const std::string& key, int64_t value) {
    _builder.integer(key, value);
    return nullptr;
}

// Kept apart from the signed calls because a value above 9223372036854775807 does not fit a signed
// 64-bit integer.
HandlerError CustomDataHandler::Uint64(const std::string& key, uint64_t value) {
    _builder.unsignedInteger(key, value);
    return nullptr;
}

HandlerError CustomDataHandler::Double(const std::string& key, double value) {
    _builder.decimal(key, value);
    return nullptr;
}

HandlerError CustomDataHandler::String(const std::string& key, const std::string& value) {
    _builder.string(key, value);
    return nullptr;
}

// Returns itself so that the nested members reach the same builder.
BaseHandler* CustomDataHandler::StartObject(const std::string& key) {
    _builder.startObject(key);
    return this;
}

BaseHandler* CustomDataHandler::StartArray(const std::string& key) {
    _builder.startArray(key);
    return this;
}

// For an array inside an object, the array's end leaves depth 1 and returns early; the object's
// end reaches 0 and merges. An end with nothing open is ignored.
HandlerError CustomDataHandler::end() {
    if (_builder.depth() == 0) {
        return nullptr;
    }
    const JsonValueTreeBuilder::Node root = _builder.end();
    if (_builder.depth() != 0) {
        return nullptr;
    }
    try {
        mergeCustomData(*_target, root);
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error;
    }
    return nullptr;
}

HandlerError CustomDataHandler::EndObject() {
    return end();
}
HandlerError CustomDataHandler::EndArray() {
    return end();
}

} // namespace _orvexLumoLib
