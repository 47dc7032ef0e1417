#include "records/BackEndJsonCodec.h"

#include "records/BackEndCodecLog.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndLibraryInfo.h"
#include "records/BackEndRecordMaker.h"
#include "records/BackEndRepresentationInfo.h"
#include "records/JsonParserImpl.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/JSONTextReader.h>
#include <cmath>
#include <cstdint>
#include <orvexLumoLib/Error.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <vector>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

std::shared_ptr<OrvexMox::Error> deserializeFromJson(const rapidjson::Value& value, CanBeVisited& object) {
    try {
        BackEndRecordMaker maker;
        JsonParserImpl parser(&value, maker);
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

    // Reads the text into `document`; false when it is not valid JSON or nests too deeply.
    bool operator()(rapidjson::Document& document) {
        FiniteNumbersHandler handler(document);
        _read = OrvexMox::readJSONText(_text, _stream, handler, OrvexMox::JSONTextExtent::kWholeText);
        if (handler.numberTooBig) {
            _read.result = rapidjson::ParseResult(rapidjson::kParseErrorNumberTooBig, _read.result.Offset());
        }
        return !_read.result.IsError();
    }

    const OrvexMox::JSONTextReadResult& read() const { return _read; }

private:
    const std::string& _text;
    rapidjson::StringStream _stream;
    OrvexMox::JSONTextReadResult _read;
};

// A stream over a short text that tells every position `shift` bytes further on, so that the reader
// reports an error of that text at a chosen offset.
class ShiftedStringStream {
public:
    using Ch = char;

    ShiftedStringStream(const char* text, std::size_t shift)
        : _stream(text)
        , _shift(shift) {}

    Ch Peek() const { return _stream.Peek(); }
    Ch Take() { return _stream.Take(); }
    std::size_t Tell() const { return _stream.Tell() + _shift; }
    Ch* PutBegin() { return _stream.PutBegin(); }
    void Put(Ch c) { _stream.Put(c); }
    void Flush() { _stream.Flush(); }
    std::size_t PutEnd(Ch* begin) { return _stream.PutEnd(begin); }

private:
    rapidjson::StringStream _stream;
    std::size_t _shift;
};

// For each error the reader can find, a text in which it finds it, and the offset at which it does.
struct ErrorTrigger {
    rapidjson::ParseErrorCode code;
    const char* text;
    std::size_t offset;
    unsigned flags;
};

constexpr ErrorTrigger kErrorTriggers[] = {
    {rapidjson::kParseErrorDocumentEmpty, "", 0, 0},
    {rapidjson::kParseErrorDocumentRootNotSingular, "00", 1, 0},
    {rapidjson::kParseErrorValueInvalid, "]", 0, 0},
    {rapidjson::kParseErrorObjectMissName, "{]", 1, 0},
    {rapidjson::kParseErrorObjectMissColon, "{\"\"]", 3, 0},
    {rapidjson::kParseErrorObjectMissCommaOrCurlyBracket, "{\"\":0]", 5, 0},
    {rapidjson::kParseErrorArrayMissCommaOrSquareBracket, "[0}", 2, 0},
    {rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, "\"\\uZ", 1, 0},
    {rapidjson::kParseErrorStringUnicodeSurrogateInvalid, "\"\\uD800\"", 1, 0},
    {rapidjson::kParseErrorStringEscapeInvalid, "\"\\x", 1, 0},
    {rapidjson::kParseErrorStringMissQuotationMark, "\"", 1, 0},
    {rapidjson::kParseErrorStringInvalidEncoding, "\"\x80\"", 1, rapidjson::kParseValidateEncodingFlag},
    {rapidjson::kParseErrorNumberTooBig, "1e400", 0, 0},
    {rapidjson::kParseErrorNumberMissFraction, "1.", 2, 0},
    {rapidjson::kParseErrorNumberMissExponent, "1e", 2, 0},
};

bool holdsParseError(const rapidjson::Document& document, const rapidjson::ParseResult& error) {
    return document.GetParseError() == error.Code() && document.GetErrorOffset() == error.Offset();
}

// Reads the trigger of the error's code, shifted to the error's offset; false when there is none.
bool parseTrigger(rapidjson::Document& document, rapidjson::ParseErrorCode code, std::size_t offset) {
    for (const ErrorTrigger& trigger : kErrorTriggers) {
        if (trigger.code != code || offset < trigger.offset) {
            continue;
        }
        ShiftedStringStream stream(trigger.text, offset - trigger.offset);
        if (trigger.flags == rapidjson::kParseValidateEncodingFlag) {
            document.ParseStream<rapidjson::kParseValidateEncodingFlag>(stream);
        } else {
            document.ParseStream(stream);
        }
        return true;
    }
    return false;
}

} // namespace

void leaveParseError(rapidjson::Document& document, const std::string& text,
                     const rapidjson::ParseResult& error) {
    if (parseTrigger(document, error.Code(), error.Offset()) && holdsParseError(document, error)) {
        return;
    }
    // No short text gives this error here: the reader may still give it on the text itself.
    document.Parse<kServiceJsonParseFlags>(text.c_str());
    if (holdsParseError(document, error)) {
        return;
    }
    logParseErrorMismatch(error, document);
    // The text stays refused, at the offset where the first reading failed.
    parseTrigger(document, rapidjson::kParseErrorValueInvalid, error.Offset());
}

std::shared_ptr<rapidjson::Document> parseJsonDocument(const std::string& text,
                                                       std::shared_ptr<OrvexMox::Error>* error) {
    auto document = std::make_shared<rapidjson::Document>();
    if (text.empty()) {
        return document;
    }
    ServiceTextReader reader(text);
    document->Populate(reader);
    const OrvexMox::JSONTextReadResult& read = reader.read();
    if (!read.result.IsError()) {
        return document;
    }
    // A document can only be made to hold its own reader's errors: text nested too deeply is refused
    // there as an invalid value at the bracket too many.
    leaveParseError(*document, text,
                    read.tooDeep
                        ? rapidjson::ParseResult(rapidjson::kParseErrorValueInvalid, read.result.Offset())
                        : read.result);
    if (error) {
        *error = jsonTextReadError(read);
    }
    return document;
}

namespace {

// Writes with an explicit stack of the open collections, never deeper than a read value can be.
class IterativeValueWriter {
public:
    explicit IterativeValueWriter(rapidjson::Writer<rapidjson::StringBuffer>& writer)
        : _writer(writer) {}

    bool write(const rapidjson::Value& root) {
        if (!writeOrOpen(root)) {
            return false;
        }
        while (!_open.empty()) {
            Frame& frame = _open.back();
            if (frame.value->IsArray()) {
                if (frame.item == frame.value->End()) {
                    _open.pop_back();
                    _writer.EndArray();
                    continue;
                }
                if (!writeOrOpen(*frame.item++)) {
                    return false;
                }
            } else {
                if (frame.member == frame.value->MemberEnd()) {
                    _open.pop_back();
                    _writer.EndObject();
                    continue;
                }
                const auto& member = *frame.member++;
                _writer.Key(member.name.GetString(), member.name.GetStringLength());
                if (!writeOrOpen(member.value)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    struct Frame {
        const rapidjson::Value* value;
        rapidjson::Value::ConstMemberIterator member;
        rapidjson::Value::ConstValueIterator item;
    };

    bool writeOrOpen(const rapidjson::Value& value) {
        if (!value.IsObject() && !value.IsArray()) {
            // A scalar writes itself; only collections recurse in Accept.
            return value.Accept(_writer);
        }
        if (_open.size() == OrvexMox::kMaxJSONNestingDepth) {
            return false;
        }
        if (value.IsObject()) {
            _open.push_back({&value, value.MemberBegin(), nullptr});
            return _writer.StartObject();
        }
        _open.push_back({&value, {}, value.Begin()});
        return _writer.StartArray();
    }

    rapidjson::Writer<rapidjson::StringBuffer>& _writer;
    std::vector<Frame> _open;
};

} // namespace

std::string jsonValueToString(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!IterativeValueWriter(writer).write(value)) {
        throw createErrorWithMessage(kErrorLogicalError, "the value cannot be written as JSON text", nullptr);
    }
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
