#include "representation/RepresentationJsonText.h"

namespace _orvexLumoLib {

namespace {

// The letter after the backslash for the short escapes; 0 for bytes that are not escaped this way.
char shortEscape(unsigned char byte) {
    switch (byte) {
    case 0x08:
        return 'b';
    case 0x09:
        return 't';
    case 0x0A:
        return 'n';
    case 0x0C:
        return 'f';
    case 0x0D:
        return 'r';
    case 0x22:
        return '"';
    case 0x5C:
        return '\\';
    default:
        return 0;
    }
}

} // namespace

std::string escapeJsonString(const char* text, size_t length) {
    size_t extra = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (shortEscape(byte) != 0) {
            extra += 1;
        } else if (byte < 0x20) {
            extra += 5;
        }
    }
    if (extra == 0) {
        return std::string(text, length);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(length + extra);
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (const char letter = shortEscape(byte)) {
            escaped += '\\';
            escaped += letter;
        } else if (byte < 0x20) {
            escaped += "\\u00";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else {
            escaped += static_cast<char>(byte);
        }
    }
    return escaped;
}

std::string getOptionalString(const OrvexMox::JSONObject& object, const char* key,
                              const std::string& fallback, bool* found) {
    auto text = object.stringValueForKey(key ? key : "");
    if (found) {
        *found = text.isValid();
    }
    return text.isValid() ? std::move(text.value()) : fallback;
}

} // namespace _orvexLumoLib
