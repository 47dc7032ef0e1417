#pragma once

#include "records/BackEndInfoVisitor.h"

#include <OrvexMox/Error.h>
#include <memory>
#include <rapidjson/document.h>
#include <string>

namespace _orvexLumoLib {

// Runs the object's helper with a reader over `value`; returns the error that stopped it, or null.
std::shared_ptr<OrvexMox::Error> deserializeFromJson(const rapidjson::Value& value, CanBeVisited& object);

// How the service's JSON is read: iteratively, so that text of any depth stays off the call stack.
// (RapidJSON's full-precision number reader is not used: it turns a zero with an exponent, such as
// 0e101, into a large number.)
constexpr unsigned kServiceJsonParseFlags = rapidjson::kParseIterativeFlag;

// A new document; non-empty text is parsed into it (through OrvexMox::readJSONText) and the parse
// result stays in the document for the caller to read. Empty text leaves a null root without a parse
// error. Never throws for bad text. The text is read as OrvexMox::parseJSONString reads it: the whole
// text is one value, so content after a NUL byte is trailing content, a byte order mark is an invalid
// value, and a number the reader would round to an infinity is "too big". Text nested deeper than
// OrvexMox::kMaxJSONNestingDepth is refused; its document holds an invalid value where it went too
// deep. `error`, when given, receives the error 30 that names the failure (see jsonTextReadError).
std::shared_ptr<rapidjson::Document> parseJsonDocument(const std::string& text,
                                                       std::shared_ptr<OrvexMox::Error>* error = nullptr);

// Leaves `error`, found in `text` beside the reader, as the document's parse result: a document tells
// its parse result only as its own reader found it. An error that the document cannot be made to
// hold is logged, and the document then holds an invalid value at the error's offset.
void leaveParseError(rapidjson::Document& document, const std::string& text,
                     const rapidjson::ParseResult& error);

// The value as compact JSON text, written without recursion; throws error 30 for a value that nests
// deeper than OrvexMox::kMaxJSONNestingDepth, which no parsed text holds.
std::string jsonValueToString(const rapidjson::Value& value);

// The process-wide parsed "{}".
const std::shared_ptr<rapidjson::Document>& emptyJsonDocument();

} // namespace _orvexLumoLib
