/*
 * Runs escapeJsonString over a table of raw and escaped texts, to show that a quote, a backslash
 * and bytes below 0x20 are rewritten and other bytes pass unchanged.
 */
#include "representation/RepresentationJsonText.h"

#include <gtest/gtest.h>

namespace _orvexLumoLib {
namespace {

std::string escape(const std::string& text) {
    return escapeJsonString(text.data(), text.size());
}

TEST(EscapeJsonString, EscapesQuoteBackslashAndControlBytesOnly) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // The NUL case builds its string with length 3, since a plain literal would end at the NUL.
    const Case cases[] = {
        {"plain / text \x7F", "plain / text \x7F"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\nb\tc", "a\\nb\\tc"},
        {"\b\f\r", "\\b\\f\\r"},
        {"\"\\", "\\\"\\\\"},
        {"\x01", "\\u0001"},
        {"\x1F", "\\u001f"},
        {std::string("x\0y", 3), "x\\u0000y"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape(c.text), c.escaped) << c.escaped;
    }
}

} // namespace
} // namespace _orvexLumoLib
