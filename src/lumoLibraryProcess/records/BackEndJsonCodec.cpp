#include "records/BackEndJsonCodec.h"

#include "records/BackEndCodecLog.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndLibraryInfo.h"
#include "records/BackEndRepresentationInfo.h"
#include "records/JsonParserImpl.h"

#include <cassert>
#include <cmath>
#include <cstdint>
#include <orvexLumoLib/Error.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

std::shared_ptr<OrvexMox::Error> deserializeFromJson(const rapidjson::Value& value, CanBeVisited& object) {
    try {
        JsonParserImpl parser(&value);
        object.visit(parser);
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error;
    }
    return nullptr;
}

namespace {

// Hands the reader's events to the document, but stops at a number that the reader rounded to an
// infinity instead of failing: JSON has no infinities, and no document holding one could be written
// back.
class FiniteNumbersHandler {
public:
    explicit FiniteNumbersHandler(rapidjson::Document& document)
        : _document(document) {}

    bool Null() { return _document.Null(); }
    bool Bool(bool value) { return _document.Bool(value); }
    bool Int(int value) { return _document.Int(value); }
    bool Uint(unsigned value) { return _document.Uint(value); }
    bool Int64(int64_t value) { return _document.Int64(value); }
    bool Uint64(uint64_t value) { return _document.Uint64(value); }
    bool Double(double value) {
        if (!std::isfinite(value)) {
            numberTooBig = true;
            return false;
        }
        return _document.Double(value);
    }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        return _document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return _document.String(text, length, copy);
    }
    bool StartObject() { return _document.StartObject(); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        return _document.Key(text, length, copy);
    }
    bool EndObject(rapidjson::SizeType memberCount) { return _document.EndObject(memberCount); }
    bool StartArray() { return _document.StartArray(); }
    bool EndArray(rapidjson::SizeType elementCount) { return _document.EndArray(elementCount); }

    bool numberTooBig = false;

private:
    rapidjson::Document& _document;
};

// The whole text as one JSON value, read as the value model reads it: the reader stops at a NUL byte,
// so whatever follows one is trailing content, and a byte order mark is not JSON.
class ServiceTextReader {
public:
    explicit ServiceTextReader(const std::string& text)
        : _text(text)
        , _stream(text.c_str()) {}

    // Reads the text into `document`; false when it is not valid JSON.
    bool operator()(rapidjson::Document& document) {
        FiniteNumbersHandler handler(document);
        rapidjson::Reader reader;
        const rapidjson::ParseResult result = reader.Parse<kServiceJsonParseFlags>(_stream, handler);
        const std::size_t end = _stream.Tell();
        if (handler.numberTooBig) {
            _error = rapidjson::ParseResult(rapidjson::kParseErrorNumberTooBig, result.Offset());
        } else if (result.Code() == rapidjson::kParseErrorDocumentEmpty && end != _text.size()) {
            // The iterative reader calls a text whose first byte cannot start a value "empty"; the
            // recursive one, and the value model, name it as the invalid value it is.
            _error = rapidjson::ParseResult(rapidjson::kParseErrorValueInvalid, end);
        } else if (!result.IsError() && end != _text.size()) {
            _error = rapidjson::ParseResult(rapidjson::kParseErrorDocumentRootNotSingular, end);
        } else {
            _error = result;
        }
        return !_error.IsError();
    }

    const rapidjson::ParseResult& error() const { return _error; }

private:
    const std::string& _text;
    rapidjson::StringStream _stream;
    rapidjson::ParseResult _error;
};

// A document keeps its parse result to itself, so an error found beside the reader is left in it by
// reading a stand-in text in which the reader finds that same error at that same offset.
void leaveParseError(rapidjson::Document& document, const std::string& text,
                     const rapidjson::ParseResult& error) {
    const std::size_t offset = error.Offset();
    switch (error.Code()) {
    case rapidjson::kParseErrorNumberTooBig:
        document.Parse((std::string(offset, ' ') + "1e400").c_str());
        break;
    case rapidjson::kParseErrorValueInvalid:
        document.Parse((std::string(offset, ' ') + "]").c_str());
        break;
    case rapidjson::kParseErrorDocumentRootNotSingular:
        document.Parse(("0" + std::string(offset - 1, ' ') + "0").c_str());
        break;
    default:
        document.Parse<kServiceJsonParseFlags>(text.c_str());
        break;
    }
    assert(document.GetParseError() == error.Code() && document.GetErrorOffset() == offset);
}

} // namespace

std::shared_ptr<rapidjson::Document> parseJsonDocument(const std::string& text) {
    auto document = std::make_shared<rapidjson::Document>();
    if (text.empty()) {
        return document;
    }
    ServiceTextReader reader(text);
    document->Populate(reader);
    if (reader.error().IsError()) {
        leaveParseError(*document, text, reader.error());
    }
    return document;
}

std::string jsonValueToString(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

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
