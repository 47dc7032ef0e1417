// The library lookup file that the library process keeps: which elements this application can open,
// and the local file of each. The file comes from another process, so every member is read by its
// type, and an entry that is not what it should be is passed over.

#include "accessor/AccessorAPIImpl.h"
#include "accessor/ElementReference.h"
#include "foundation/CappedFileRead.h"
#include "foundation/StringUtilities.h"
#include "records/BackEndJsonCodec.h"

#include <OrvexMox/DataBuffer.h>
#include <algorithm>
#include <rapidjson/document.h>
#include <unordered_map>

namespace _orvexLumoLib {

namespace {

const rapidjson::Value* memberOf(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) {
        return nullptr;
    }
    const auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

std::string stringMember(const rapidjson::Value& object, const char* key) {
    const rapidjson::Value* member = memberOf(object, key);
    return member && member->IsString() ? std::string(member->GetString(), member->GetStringLength())
                                        : std::string();
}

std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : toLowerCase(path.substr(dot + 1));
}

} // namespace

bool readLibraryEntry(const rapidjson::Value& entry, LookupLibraryInfo& library) {
    const rapidjson::Value* name = memberOf(entry, "name");
    const rapidjson::Value* domain = memberOf(entry, "domain");
    if (!name || !name->IsString() || !domain || !domain->IsString()) {
        return false;
    }
    library = {name->GetString(), domain->GetString(), stringMember(entry, "path")};
    return true;
}

LookupElementInfo AccessorAPIImpl::loadElementReps(const std::string& libraryId,
                                                   const rapidjson::Value& entry) const {
    LookupElementInfo record;
    const rapidjson::Value* typeMember = memberOf(entry, "type");
    const int64_t typeIndex = typeMember && typeMember->IsInt64() ? typeMember->GetInt64() : -1;
    const std::string typeText = typeIndex >= 0 && static_cast<uint64_t>(typeIndex) < _elementTypes.size()
                                     ? _elementTypes[static_cast<size_t>(typeIndex)]
                                     : std::string();
    const auto declared = _applicationExtensions.find(typeText);
    const rapidjson::Value* representations = memberOf(entry, "reps");
    if (declared == _applicationExtensions.end() || !representations || !representations->IsArray()) {
        return record;
    }
    for (const auto& representation : representations->GetArray()) {
        const std::string path = stringMember(representation, "path");
        if (path.empty()) {
            continue;
        }
        const auto& extensions = declared->second;
        if (std::find(extensions.begin(), extensions.end(), extensionOf(path)) != extensions.end()) {
            record.path = path;
            break;
        }
    }
    if (record.path.empty()) {
        return record;
    }
    record.libraryId = libraryId;
    record.name = stringMember(entry, "name");
    const rapidjson::Value* modified = memberOf(entry, "mod");
    record.modified = modified && modified->IsNumber() ? modified->GetDouble() : 0.0;
    record.type = typeIndex;
    const rapidjson::Value* local = memberOf(entry, "local");
    record.local = local && local->IsTrue();
    record.stockLicense = stringMember(entry, "stockLicense");
    record.stockId = stringMember(entry, "stockId");
    return record;
}

namespace {

// The lookup file's document; null when it cannot be read or is not one JSON object.
std::shared_ptr<rapidjson::Document> readLookupFile(const std::string& path) {
    const auto data = readCappedFile(path);
    if (!data) {
        return nullptr;
    }
    auto document = parseJsonDocument(data->toString());
    return !document->HasParseError() && document->IsObject() ? document : nullptr;
}

// An entry that is no text keeps its place, so that the indices after it still hold.
std::vector<std::string> elementTypesOf(const rapidjson::Value& types) {
    std::vector<std::string> list;
    for (const auto& type : types.GetArray()) {
        list.emplace_back(type.IsString() ? type.GetString() : "");
    }
    return list;
}

} // namespace

bool AccessorAPIImpl::refreshElementTypes() {
    const auto document = readLookupFile(_lookupFilePath);
    if (!document) {
        return false;
    }
    const rapidjson::Value* types = memberOf(*document, "elementTypes");
    if (!types || !types->IsArray()) {
        return false;
    }
    std::vector<std::string> refreshed = elementTypesOf(*types);
    // A stored record's index points into the table it was read with: it moves to where its type
    // stands in the new one, so that it keeps its type. A type the file no longer has, or an index
    // that named no type, leaves the record without one, as it was.
    std::unordered_map<std::string, int64_t> positions;
    for (size_t index = 0; index < refreshed.size(); ++index) {
        positions.try_emplace(refreshed[index], static_cast<int64_t>(index));
    }
    for (auto& [key, record] : _elements) {
        const bool named = record.type >= 0 && static_cast<uint64_t>(record.type) < _elementTypes.size();
        const auto position =
            named ? positions.find(_elementTypes[static_cast<size_t>(record.type)]) : positions.end();
        record.type = position == positions.end() ? -1 : position->second;
    }
    _elementTypes = std::move(refreshed);
    return true;
}

bool AccessorAPIImpl::loadLibraryLookupFile() {
    const auto document = readLookupFile(_lookupFilePath);
    if (!document) {
        return false;
    }
    try {
        _elementTypes.clear();
        _libraries.clear();
        _elements.clear();
        if (const rapidjson::Value* types = memberOf(*document, "elementTypes"); types && types->IsArray()) {
            _elementTypes = elementTypesOf(*types);
        }
        const rapidjson::Value* libraries = memberOf(*document, "libraries");
        if (libraries && libraries->IsObject()) {
            for (const auto& [id, entry] : libraries->GetObject()) {
                const std::string libraryId(id.GetString(), id.GetStringLength());
                LookupLibraryInfo library;
                if (!readLibraryEntry(entry, library)) {
                    continue;
                }
                if (const rapidjson::Value* elements = memberOf(entry, "elements");
                    elements && elements->IsObject()) {
                    for (const auto& [elementId, elementEntry] : elements->GetObject()) {
                        LookupElementInfo record = loadElementReps(libraryId, elementEntry);
                        if (!record.path.empty()) {
                            _elements.try_emplace(
                                makeElementKey(libraryId, std::string(elementId.GetString(),
                                                                      elementId.GetStringLength())),
                                std::move(record));
                        }
                    }
                }
                _libraries.try_emplace(libraryId, std::move(library));
            }
        }
        return true;
    } catch (...) {
        _libraries.clear();
        _elements.clear();
        return false;
    }
}

} // namespace _orvexLumoLib
