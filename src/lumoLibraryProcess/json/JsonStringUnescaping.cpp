/*
 * Replaces the backslash escapes in a text with the bytes they name, and tells whether a text
 * holds escapes or needs them. The unescaping and hasJsonEscapes share one scan for the first
 * backslash, so both throw on a control byte in front of it. needsJsonEscaping has its own loop,
 * which takes such a byte as a reason to escape.
 */
#include "json/JsonStringUnescaping.h"

#include <orvexLumoLib/Error.h>
#include <stdexcept>

namespace _orvexLumoLib {

namespace {

[[noreturn]] void fail(const std::string& message) {
    throw createErrorWithMessage(kErrorJsonParseFailed, message.c_str(), nullptr);
}

bool isControlByte(char byte) {
    // Without the cast, a platform with signed char would see UTF-8 bytes such as 0xC3 as negative
    // and count them as control bytes.
    return static_cast<unsigned char>(byte) <= 0x1F;
}

// The index of the first backslash, or the text's length; a control byte before it throws.
std::size_t firstBackslash(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\')
            return i;
        if (isControlByte(text[i]))
            fail("json text cannot contains control charactes");
    }
    return text.size();
}

// The byte named by the four characters at `digits`.
char byteOfUnicodeEscape(const std::string& digits) {
    std::size_t used = 0;
    int number = 0;
    try {
        number = std::stoi(digits, &used, 16);
    } catch (const std::invalid_argument&) {
        // The standard libraries word this one differently; the message is fixed.
        fail("cannot parse int(base 16), reason:invalid stoi argument");
    } catch (const std::exception& failure) {
        fail(std::string("cannot parse int(base 16), reason:") + failure.what());
    }
    // The cast turns a negative number into a huge one, so one comparison covers both ends: "-001"
    // parses to -1, becomes 4294967295 and is refused.
    if (static_cast<uint32_t>(number) > 255)
        fail("expected char code to be in range [0..255]");
    // std::stoi stops at the first character that is no hex digit: "00g1" parses as 0 with `used`
    // at 2, and is refused here.
    if (used != digits.size())
        fail("expect format in /uDDDD and the int must be coded in 4 symbols but we got " +
             std::to_string(used));
    // "0041" gives the byte 0x41, the letter A; "00e9" gives the single byte 0xE9, not its
    // two-byte UTF-8 form.
    return static_cast<char>(number);
}

} // namespace

std::string unescapeJsonString(const std::string& text) {
    const std::size_t start = firstBackslash(text);
    if (start == text.size())
        return text;
    std::string result(text, 0, start);
    // No escape grows when resolved, so this one reservation is enough.
    result.reserve(text.size());
    std::size_t i = start;
    while (i < text.size()) {
        if (text[i] != '\\') {
            result += text[i++];
            continue;
        }
        if (i + 1 == text.size())
            fail("expected char after escape symbol:\\");
        switch (const char escaped = text[i + 1]) {
        case '"':
        case '\\':
            result += escaped;
            i += 2;
            break;
        case 'b':
            result += '\b';
            i += 2;
            break;
        case 'f':
            result += '\f';
            i += 2;
            break;
        case 'n':
            result += '\n';
            i += 2;
            break;
        case 'r':
            result += '\r';
            i += 2;
            break;
        case 't':
            result += '\t';
            i += 2;
            break;
        case 'u':
            if (text.size() - (i + 2) < 4)
                fail("expected symbol code in format \\uXXXX but string has no space left for it\\u");
            result += byteOfUnicodeEscape(text.substr(i + 2, 4));
            i += 6;
            break;
        // `\/` becomes `/`. The byte left over cannot be a backslash, which has its own case, so
        // it does not start another escape.
        default:
            // The backslash is dropped; the escaped byte is read as an ordinary one next.
            i += 1;
            break;
        }
    }
    return result;
}

bool hasJsonEscapes(const std::string& text) {
    return firstBackslash(text) != text.size();
}

bool needsJsonEscaping(const std::string& text) {
    for (const char byte : text)
        if (byte == '"' || byte == '\\' || static_cast<unsigned char>(byte) < 0x20)
            return true;
    return false;
}

} // namespace _orvexLumoLib
