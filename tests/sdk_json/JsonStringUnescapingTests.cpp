/*
 * Covers turning the escaped text of a JSON string into raw bytes, and the two scans that tell
 * whether such work is needed. unescapeJsonString reports bad input by throwing, which failureOf
 * converts to the message so that a table can list it. The scans work on bytes: hasJsonEscapes
 * looks at escaped text, needsJsonEscaping at raw text.
 */
#include "json/JsonStringUnescaping.h"
#include <OrvexMox/Error.h>
#include <gtest/gtest.h>

using namespace _orvexLumoLib;

namespace {

// The message of the SDK error 19 that `call` throws, or "<no error>".
template <class Call>
std::string failureOf(Call call) {
    try {
        call();
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        EXPECT_EQ(error->code(), 19);
        EXPECT_FALSE(error->underlyingError());
        return error->description();
    }
    return "<no error>";
}

} // namespace

TEST(UnescapeJsonString, ResolvesEscapes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"plain \xc3\xa9\xff", "plain \xc3\xa9\xff"},
        {"", ""},
        {R"(a\"b\\c)", "a\"b\\c"},
        {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
        {R"(\/)", "/"},
        {R"(\x)", "x"},
        {R"(\u0041)", "A"},
        {R"(\u00e9)", "\xe9"},
        {R"(\u00E9)", "\xe9"},
        {R"(\u0041B)", "AB"},
        {R"(\u0000z)", std::string("\0z", 2)},
        {"\\n\t", "\n\t"},
        {"x\\\\\\n", "x\\\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unescapeJsonString(c.text), c.expected) << c.text;
}

TEST(UnescapeJsonString, ReportsEachFailure) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"tab\there", "json text cannot contains control charactes"},
        {"\x1f\\n", "json text cannot contains control charactes"},
        {"end\\", "expected char after escape symbol:\\"},
        {R"(\u004)", "expected symbol code in format \\uXXXX but string has no space left for it\\u"},
        {R"(ab\u)", "expected symbol code in format \\uXXXX but string has no space left for it\\u"},
        {R"(\uZZZZ)", "cannot parse int(base 16), reason:invalid stoi argument"},
        {R"(\u0100)", "expected char code to be in range [0..255]"},
        {R"(\u-001)", "expected char code to be in range [0..255]"},
        {R"(\u00G1)", "expect format in /uDDDD and the int must be coded in 4 symbols but we got 2"},
        {R"(\u041 )", "expect format in /uDDDD and the int must be coded in 4 symbols but we got 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { unescapeJsonString(c.text); }), c.message) << c.text;
}

TEST(JsonEscapeTests, FindEscapesAndBytesThatNeedThem) {
    EXPECT_FALSE(hasJsonEscapes("plain"));
    EXPECT_TRUE(hasJsonEscapes("a\\b"));
    // The scan ends at the first backslash, so the tab behind it goes unnoticed, while the newline
    // before the backslash in the next case throws.
    EXPECT_TRUE(hasJsonEscapes("a\\\t"));
    EXPECT_EQ(failureOf([] { hasJsonEscapes("a\nb\\"); }), "json text cannot contains control charactes");

    EXPECT_FALSE(needsJsonEscaping(""));
    EXPECT_FALSE(needsJsonEscaping("plain / \xc3\xa9"));
    EXPECT_TRUE(needsJsonEscaping("\""));
    EXPECT_TRUE(needsJsonEscaping("a\\"));
    // The explicit length keeps the NUL; a plain "\0" would make an empty string, which needs no
    // escaping.
    EXPECT_TRUE(needsJsonEscaping(std::string("\0", 1)));
    EXPECT_TRUE(needsJsonEscaping("\x1f"));
}
