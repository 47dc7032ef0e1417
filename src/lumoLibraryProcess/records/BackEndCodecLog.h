#pragma once

#include <OrvexMox/Error.h>
#include <memory>
#include <rapidjson/document.h>

namespace _orvexLumoLib {

// Records that fail to read are left out of their list; this says which kind and why.
void logSkippedRecord(const char* kind, const std::shared_ptr<OrvexMox::Error>& error);

// The parse error found in a text could not be left in its document, which holds another.
void logParseErrorMismatch(const rapidjson::ParseResult& found, const rapidjson::Document& document);

} // namespace _orvexLumoLib
