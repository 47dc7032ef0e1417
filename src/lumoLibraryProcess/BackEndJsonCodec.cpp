#include "BackEndJsonCodec.h"

namespace _orvexLumoLib {

std::shared_ptr<rapidjson::Document> parseJsonDocument(const std::string& text) {
    auto document = std::make_shared<rapidjson::Document>();
    if (text.empty())
        return document;
    // The iterative reader keeps deep documents off the call stack. It calls a text that starts with
    // a stray ',', ']' or '}' "empty"; the recursive reader, which stops at that first byte without
    // nesting, names it as the invalid value it is.
    document->Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document->GetParseError() == rapidjson::kParseErrorDocumentEmpty)
        document->Parse(text.c_str(), text.size());
    return document;
}

} // namespace _orvexLumoLib
