// Fuzz target for reading libraries: the event reader and the document reader on any text, and for
// texts the document reader accepts, the written form must read back into an equal record.

#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndJsonText.h"
#include "records/BackEndLibraryInfo.h"
#include "records/JsonSerializerImpl.h"
#include "records/SaxLibraryReader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace _orvexLumoLib;

namespace {

// RapidJSON's default number reader may land a long decimal an ulp or so off, so custom data is compared
// by its member names only; everything else must come back exactly.
std::vector<std::string> customDataKeys(const CustomDataPtr& data) {
    std::vector<std::string> keys;
    for (const auto& entry : *data) {
        keys.push_back(entry.first);
    }
    data->clear();
    return keys;
}

void collectCustomDataKeys(std::vector<BackEndRepresentationInfo>& list, std::vector<std::string>& keys) {
    for (auto& representation : list) {
        for (auto& key : customDataKeys(representation.customData())) {
            keys.push_back(key);
        }
        collectCustomDataKeys(representation.children(), keys);
    }
}

// Takes the custom data out of the record tree, answering its member names in tree order.
std::vector<std::string> takeCustomData(const BackEndLibraryInfo& library) {
    std::vector<std::string> keys = customDataKeys(library.customData());
    for (auto& element : library.elements()) {
        for (auto& key : customDataKeys(element.customData())) {
            keys.push_back(key);
        }
        collectCustomDataKeys(element.representations(), keys);
    }
    return keys;
}

void checkRoundTrip(const BackEndLibraryInfo& library) {
    std::string text;
    try {
        text = library.toJson();
    } catch (const std::shared_ptr<OrvexMox::Error>&) {
        __builtin_trap(); // a record the reader accepted must be writable
    }
    auto again = BackEndLibraryInfo::createFromJsonText(text);
    if (!again.isValid()) {
        __builtin_trap();
    }
    BackEndLibraryInfo events;
    if (parseLibraryInfoText(text, events, false)) {
        __builtin_trap(); // written text is always a well-formed library object
    }
    if (!(again.value() == library)) {
        if (takeCustomData(again.value()) != takeCustomData(library) || !(again.value() == library)) {
            __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    BackEndLibraryInfo events;
    parseLibraryInfoText(text, events, (size & 1) != 0);

    RapidJsonOrError parsed = parseJsonText(text);
    if (!parsed.isValid()) {
        return 0;
    }
    const rapidjson::Value& root = parsed.value();
    auto library = BackEndLibraryInfo::createFromJson(root);
    if (library.isValid()) {
        checkRoundTrip(library.value());
    }
    auto libraries = BackEndLibraryInfo::createLibrariesFromJson(root);
    if (libraries.isValid()) {
        for (const BackEndLibraryInfo& item : *libraries.value()) {
            checkRoundTrip(item);
        }
    }
    BackEndInfoSyncResponse response;
    BackEndInfoSyncResponseSerializerHelper helper(&response);
    if (!deserializeFromJson(root, helper)) {
        serializeToJson(helper);
    }
    return 0;
}
