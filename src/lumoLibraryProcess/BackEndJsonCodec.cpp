/*
 * Turns JSON text into documents, and JSON nodes into library, group, element and representation
 * records. A record maker wraps an empty record in its serializer helper, and deserializeFromJson
 * lets that helper visit a parser set on the node. A reading error travels out of the visit as a
 * thrown shared pointer and is returned from there as a plain result. The library, element and
 * representation makers pass it on inside a ValueOrError, while the group maker throws it again.
 */
#include "BackEndJsonCodec.h"

#include "BackEndCodecLog.h"
#include "BackEndElementInfo.h"
#include "BackEndGroupInfo.h"
#include "BackEndInfoSerializerHelpers.h"
#include "BackEndLibraryInfo.h"
#include "BackEndRepresentationInfo.h"
#include "JsonParserImpl.h"

#include <orvexLumoLib/Error.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

// A null result means success. Only errors thrown as a shared pointer to OrvexMox::Error become a
// result; another exception type passes through to the caller. After an error the object may hold
// fields read before it.
std::shared_ptr<OrvexMox::Error> deserializeFromJson(const rapidjson::Value& value, CanBeVisited& object) {
    try {
        JsonParserImpl parser(&value);
        object.visit(parser);
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error;
    }
    return nullptr;
}

std::shared_ptr<rapidjson::Document> parseJsonDocument(const std::string& text) {
    auto document = std::make_shared<rapidjson::Document>();
    if (text.empty()) {
        return document;
    }
    // It calls a text that starts with a stray ',', ']' or '}' "empty"; the recursive reader, which
    // stops at that first byte without nesting, names it as the invalid value it is.
    document->Parse<kServiceJsonParseFlags>(text.c_str(), text.size());
    // The second parse overwrites the first result. Blank text, such as one space, fails as empty
    // both times and so keeps that error.
    if (document->GetParseError() == rapidjson::kParseErrorDocumentEmpty) {
        document->Parse(text.c_str(), text.size());
    }
    return document;
}

// Gives compact text: a node read from { "a": 1 } comes out as {"a":1}.
std::string jsonValueToString(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// One document, built on the first call and shared by every caller, so it must not be changed
// through the pointer. Its root is an empty object, whereas empty text would give a null root.
const std::shared_ptr<rapidjson::Document>& emptyJsonDocument() {
    static const std::shared_ptr<rapidjson::Document> document = parseJsonDocument("{}");
    return document;
}

// ---- record makers ---------------------------------------------------------------------------------

namespace {

// Reads one record of kind `Record` with its helper; a failure gives a fresh, empty record with the error.
template <typename Record, typename Helper>
ValueOrError<Record> createRecord(const rapidjson::Value& value) {
    Record record;
    Helper helper(record);
    if (auto error = deserializeFromJson(value, helper)) {
        return ValueOrError<Record>(error);
    }
    return ValueOrError<Record>(record);
}

// The service's library list under "libraries", or the node itself.
class LibsHolder : public CanBeVisited {
public:
    // Borrows the vector, which has to outlive the holder.
    explicit LibsHolder(std::vector<BackEndLibraryInfo>* libraries)
        : _libraries(libraries) {}
    void visit(IVisitor& visitor) override { visitor.visit("libraries", *_libraries); }

private:
    std::vector<BackEndLibraryInfo>* _libraries;
};

} // namespace

ValueOrError<BackEndLibraryInfo> BackEndLibraryInfo::createFromJson(const rapidjson::Value& value) {
    return createRecord<BackEndLibraryInfo, BackEndLibraryInfoSerializerHelper>(value);
}

ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>
BackEndLibraryInfo::createLibrariesFromJson(const rapidjson::Value& value) {
    using Result = ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>;
    auto libraries = std::make_shared<std::vector<BackEndLibraryInfo>>();
    LibsHolder holder(libraries.get());
    if (auto error = deserializeFromJson(value, holder)) {
        return Result(error);
    }
    return Result(libraries);
}

// Unlike the other makers, this one throws on failure. The thrown type is the one
// deserializeFromJson catches, so a group read during an outer record's visit ends as that outer
// call's error.
BackEndGroupInfo BackEndGroupInfo::createFromJson(const rapidjson::Value& value) {
    BackEndGroupInfo record{std::string()};
    BackEndGroupInfoSerializerHelper helper(record);
    if (auto error = deserializeFromJson(value, helper)) {
        throw error;
    }
    return record;
}

ValueOrError<BackEndElementInfo> BackEndElementInfo::createFromJson(const rapidjson::Value& value) {
    return createRecord<BackEndElementInfo, BackEndElementInfoSerializerHelper>(value);
}

ValueOrError<BackEndRepresentationInfo>
BackEndRepresentationInfo::createFromJson(const rapidjson::Value& value) {
    return createRecord<BackEndRepresentationInfo, BackEndRepresentationInfoSerializerHelper>(value);
}

} // namespace _orvexLumoLib
