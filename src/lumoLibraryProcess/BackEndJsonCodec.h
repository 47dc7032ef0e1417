#pragma once

#include <memory>
#include <rapidjson/document.h>
#include <string>

namespace _orvexLumoLib {

// A new document; non-empty text is parsed into it and the parse result stays in the document for the
// caller to read. Empty text leaves a null root without a parse error. Never throws for bad text.
std::shared_ptr<rapidjson::Document> parseJsonDocument(const std::string& text);

} // namespace _orvexLumoLib
