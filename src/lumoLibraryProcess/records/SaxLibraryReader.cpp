#include "records/SaxLibraryReader.h"

#include "records/SaxHandlerStack.h"
#include "records/SaxRecordHandlers.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/JSONTreeBuilder.h>
#include <OrvexMox/NodePool.h>
#include <mutex>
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

} // namespace

std::shared_ptr<OrvexMox::Error> parseLibraryInfoText(const std::string& text, BackEndLibraryInfo& info,
                                                      bool trace) {
    // The custom data of a large library comes from one pool: its nodes are made and go together.
    OrvexMox::NodePool pool;
    OrvexMox::JSONTreeBuilder nodes(&pool);
    LibInfoHandler root(&info, nodes);
    MainHandler handler(&root, trace);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str()); // up to the first NUL
    // The reader's default flags: it recurses once per open object or array, and the dispatcher refuses
    // to open more than kMaxSaxNestingDepth of them, so outside text cannot exhaust the stack.
    const rapidjson::ParseResult result = reader.Parse(stream, handler);
    if (trace) {
        std::string log = handler.traceText();
        std::lock_guard<std::mutex> lock(traceMutex());
        lastTrace().swap(log);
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
