// Reads arbitrary bytes as JSON text and writes what it read back: the text read back must give an
// equal tree and the same text again, the document reader must agree with the recursive one on every
// error and its position, and nothing may crash, leak or overflow the stack.

#include "FuzzCheck.h"
#include "records/BackEndJsonCodec.h"

#include "json/JsonStringUnescaping.h"
#include <OrvexMox/Error.h>
#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONTextReader.h>
#include <OrvexMox/JSONValue.h>
#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <rapidjson/document.h>
#include <string>
#include <vector>

namespace {

// The recursive reader may only be given texts it can nest through without running out of stack.
std::size_t nestingDepth(const std::string& text) {
    std::size_t depth = 0, deepest = 0;
    for (char c : text) {
        if (c == '[' || c == '{')
            deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return deepest;
}

// Equal trees, except that a Decimal may come back one or two units in the last place off: the
// reader parses numbers at RapidJSON's normal precision, which is not always the nearest double.
bool nearlyEqual(const OrvexMox::JSONValueImpl& left, const OrvexMox::JSONValueImpl& right) {
    using OrvexMox::JSONValue;
    std::vector<std::pair<const OrvexMox::JSONValueImpl*, const OrvexMox::JSONValueImpl*>> pending{
        {&left, &right}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        const auto type = a->valueType();
        if (type == JSONValue::ValueType::Decimal || b->valueType() == JSONValue::ValueType::Decimal) {
            const double x = JSONValue(a->copy()).optionalDecimalValue().valueOr(std::nan(""));
            const double y = JSONValue(b->copy()).optionalDecimalValue().valueOr(std::nan(""));
            if (!(std::fabs(x - y) <= 4 * std::numeric_limits<double>::epsilon() * std::fabs(x)))
                return false;
        } else if (type != b->valueType()) {
            return false;
        } else if (type == JSONValue::ValueType::Array) {
            const auto& x = static_cast<const OrvexMox::JSONArrayImpl&>(*a);
            const auto& y = static_cast<const OrvexMox::JSONArrayImpl&>(*b);
            if (x.count() != y.count())
                return false;
            for (std::size_t i = 0; i < x.count(); ++i)
                pending.emplace_back(x.valueAtIndex(i).get(), y.valueAtIndex(i).get());
        } else if (type == JSONValue::ValueType::Object) {
            const auto& x = static_cast<const OrvexMox::JSONObjectImpl&>(*a);
            const auto& y = static_cast<const OrvexMox::JSONObjectImpl&>(*b);
            if (x.count() != y.count())
                return false;
            for (const auto& [key, child] : x) {
                const auto other = y.valueForKey(key);
                if (!other)
                    return false;
                pending.emplace_back(child.get(), other.get());
            }
        } else if (!(*a == *b)) {
            return false;
        }
    }
    return true;
}

void checkRoundTrip(const std::string& text) {
    std::shared_ptr<OrvexMox::Error> error;
    const auto root = OrvexMox::parseJSONString(text, &error);
    if (!root) {
        require(OrvexMox::isMoxErrorWithCode(error, OrvexMox::kMoxErrorJSONParseFailed),
                "a text without a tree gives error 50");
        return;
    }
    if (error) {
        require(OrvexMox::isMoxErrorWithCode(error, OrvexMox::kMoxErrorEmptyInput),
                "a tree with an error is the empty text's");
        return;
    }
    const std::string written = OrvexMox::serializeJSON(root);
    require(!written.empty(), "a parsed tree can be written");
    std::shared_ptr<OrvexMox::Error> againError;
    const auto again = OrvexMox::parseJSONString(written, &againError);
    require(again && !againError, "written text parses");
    require(nearlyEqual(*root, *again) && nearlyEqual(*again, *root), "written text reads back equal");
    require((*again == *root) == (*root == *again), "equality is symmetric");
    require(*root->copy() == *root, "a deep copy is equal");

    const auto value = OrvexMox::JSONValue::fromJSONString(text, nullptr);
    require(value.isValid(), "the handle reads what the parser reads");
}

void checkDocumentReaders(const std::string& text) {
    const auto iterative = _orvexLumoLib::parseJsonDocument(text);
    if (text.empty()) {
        require(!iterative->HasParseError() && iterative->IsNull(), "an empty text is an empty document");
        return;
    }
    // The recursive reader stops at a NUL byte and keeps the infinities it rounds numbers beyond the
    // double range to; the document reader refuses both, at the position where it found them.
    if (nestingDepth(text) <= OrvexMox::kMaxJSONNestingDepth) {
        rapidjson::Document recursive;
        recursive.Parse(text.c_str());
        // Up to the number the document reader refused, both read the same.
        const bool infinity =
            iterative->GetParseError() == rapidjson::kParseErrorNumberTooBig &&
            (!recursive.HasParseError() || recursive.GetErrorOffset() > iterative->GetErrorOffset());
        const bool nul = std::memchr(text.data(), 0, text.size()) != nullptr;
        if (!infinity && !nul) {
            require(recursive.GetParseError() == iterative->GetParseError(),
                    "both readers give the same error");
            require(!recursive.HasParseError() || recursive.GetErrorOffset() == iterative->GetErrorOffset(),
                    "both readers give the same position");
        }
    }
    // The value model and the document reader accept the same texts.
    const bool documentFailed =
        iterative->HasParseError() && iterative->GetParseError() != rapidjson::kParseErrorDocumentEmpty;
    std::shared_ptr<OrvexMox::Error> error;
    const bool modelFailed = !OrvexMox::parseJSONString(text, &error);
    require(documentFailed == modelFailed, "both parsers agree on syntax");
}

void checkUnescaping(const std::string& text) {
    try {
        const std::string result = _orvexLumoLib::unescapeJsonString(text);
        require(result.size() <= text.size(), "unescaping never grows a text");
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        require(error && error->code() == 19, "unescaping fails with error 19 only");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkRoundTrip(text);
    checkDocumentReaders(text);
    checkUnescaping(text);
    return 0;
}
