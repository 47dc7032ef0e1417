/*
 * Converts text strictly between UTF-8 and UTF-16, one code point at a time. Each direction
 * decodes its input to a code point, checks it and encodes it in the other form. Ill-formed input
 * is not replaced or skipped: both directions throw std::range_error through one shared helper, so
 * a caller gets the whole result or none. The well-formedness check runs the UTF-8 decoder and
 * turns that exception into false.
 */
#include <OrvexMox/TextConversion.h>
#include <cstdint>
#include <stdexcept>

// The conversion keeps no state, so conversions on different threads cannot run into each other and need
// no lock.

namespace OrvexMox {

namespace {

static_assert(sizeof(Utf16String::value_type) == 2, "UTF-16 code units are two bytes");

// The noreturn attribute matters to the decoder: in the branch for a bad lead byte, length,
// codePoint and smallest have no value, and control must not go on from there.
[[noreturn]] void badConversion() {
    throw std::range_error("bad conversion");
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

} // namespace

Utf16String utf8ToUtf16(const std::string& text) {
    using Unit = Utf16String::value_type;
    Utf16String result;
    // UTF-16 needs at most as many units as UTF-8 has bytes (one byte gives one unit, four bytes
    // give two), so this one reservation is enough.
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            result.push_back(static_cast<Unit>(lead));
            ++i;
            continue;
        }
        size_t length;
        uint32_t codePoint;
        // The lowest code point that needs this length. It exposes overlong forms: C0 80 decodes
        // to 0, which is below 0x80, and is refused.
        uint32_t smallest;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        } else {
            badConversion();
        }
        // This has to come before the loop below, which reads bytes[i + k]. The subtraction cannot
        // wrap, because i is less than size here.
        if (size - i < length) {
            badConversion();
        }
        for (size_t k = 1; k < length; ++k) {
            if (!isContinuation(bytes[i + k])) {
                badConversion();
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            badConversion();
        }
        // A surrogate pair carries 20 bits, ten in each half: 0x1F600 becomes 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            result.push_back(static_cast<Unit>(0xD800 + (codePoint >> 10)));
            result.push_back(static_cast<Unit>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            result.push_back(static_cast<Unit>(codePoint));
        }
        i += length;
    }
    return result;
}

std::string utf16ToUtf8(const Utf16String& text) {
    std::string result;
    result.reserve(text.size());
    const size_t size = text.size();
    for (size_t i = 0; i < size; ++i) {
        uint32_t codePoint = static_cast<uint16_t>(text[i]);
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            // A high surrogate at the end of the text gets 0 as its partner, which fails the range
            // test below like any other unpaired one.
            const uint32_t low = i + 1 < size ? static_cast<uint16_t>(text[i + 1]) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
                badConversion();
            }
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
            badConversion();
        }
        if (codePoint < 0x80) {
            result.push_back(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
            result.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
            result.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
            result.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    }
    return result;
}

bool isWellFormedUtf8(const std::string& text) {
    try {
        utf8ToUtf16(text);
        return true;
    } catch (const std::range_error&) {
        return false;
    }
}

} // namespace OrvexMox
