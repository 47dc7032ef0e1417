/*
 * Words two decoding failures for the log under one component name: a record missing from its list
 * is a warning, while a document that disagrees with the parse error found in its text is an
 * error.
 */
#include "records/BackEndCodecLog.h"

#include <OrvexMox/Logging.h>
#include <rapidjson/error/en.h>

namespace _orvexLumoLib {

void logSkippedRecord(const char* kind, const std::shared_ptr<OrvexMox::Error>& error) {
    // A null error is accepted and logged as "unexpected failure".
    MOX_LOG("orvexLumoLib.backEndJson", OrvexMox::MOX_LOG_LEVEL_WARN,
            "left out an unreadable " << kind << " of the service's answer: "
                                      << (error ? error->description() : std::string("unexpected failure")));
}

void logParseErrorMismatch(const rapidjson::ParseResult& found, const rapidjson::Document& document) {
    // Both offsets are printed, but the closing words use the found one: found at 12 with the
    // document at 0 ends in "refuses the text at 12".
    MOX_LOG("orvexLumoLib.backEndJson", OrvexMox::MOX_LOG_LEVEL_ERROR,
            "the text's parse error \""
                << rapidjson::GetParseError_En(found.Code()) << "\" at " << found.Offset()
                << " could not be left in its document, which read \""
                << rapidjson::GetParseError_En(document.GetParseError()) << "\" at "
                << document.GetErrorOffset() << "; the document now refuses the text at " << found.Offset());
}

} // namespace _orvexLumoLib
