/*
 * Writes the members of a JSON object straight to a stream, and escapes bytes for use inside a
 * JSON string. Each member writer lets appendKey put the comma, key and colon, then adds its
 * value. The outer braces and the `first` flag are the caller's job, as is escaping, except for
 * the keys inside the custom data.
 */
#include "json/JsonTextWriters.h"

#include "foundation/CustomDataKeys.h"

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

void appendKey(std::ostream& out, const char* key, bool first) {
    if (!first) {
        out << ',';
    }
    out << '"' << (key ? key : "") << "\":";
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

void appendJsonCustomData(std::ostream& out, const std::map<std::string, OrvexMox::JSONValue>& customData,
                          bool first) {
    appendKey(out, "custom_data", first);
    out << '{';
    bool firstEntry = true;
    for (const auto& [key, value] : customData) {
        // A value JSON cannot hold is refused where it enters; should one come this far, no body is made.
        const std::string text = customDataValueText(value);
        appendKey(out, escapeJsonString(key).c_str(), firstEntry);
        out << text;
        firstEntry = false;
    }
    out << '}';
}

void appendJsonStringMember(std::ostream& out, const char* key, const char* value, bool first) {
    appendKey(out, key, first);
    // A null value is written as an empty string, not as JSON null.
    out << '"' << (value ? value : "") << '"';
}

void appendJsonStringMember(std::ostream& out, const char* key, std::string value, bool first) {
    appendKey(out, key, first);
    // Written by its length, so a zero byte does not end the value as it would in the C string
    // overload.
    out << '"' << value << '"';
}

void appendJsonRawMember(std::ostream& out, const char* key, std::string rawJson, bool first) {
    appendKey(out, key, first);
    out.write(rawJson.data(), static_cast<std::streamsize>(rawJson.size()));
}

void appendJsonRawMember(std::ostream& out, const char* key, const char* rawJson, bool first) {
    appendKey(out, key, first);
    out << (rawJson ? rawJson : "");
}

void appendJsonUnsignedMember(std::ostream& out, const char* key, uint64_t value, bool first) {
    appendKey(out, key, first);
    // The digits follow the stream's format state: a stream left in hex would write 255 as ff.
    out << value;
}

} // namespace _orvexLumoLib
