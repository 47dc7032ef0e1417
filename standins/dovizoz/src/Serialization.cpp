/*
 * Renders strings, numbers and booleans as JSON text. Strings are first made well-formed UTF-8,
 * and the escaping loop relies on that when it groups bytes into characters.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <dovizoz/Serialization.h>
#include <dovizoz/Strings.h>

namespace dovizoz::serialization {

namespace {

void appendEscape(std::string& out, char16_t unit) {
    char escape[8];
    std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(unit));
    out += escape;
}

} // namespace

std::string GetJSONUTF8String(std::string_view text, bool escapeNonASCII) {
    // Ill-formed UTF-8 would make ill-formed JSON: it is mended first.
    const std::string wellFormed = string::StdToUTF8String(text);
    std::string out = "\"";
    for (size_t i = 0; i < wellFormed.size(); ++i) {
        const auto c = static_cast<unsigned char>(wellFormed[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                appendEscape(out, c);
            } else if (c >= 0x80 && escapeNonASCII) {
                size_t end = i + 1;
                while (end < wellFormed.size() &&
                       (static_cast<unsigned char>(wellFormed[end]) & 0xC0) == 0x80) {
                    ++end;
                }
                for (const char16_t unit :
                     string::StdToUTF16String(std::string_view(wellFormed).substr(i, end - i))) {
                    appendEscape(out, unit);
                }
                // The loop's own increment then moves to the next character.
                i = end - 1;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

std::string GetJSONUTF8String(double number, bool) {
    // JSON has no notation for infinities or NaN.
    if (!std::isfinite(number)) {
        return "null";
    }
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // independent of the locale. It adds no terminator, hence the explicit end.
    const auto result = std::to_chars(text, text + sizeof(text), number);
    return std::string(text, result.ptr);
}

std::string GetJSONUTF8String(bool value, bool) {
    return value ? "true" : "false";
}

// Integers have their own path because a double would round values beyond 2^53.
std::string GetJSONSignedIntegerText(int64_t number) {
    return std::to_string(number);
}

std::string GetJSONUnsignedIntegerText(uint64_t number) {
    return std::to_string(number);
}

} // namespace dovizoz::serialization
