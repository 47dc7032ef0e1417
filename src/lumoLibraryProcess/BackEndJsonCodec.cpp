#include "BackEndJsonCodec.h"

namespace _orvexLumoLib {

std::shared_ptr<rapidjson::Document> parseJsonDocument(const std::string& text) {
    auto document = std::make_shared<rapidjson::Document>();
    // The iterative reader keeps deep documents off the call stack; it reports the same errors.
    if (!text.empty())
        document->Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    return document;
}

} // namespace _orvexLumoLib
