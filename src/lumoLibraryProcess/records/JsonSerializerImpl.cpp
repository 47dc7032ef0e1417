/*
 * Writes records as JSON text through the same visitor calls that the reader answers. All
 * serializers of one text share a buffer and writer, and each stands for one open bracket pair. A
 * field overload writes its key and then the value, or a nested serializer whose lifetime spans
 * the value. That order must hold, since the writer tells names from values only by their
 * position. Scalars equal to their default are left out.
 */
#include "records/JsonSerializerImpl.h"

#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndLibraryInfo.h"

#include <OrvexMox/JSONSerialization.h>
#include <cstring>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

using OrvexMox::Optional;

// The bracket is written at once, so within an object the key must already be out. Any scope other
// than kArrayScope opens an object.
JsonSerializerImpl::JsonSerializerImpl(JsonSerializerOutput* output, int scope)
    : _output(output)
    , _scope(scope)
    , _writer(&output->writer) {
    if (_scope == kArrayScope) {
        _writer->StartArray();
    } else {
        _writer->StartObject();
    }
}

JsonSerializerImpl::~JsonSerializerImpl() {
    if (_scope == kArrayScope) {
        _writer->EndArray();
    } else {
        _writer->EndObject();
    }
}

// The key must be a non-null, NUL-terminated string.
void JsonSerializerImpl::writeKey(const char* key) {
    _writer->Key(key, static_cast<rapidjson::SizeType>(std::strlen(key)));
}

// The caller writes the key first. `item` is destroyed at the end of each pass, which closes its
// object before the next one opens, and `array` closes last; an empty list gives [].
template <typename Record, typename Helper>
void JsonSerializerImpl::writeRecords(std::vector<Record>& list) {
    JsonSerializerImpl array(_output, kArrayScope);
    for (const Record& record : list) {
        Helper helper(record);
        JsonSerializerImpl item(_output, kObjectScope);
        helper.visit(item);
    }
}

void JsonSerializerImpl::visit(std::map<std::string, std::vector<LibrarySyncError>>& errors) {
    for (auto& [libraryId, list] : errors) {
        LibrarySyncErrorsSerializerHelper helper(&list);
        // Each library id becomes a member of the object already open, with its errors as an
        // array: {"id":[...]}.
        visit(libraryId.c_str(), helper, kArrayScope);
    }
}

// Writes neither key nor brackets for the list, so the scope already open must be an array.
void JsonSerializerImpl::visit(std::vector<LibrarySyncError>& errors) {
    for (LibrarySyncError& error : errors) {
        LibrarySyncErrorSerializerHelper helper(&error);
        JsonSerializerImpl item(_output, kObjectScope);
        helper.visit(item);
    }
}

void JsonSerializerImpl::visit(const char* key, CanBeVisited& object, int scope) {
    writeKey(key);
    JsonSerializerImpl nested(_output, scope == kArrayScope ? kArrayScope : kObjectScope);
    object.visit(nested);
}

void JsonSerializerImpl::visit(const char* key, std::vector<BackEndRepresentationInfo>& list,
                               bool /*child*/) {
    // Written even when the list is empty, unlike elements, which can be left out.
    writeKey(key);
    writeRecords<BackEndRepresentationInfo, BackEndRepresentationInfoSerializerHelper>(list);
}

void JsonSerializerImpl::visit(const char* key, std::vector<BackEndLibraryInfo>& list) {
    // Without a key the array stands bare, which fits only where the writer expects a value and
    // not a name.
    if (key != nullptr && *key != '\0') {
        writeKey(key);
    }
    writeRecords<BackEndLibraryInfo, BackEndLibraryInfoSerializerHelper>(list);
}

void JsonSerializerImpl::visit(const char* key, std::vector<BackEndGroupInfo>& list) {
    writeKey(key);
    writeRecords<BackEndGroupInfo, BackEndGroupInfoSerializerHelper>(list);
}

void JsonSerializerImpl::visit(const char* key, std::vector<BackEndElementInfo>& list, bool writeEmpty) {
    // Leaving the member out loses nothing, because the reader turns a missing one into an empty
    // list.
    if (list.empty() && !writeEmpty) {
        return;
    }
    writeKey(key);
    writeRecords<BackEndElementInfo, BackEndElementInfoSerializerHelper>(list);
}

void JsonSerializerImpl::visit(const char* key, std::unordered_map<std::string, std::string>& map) {
    writeKey(key);
    JsonSerializerImpl object(_output, kObjectScope);
    // The order of an unordered_map is unspecified, so equal maps may give texts that differ in
    // member order.
    for (const auto& [name, value] : map) {
        // The writer escapes once, which is what a JSON reader undoes.
        _writer->Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        _writer->String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
}

void JsonSerializerImpl::visit(const char* key, std::set<std::string>& set, bool /*skipNonStrings*/) {
    writeKey(key);
    JsonSerializerImpl array(_output, kArrayScope);
    // A std::set iterates in sorted order, so equal sets give the same text.
    for (const std::string& text : set) {
        _writer->String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    }
}

void JsonSerializerImpl::visit(const char* key, CustomDataMap& customData) {
    writeKey(key);
    JsonSerializerImpl object(_output, kObjectScope);
    for (const auto& [name, value] : customData) {
        // Made and checked before the name is written: if this throws, the destructors close the
        // open brackets without leaving a name that has no value.
        const std::string text = OrvexMox::serializeJSON(value.impl());
        if (text.empty()) {
            // An empty raw value would make the whole text malformed, and the service could not read it.
            const std::string message =
                "custom data '" + name + "' cannot be written as JSON: it holds NaN or an infinity";
            throw createErrorWithMessage(kErrorInvalidArgument, message.c_str(), nullptr);
        }
        _writer->Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        // The text is JSON already, so it is copied without quoting or escaping, whatever kind of
        // value it holds.
        _writer->RawValue(text.c_str(), text.size(), rapidjson::kObjectType);
    }
}

void JsonSerializerImpl::visit(const char* key, std::string& value,
                               const Optional<std::string>& defaultValue) {
    // The reader fills a missing field with the default it is given, so the value survives only if
    // both directions use the same default. With a default of "x", the value "x" writes nothing
    // and "y" is written; with no default, even an empty string is written.
    if (defaultValue.isValid() && value == defaultValue.value()) {
        return;
    }
    writeKey(key);
    _writer->String(value.c_str()); // up to the first NUL, as the reader takes it
}

void JsonSerializerImpl::visit(const char* key, bool& value, const Optional<bool>& defaultValue) {
    if (defaultValue.isValid() && value == defaultValue.value()) {
        return;
    }
    writeKey(key);
    _writer->Bool(value);
}

void JsonSerializerImpl::visit(const char* key, uint64_t& value, const Optional<uint64_t>& defaultValue) {
    if (defaultValue.isValid() && value == defaultValue.value()) {
        return;
    }
    writeKey(key);
    _writer->Uint64(value); // sizes of 2^63 and more stay positive
}

// Shared by timestamps and dates, whose numbers are written unscaled, as readSigned takes them.
void JsonSerializerImpl::writeSigned(const char* key, int64_t value, const Optional<int64_t>& defaultValue) {
    if (defaultValue.isValid() && value == defaultValue.value()) {
        return;
    }
    writeKey(key);
    _writer->Int64(value);
}

void JsonSerializerImpl::visitTimestamp(const char* key, int64_t& value,
                                        const Optional<int64_t>& defaultValue) {
    writeSigned(key, value, defaultValue);
}

void JsonSerializerImpl::visitDate(const char* key, int64_t& value, const Optional<int64_t>& defaultValue) {
    writeSigned(key, value, defaultValue);
}

void JsonSerializerImpl::visit(const char* key, int32_t& value, const Optional<int32_t>& defaultValue) {
    if (defaultValue.isValid() && value == defaultValue.value()) {
        return;
    }
    writeKey(key);
    _writer->Int(value);
}

std::string serializeToJson(CanBeVisited& object) {
    // Declared outside the block so that it outlives the serializers that write into it.
    JsonSerializerOutput output;
    {
        // The block ends this serializer before the buffer is read; otherwise the text would lack
        // its closing brace.
        JsonSerializerImpl serializer(&output, JsonSerializerImpl::kObjectScope);
        object.visit(serializer);
    }
    return std::string(output.buffer.GetString());
}

// Only what the helper visits reaches the text, and an error thrown while writing passes on to the
// caller.
std::string BackEndLibraryInfo::toJson() const {
    BackEndLibraryInfoSerializerHelper helper(*this);
    return serializeToJson(helper);
}

} // namespace _orvexLumoLib
