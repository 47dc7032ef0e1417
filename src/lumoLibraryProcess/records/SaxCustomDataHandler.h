#pragma once

#include "records/BackEndCustomData.h"
#include "records/SaxHandlerStack.h"

#include <memory>

namespace _orvexLumoLib {

// Captures one "custom_data" value from its opening bracket to the matching closing one: each member
// goes into the bound map as soon as its value is complete (a later member of the same name replaces
// an earlier one, as the JSON value model and the document reader keep it). A value that is an array ends the
// parse with an error of code 19.
class CustomDataHandler : public BaseHandler {
public:
    CustomDataHandler()
        : _target(std::make_shared<CustomDataMap>()) {}

    void bind(CustomDataPtr target) { _target = std::move(target); }

    HandlerError Null(const std::string& key) override;
    HandlerError Bool(const std::string& key, bool value) override;
    HandlerError Int(const std::string& key, int32_t value) override;
    HandlerError Uint(const std::string& key, uint32_t value) override;
    HandlerError Int64(const std::string& key, int64_t value) override;
    HandlerError Uint64(const std::string& key, uint64_t value) override;
    HandlerError Double(const std::string& key, double value) override;
    HandlerError String(const std::string& key, const std::string& value) override;
    BaseHandler* StartObject(const std::string& key) override;
    HandlerError EndObject() override;
    BaseHandler* StartArray(const std::string& key) override;
    HandlerError EndArray() override;

    bool capturing() const { return _capturing; }

private:
    HandlerError scalar(const std::string& key, JsonValueTreeBuilder::Node node);
    void start(const std::string& key, bool array);
    HandlerError end();

    CustomDataPtr _target;
    JsonValueTreeBuilder _builder; // the member value being built, below the captured object
    std::string _memberKey;        // the name of that member
    bool _capturing = false;
    bool _rootIsArray = false;
};

} // namespace _orvexLumoLib
