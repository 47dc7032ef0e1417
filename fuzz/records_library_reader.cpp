// Fuzz target for reading libraries: the event reader and the document reader on any text, and for
// texts the document reader accepts, the written form must read back into an equal record.

#include "BackEndInfoSerializerHelpers.h"
#include "BackEndJsonCodec.h"
#include "BackEndLibraryInfo.h"
#include "SaxLibraryReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace _orvexLumoLib;

namespace {

void checkRoundTrip(const BackEndLibraryInfo& library) {
    std::string text;
    try {
        text = library.toJson();
    } catch (const std::shared_ptr<OrvexMox::Error>&) {
        __builtin_trap(); // a record the reader accepted must be writable
    }
    auto again = BackEndLibraryInfo::createFromJsonText(text);
    if (!again.isValid() || !(again.value() == library)) {
        __builtin_trap();
    }
    BackEndLibraryInfo events;
    if (parseLibraryInfoText(text, events, false)) {
        __builtin_trap(); // written text is always a well-formed library object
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
