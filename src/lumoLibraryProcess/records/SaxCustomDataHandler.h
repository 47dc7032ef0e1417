#pragma once

#include "records/BackEndCustomData.h"
#include "records/SaxHandlerStack.h"

#include <memory>

namespace OrvexMox {
class JSONTreeBuilder;
} // namespace OrvexMox

namespace _orvexLumoLib {

// Captures one "custom_data" value from its opening bracket to the matching closing one. Within the
// value a later member of the same name replaces an earlier one, as the JSON value model and the
// document reader keep it; when the value closes, its members join the bound map, where an entry the
// record already holds (from an earlier "custom_data" of the same record) keeps its value. A value that
// is an array ends the parse with an error of code 19. The values' nodes are made by a builder that the
// handlers of one parse share, since no capture begins before the last one is complete.
class CustomDataHandler : public BaseHandler {
public:
    explicit CustomDataHandler(OrvexMox::JSONTreeBuilder& nodes)
        : _target(std::make_shared<CustomDataMap>())
        , _nodes(nodes) {}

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
    // Names the next value: a member of the captured object, or of an object inside it.
    void name(const std::string& key);
    // Takes a complete member of the captured object into the map.
    void keep();
    void start(const std::string& key, bool array);
    HandlerError end();

    CustomDataPtr _target;
    OrvexMox::JSONTreeBuilder& _nodes; // holds the member value being built, below the captured object
    std::string _memberKey;            // the name of that member
    CustomDataMap _captured;           // the members of the captured object so far
    bool _capturing = false;
    bool _rootIsArray = false;
};

} // namespace _orvexLumoLib
