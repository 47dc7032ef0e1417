#include "records/SaxCustomDataHandler.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

using Builder = JsonValueTreeBuilder;

HandlerError CustomDataHandler::scalar(const std::string& key, Builder::Node node) {
    if (_builder.depth() != 0) {
        _builder.value(key, std::move(node));
    } else if (_capturing) {
        _target->insert_or_assign(key, sharedJsonHandle(node)); // a member of the captured object
    }
    return nullptr;
}

HandlerError CustomDataHandler::Null(const std::string& key) {
    return scalar(key, Builder::null());
}
HandlerError CustomDataHandler::Bool(const std::string& key, bool value) {
    return scalar(key, Builder::boolean(value));
}
HandlerError CustomDataHandler::Int(const std::string& key, int32_t value) {
    return scalar(key, Builder::integer(value));
}
HandlerError CustomDataHandler::Uint(const std::string& key, uint32_t value) {
    return scalar(key, Builder::integer(value));
}
HandlerError CustomDataHandler::Int64(const std::string& key, int64_t value) {
    return scalar(key, Builder::integer(value));
}
HandlerError CustomDataHandler::Uint64(const std::string& key, uint64_t value) {
    return scalar(key, Builder::unsignedInteger(value));
}
HandlerError CustomDataHandler::Double(const std::string& key, double value) {
    return scalar(key, Builder::decimal(value));
}
HandlerError CustomDataHandler::String(const std::string& key, const std::string& value) {
    return scalar(key, Builder::string(value));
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
    } else if (_builder.depth() == 0) {
        _memberKey = key;
    }
    if (array) {
        _builder.startArray(key);
    } else {
        _builder.startObject(key);
    }
}

HandlerError CustomDataHandler::end() {
    if (_builder.depth() == 0) {
        _capturing = false; // the captured object closes
        return nullptr;
    }
    const Builder::Node built = _builder.end();
    if (!built) {
        return nullptr;
    }
    if (_rootIsArray) {
        _capturing = false;
        return predefinedError(19);
    }
    _target->insert_or_assign(_memberKey, sharedJsonHandle(built));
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
