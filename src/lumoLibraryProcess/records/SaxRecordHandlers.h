#pragma once

#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndLibraryInfo.h"
#include "records/BackEndRecordFields.h"
#include "records/BackEndRecordMaker.h"
#include "records/BackEndRepresentationInfo.h"
#include "records/SaxCustomDataHandler.h"
#include "records/SaxHandlerStack.h"

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace _orvexLumoLib {

// The handlers that fill one library record from the events of its JSON object. They form a tree held
// by value inside the library handler; list handlers rebind their item handler for every new record.
// A record handler answers the same nested handler for an object or an array under a member name it
// routes, and itself for any other name, so nested objects it does not route are read as its own.
// Which member fills which field is each record's field table (BackEndRecordFields.h), which the
// document reader and the writer follow too.

// Hands every integer event, widened to 64 bits, to `integer` (values beyond the signed range are clamped).
class IntegerFieldsHandler : public BaseHandler {
public:
    HandlerError Int(const std::string& key, int32_t value) override;
    HandlerError Uint(const std::string& key, uint32_t value) override;
    HandlerError Int64(const std::string& key, int64_t value) override;
    HandlerError Uint64(const std::string& key, uint64_t value) override;

protected:
    virtual void integer(const std::string& key, int64_t value) = 0;
};

class GroupInfoHandler : public IntegerFieldsHandler {
public:
    void bind(BackEndGroupInfoImpl* target) { _target = target; }
    HandlerError String(const std::string& key, const std::string& value) override;

private:
    void integer(const std::string& key, int64_t value) override;
    BackEndGroupInfoImpl* _target = nullptr;
    const RecordFields<BackEndGroupInfoImpl>& _fields = groupRecordFields();
};

class GroupsInfoHandler : public BaseHandler {
public:
    explicit GroupsInfoHandler(BackEndRecordMaker& maker)
        : _maker(maker) {}
    void bind(std::vector<BackEndGroupInfo>* target) { _target = target; }
    BaseHandler* StartObject(const std::string& key) override;

private:
    std::vector<BackEndGroupInfo>* _target = nullptr;
    BackEndRecordMaker& _maker;
    GroupInfoHandler _item;
};

class RepresentationsInfoHandler;

class RepresentationInfoHandler : public BaseHandler {
public:
    RepresentationInfoHandler(bool child, BackEndRecordMaker& maker)
        : _maker(maker)
        , _customData(maker.nodes())
        , _child(child) {}
    ~RepresentationInfoHandler() override;
    void bind(BackEndRepresentationInfoImpl* target) { _target = target; }
    HandlerError String(const std::string& key, const std::string& value) override;
    HandlerError Bool(const std::string& key, bool value) override;
    HandlerError Int(const std::string& key, int32_t value) override;
    HandlerError Uint(const std::string& key, uint32_t value) override;
    HandlerError Int64(const std::string& key, int64_t value) override;
    HandlerError Uint64(const std::string& key, uint64_t value) override;
    BaseHandler* StartObject(const std::string& key) override;
    BaseHandler* StartArray(const std::string& key) override;

private:
    void size(const std::string& key, uint64_t value);
    BaseHandler* route(const std::string& key, bool array);

    BackEndRepresentationInfoImpl* _target = nullptr;
    const RecordFields<BackEndRepresentationInfoImpl>& _fields = representationRecordFields();
    BackEndRecordMaker& _maker;
    std::unique_ptr<RepresentationsInfoHandler> _children; // made at the first children list
    CustomDataHandler _customData;
    bool _child;
};

class RepresentationsInfoHandler : public BaseHandler {
public:
    RepresentationsInfoHandler(bool child, BackEndRecordMaker& maker)
        : _maker(maker)
        , _item(child, maker) {}
    void bind(std::vector<BackEndRepresentationInfo>* target) { _target = target; }
    BaseHandler* StartObject(const std::string& key) override;
    BaseHandler* StartArray(const std::string& key) override;

private:
    BaseHandler* add();
    std::vector<BackEndRepresentationInfo>* _target = nullptr;
    BackEndRecordMaker& _maker;
    RepresentationInfoHandler _item;
};

class TagsStringsHandler : public BaseHandler {
public:
    void bind(TagSetPtr target) { _target = std::move(target); }
    HandlerError String(const std::string& key, const std::string& value) override;

private:
    TagSetPtr _target = std::make_shared<std::set<std::string>>();
};

class UniqueStringsHandler : public BaseHandler {
public:
    void bind(std::set<std::string>* target) { _target = target; }
    HandlerError String(const std::string& key, const std::string& value) override;

private:
    std::set<std::string>* _target = nullptr;
};

class HashtableStringsHandler : public BaseHandler {
public:
    void bind(std::unordered_map<std::string, std::string>* target) { _target = target; }
    // The member name is the map key; the first of two equal names wins.
    HandlerError String(const std::string& key, const std::string& value) override;

private:
    std::unordered_map<std::string, std::string>* _target = nullptr;
};

class ElementInfoHandler : public IntegerFieldsHandler {
public:
    explicit ElementInfoHandler(BackEndRecordMaker& maker)
        : _groups(maker)
        , _representations(false, maker)
        , _customData(maker.nodes()) {}
    void bind(BackEndElementInfoImpl* target) { _target = target; }
    HandlerError String(const std::string& key, const std::string& value) override;
    HandlerError Bool(const std::string& key, bool value) override;
    BaseHandler* StartObject(const std::string& key) override;
    BaseHandler* StartArray(const std::string& key) override;

private:
    void integer(const std::string& key, int64_t value) override;
    BaseHandler* route(const std::string& key, bool array);

    BackEndElementInfoImpl* _target = nullptr;
    const RecordFields<BackEndElementInfoImpl>& _fields = elementRecordFields();
    GroupsInfoHandler _groups;
    RepresentationsInfoHandler _representations;
    TagsStringsHandler _tags;
    UniqueStringsHandler _dependencyIds;
    HashtableStringsHandler _localizedNames;
    CustomDataHandler _customData;
    BaseHandler _skip;
};

class ElementsInfoHandler : public BaseHandler {
public:
    explicit ElementsInfoHandler(BackEndRecordMaker& maker)
        : _maker(maker)
        , _item(maker) {}
    void bind(std::vector<BackEndElementInfo>* target) { _target = target; }
    BaseHandler* StartObject(const std::string& key) override;
    BaseHandler* StartArray(const std::string& key) override;

private:
    BaseHandler* add();
    std::vector<BackEndElementInfo>* _target = nullptr;
    BackEndRecordMaker& _maker;
    ElementInfoHandler _item;
};

// Reads the user's role in a shared library from its "collaboration" object, which decides whether the
// library is read-only; values nested deeper are skipped.
class CollaborationHandler : public BaseHandler {
public:
    void bind(BackEndLibraryInfo* target, const RecordFields<BackEndLibraryInfoImpl>& fields) {
        _target = target;
        _fields = &fields;
    }
    HandlerError String(const std::string& key, const std::string& value) override;
    BaseHandler* StartObject(const std::string& key) override;
    BaseHandler* StartArray(const std::string& key) override;

private:
    BackEndLibraryInfo* _target = nullptr;
    const RecordFields<BackEndLibraryInfoImpl>* _fields = nullptr;
    BaseHandler _skip;
};

class LibInfoHandler : public IntegerFieldsHandler {
public:
    // The library's records are made by `maker`.
    LibInfoHandler(BackEndLibraryInfo* target, BackEndRecordMaker& maker);
    HandlerError String(const std::string& key, const std::string& value) override;
    BaseHandler* StartObject(const std::string& key) override;
    BaseHandler* StartArray(const std::string& key) override;

private:
    void integer(const std::string& key, int64_t value) override;
    BaseHandler* route(const std::string& key, bool array);

    BackEndLibraryInfo* _target;
    const RecordFields<BackEndLibraryInfoImpl>& _fields = libraryRecordFields();
    GroupsInfoHandler _groups;
    ElementsInfoHandler _elements;
    CollaborationHandler _collaboration;
    CustomDataHandler _customData;
};

} // namespace _orvexLumoLib
