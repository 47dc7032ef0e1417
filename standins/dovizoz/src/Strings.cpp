/*
 * Converts between UTF-8 and UTF-16 by way of single code points. Input is never rejected:
 * whatever is ill-formed becomes U+FFFD, so the results are well-formed. Both conversions from
 * UTF-8 share one decoding loop and differ in the append function they pass to it.
 */
#include <cstdint>
#include <dovizoz/Strings.h>

namespace dovizoz::string {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing past it; an ill-formed sequence yields U+FFFD and is
// skipped by its longest well-formed prefix, as Unicode recommends.
char32_t decodeUTF8(std::string_view text, size_t& i) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    // The caller guarantees that i is inside the text. The lead byte is consumed even when it is
    // invalid, so the decoding loop makes progress.
    const unsigned char lead = byte(i++);
    if (lead < 0x80) {
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2;
        value = lead & 0x0F;
        // A second byte below A0 after E0 would encode a value that fits in two bytes.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing beyond U+10FFFF
    } else {
        return kReplacement;
    }
    for (int k = 0; k < length; ++k) {
        // The offending byte is not consumed, so it starts the next code point: E2 82 41 gives
        // U+FFFD and then "A".
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            return kReplacement;
        }
        // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(i++) & 0x3F);
        // The narrowed range applies to the first continuation byte alone.
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

// Expects a valid code point: surrogates are not checked here, and both callers have replaced them
// before.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUTF16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits
        // 0x200 give DE00.
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

template <typename Text, typename Append>
Text reencodeUTF8(std::string_view utf8, Append append) {
    Text out;
    // Enough for UTF-16, which never needs more units than there were bytes. UTF-8 output can
    // outgrow it, as one bad byte becomes three.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        append(out, decodeUTF8(utf8, i));
    }
    return out;
}

} // namespace

std::string UTF16to8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600; the increment skips the second
            // half of the pair.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement; // a surrogate without its partner
        }
        appendUTF8(out, c);
    }
    return out;
}

std::string UTF16toStdString(std::u16string_view text) {
    return UTF16to8(text);
}

std::u16string StdToUTF16String(std::string_view text) {
    return reencodeUTF8<std::u16string>(text, appendUTF16);
}

std::string StdToUTF8String(std::string_view text) {
    // Decoding and encoding again leaves well-formed text unchanged and mends the rest.
    return reencodeUTF8<std::string>(text, appendUTF8);
}

std::u16string AsciiToUTF16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A byte outside ASCII becomes U+FFFD rather than being read as some other encoding.
        out.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : static_cast<char16_t>(kReplacement));
    }
    return out;
}

} // namespace dovizoz::string
