#include "records/SaxLibraryReader.h"

#include "records/BackEndRecordMaker.h"
#include "records/SaxHandlerStack.h"
#include "records/SaxRecordHandlers.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/JSONTextReader.h>
#include <mutex>
#include <orvexLumoLib/Error.h>
#include <rapidjson/reader.h>

namespace _orvexLumoLib {

namespace {

std::mutex& traceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& lastTrace() {
    static std::string trace;
    return trace;
}

// Texts at least this long are read from a copy of their own.
constexpr size_t kInPlaceTextSize = 16 * 1024;

// Reads the text up to its first NUL.
OrvexMox::JSONTextReadResult readEvents(const std::string& text, MainHandler& handler) {
    constexpr auto kExtent = OrvexMox::JSONTextExtent::kUpToFirstNul;
    if (text.size() < kInPlaceTextSize) {
        rapidjson::StringStream stream(text.c_str());
        return OrvexMox::readJSONText(text, stream, handler, kExtent);
    }
    // A large text is read from a copy that the reader decodes its strings in, which spares it
    // copying every string once more before handing it on.
    std::string copy(text);
    rapidjson::InsituStringStream stream(copy.data());
    return OrvexMox::readJSONText<rapidjson::kParseInsituFlag>(text, stream, handler, kExtent);
}

} // namespace

std::shared_ptr<OrvexMox::Error> parseLibraryInfoText(const std::string& text, BackEndLibraryInfo& info,
                                                      bool trace) {
    BackEndRecordMaker maker;
    LibInfoHandler root(&info, maker);
    MainHandler handler(&root, trace);
    const OrvexMox::JSONTextReadResult read = readEvents(text, handler);
    const rapidjson::ParseResult& result = read.result;
    if (trace) {
        std::string log = handler.traceText();
        std::lock_guard<std::mutex> lock(traceMutex());
        lastTrace().swap(log);
    }
    if (read.tooDeep) {
        return createErrorWithMessage(kErrorJsonParseFailed, "json is nested too deeply", nullptr);
    }
    if (result.IsError()) {
        // A handler's own error says more than the reader's "terminated".
        if (handler.error()) {
            return handler.error();
        }
        return rapidJsonReaderParseError(result);
    }
    return nullptr;
}

BackEndLibraryInfo libraryInfoFromJsonText(const std::string& text, bool trace) {
    BackEndLibraryInfo info;
    if (auto error = parseLibraryInfoText(text, info, trace)) {
        throw error;
    }
    return info;
}

std::string lastLibraryParseTrace() {
    std::lock_guard<std::mutex> lock(traceMutex());
    return lastTrace();
}

} // namespace _orvexLumoLib
