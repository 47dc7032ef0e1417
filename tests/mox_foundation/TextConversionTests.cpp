/*
 * Checks conversion between UTF-8 strings and UTF-16 unit strings in both directions. Valid texts
 * from one table are converted each way and compared, so the two functions must be inverses of
 * each other on them. Malformed input on either side must end in std::range_error.
 */
#include <OrvexMox/TextConversion.h>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace OrvexMox;

namespace {

using Unit = Utf16String::value_type;

Utf16String units(std::initializer_list<uint16_t> values) {
    Utf16String text;
    for (const uint16_t value : values) {
        text.push_back(static_cast<Unit>(value));
    }
    return text;
}

void expectBadConversion(const std::string& utf8) {
    try {
        utf8ToUtf16(utf8);
        // Reached when the conversion returns normally; without it, input that is wrongly accepted
        // would pass.
        ADD_FAILURE() << "converted";
    } catch (const std::range_error& error) {
        EXPECT_STREQ(error.what(), "bad conversion");
    }
}

} // namespace

TEST(TextConversion, RoundTripsEveryEncodingLength) {
    // U+1F600 shows the pair arithmetic: less 0x10000 it is 0xF600, whose top ten bits 0x3D give
    // D83D and low ten bits 0x200 give DE00. The last entry passes its length because a bare
    // literal would end at the zero byte.
    const std::vector<std::pair<std::string, Utf16String>> cases = {
        {"", {}},
        {"abc", units({'a', 'b', 'c'})},
        {"\xc3\xa9", units({0xE9})},
        {"\xe2\x82\xac", units({0x20AC})},
        {"\xef\xbb\xbfx", units({0xFEFF, 'x'})},
        {"\xf0\x9f\x98\x80", units({0xD83D, 0xDE00})},
        {"\xf4\x8f\xbf\xbf", units({0xDBFF, 0xDFFF})},
        {std::string("a\0b", 3), units({'a', 0, 'b'})},
    };
    for (const auto& [utf8, utf16] : cases) {
        EXPECT_EQ(utf8ToUtf16(utf8), utf16) << utf8;
        EXPECT_EQ(utf16ToUtf8(utf16), utf8) << utf8;
    }
}

TEST(TextConversion, MalformedUtf8Throws) {
    // Covers stray and missing continuation bytes, overlong forms, an encoded surrogate, a value
    // above U+10FFFF and lead bytes outside UTF-8.
    for (const std::string& bad :
         {std::string("\x80"), std::string("a\xc3"), std::string("\xc0\xaf"), std::string("\xe0\x80\xaf"),
          std::string("\xed\xa0\x80"), std::string("\xf4\x90\x80\x80"), std::string("\xf8\x88\x80\x80\x80"),
          std::string("\xc3\x28"), std::string("\xff")}) {
        expectBadConversion(bad);
    }
}

TEST(TextConversion, UnpairedSurrogatesThrow) {
    for (const Utf16String& bad :
         {units({0xD800}), units({0xDC00}), units({0xD800, 'a'}), units({'a', 0xDFFF})}) {
        EXPECT_THROW(utf16ToUtf8(bad), std::range_error);
    }
}
