/*
 * Turns JSON text into records in two steps: the text becomes a document, and deserializeFromJson
 * then runs the record's helper over that document's root. Both text readers return a failure as
 * an error object and do not touch the helper when parsing fails. They differ only in how they
 * report empty text.
 */
#include "records/BackEndJsonText.h"

#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"

#include "json/JsonHttpChecks.h"
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

std::shared_ptr<OrvexMox::Error> deserializeFromJsonText(const std::string& text, CanBeVisited& object) {
    RapidJsonOrError parsed = parseJsonText(text);
    if (!parsed.isValid()) {
        return parsed.error();
    }
    return deserializeFromJson(parsed.value(), object);
}

std::shared_ptr<OrvexMox::Error> deserializeFromJsonTextDirect(const std::string& text,
                                                               CanBeVisited& object) {
    if (text.empty()) {
        // parseJsonDocument sets no parse error for empty text, so without this check the helper
        // would run over a null root.
        return rapidJsonReaderParseError(rapidjson::ParseResult(rapidjson::kParseErrorDocumentEmpty, 0));
    }
    std::shared_ptr<OrvexMox::Error> error;
    const auto document = parseJsonDocument(text, &error);
    // `error` is filled exactly when the document holds a parse error, so it is never null here.
    if (document->HasParseError()) {
        return error;
    }
    return deserializeFromJson(*document, object);
}

RapidJsonOrError parseJsonText(const std::string& text) {
    if (text.empty()) {
        return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(
            createErrorWithMessage(kErrorInvalidArgument, "cannot parse empty string", nullptr)));
    }
    std::shared_ptr<OrvexMox::Error> error;
    auto document = parseJsonDocument(text, &error);
    if (document->HasParseError()) {
        return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(error));
    }
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromDocument(document));
}

// Fields filled before an error stay in the local record, which is dropped: the caller gets either
// a whole record or the error.
ValueOrError<BackEndLibraryInfo> BackEndLibraryInfo::createFromJsonText(const std::string& text) {
    BackEndLibraryInfo record;
    BackEndLibraryInfoSerializerHelper helper(record);
    if (auto error = deserializeFromJsonText(text, helper)) {
        return ValueOrError<BackEndLibraryInfo>(error);
    }
    return ValueOrError<BackEndLibraryInfo>(record);
}

} // namespace _orvexLumoLib
