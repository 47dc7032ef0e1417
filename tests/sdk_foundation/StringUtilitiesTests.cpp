/*
 * Tests the small text helpers: trimming, cleaning of tag sets, splitting, lower-casing and a null
 * check that reports through an out parameter. Several of them combine steps whose order shows in
 * the results, such as trimming before empty strings are dropped. Some change their argument in
 * place and others return a new value.
 */
#include "foundation/StringUtilities.h"

#include <gtest/gtest.h>
#include <memory>

using namespace _orvexLumoLib;

using Strings = std::vector<std::string>;
using StringSet = std::set<std::string>;

TEST(Trim, RemovesSetCharactersAtBothEndsOnly) {
    EXPECT_EQ(trim("", kTrimCharacters), "");
    EXPECT_EQ(trim(" \t\n\r\f\v", kTrimCharacters), "");
    EXPECT_EQ(trim(" a b ", ""), " a b ");
    EXPECT_EQ(trim("\f\va b\v\f", kTrimCharacters), "a b");
    // Byte 0xa0 is a space in some 8-bit character sets, but it is not in the trim set and stays.
    EXPECT_EQ(trim("\xa0x\xa0", kTrimCharacters), "\xa0x\xa0");
    EXPECT_EQ(trim("xxaxbxx", "x"), "axb");
    // UTF-8 is never cut: all bytes of a multi-byte sequence lie at 0x80 and above.
    EXPECT_EQ(trim("\xc3\xa9 ", kTrimCharacters), "\xc3\xa9");
    EXPECT_EQ(trimmedString(nullptr), "");
    EXPECT_EQ(trimmedString(" \tid\n"), "id");
}

TEST(Tags, NormalizeTrimsCollapsesAndOptionallyDropsEmpty) {
    // The first two tags both become "a" and merge; the tab becomes empty and goes only if the
    // flag asks for it.
    const StringSet tags = {" a", "a ", "\t"};
    EXPECT_EQ(normalizeTags(tags, true), (StringSet{"a"}));
    EXPECT_EQ(normalizeTags(tags, false), (StringSet{"", "a"}));
    EXPECT_EQ(normalizeTags({"b"}, true), (StringSet{"b"}));
}

TEST(Tags, ToStringSetReplacesTheOutSet) {
    const Strings list = {"b", "a", "b", ""};
    StringSet out = {"stale"};
    toStringSet(out, list, false, true);
    EXPECT_EQ(out, (StringSet{"a", "b"}));
    toStringSet(out, list, false, false);
    EXPECT_EQ(out, (StringSet{"", "a", "b"}));
    // The first flag trims and the second drops empty strings. " " vanishes here because it is
    // trimmed before the test for emptiness.
    toStringSet(out, {" c ", " "}, true, true);
    EXPECT_EQ(out, (StringSet{"c"}));
    toStringSet(out, {" c "}, false, true);
    EXPECT_EQ(out, (StringSet{" c "}));
}

TEST(Strings, RemoveEmptyStringsKeepsBlanksInOrder) {
    Strings list = {"x", "", " ", ""};
    EXPECT_EQ(&removeEmptyStrings(list), &list);
    EXPECT_EQ(list, (Strings{"x", " "}));
}

TEST(Strings, SplitReadsPiecesLikeLines) {
    // A separator at the end adds no empty piece, as with std::getline, while one at the start or
    // in the middle does.
    EXPECT_EQ(split("a,,b,", ','), (Strings{"a", "", "b"}));
    EXPECT_EQ(split(",a", ','), (Strings{"", "a"}));
    EXPECT_EQ(split("", ','), Strings{});
    EXPECT_EQ(split("abc", ','), (Strings{"abc"}));
    EXPECT_EQ(split(",", ','), (Strings{""}));
}

TEST(Strings, ToLowerCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(toLowerCase("OK"), "ok");
    EXPECT_EQ(toLowerCase("Sync-Failed_1"), "sync-failed_1");
    // Covers each byte from 0x80 up, so multi-byte UTF-8 text passes through unchanged.
    std::string high;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        high += static_cast<char>(byte);
    }
    EXPECT_EQ(toLowerCase(high), high);
}

TEST(Strings, CheckNotNullFillsTheOutErrorOnlyWhenAbsent) {
    std::shared_ptr<OrvexMox::Error> error;
    EXPECT_FALSE(checkNotNull(std::shared_ptr<int>{}, &error, 2, "element can't be null"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kLumoLibrariesErrorDomain);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(error->description(), "element can't be null");
    // The out parameter may be null when the caller wants only the yes or no.
    EXPECT_FALSE(checkNotNull(static_cast<const char*>(nullptr), nullptr, 2, "x"));
    EXPECT_FALSE(checkNotNull(false, nullptr, 2, "x"));

    // Must still be empty after three successful checks, since success does not write to it.
    std::shared_ptr<OrvexMox::Error> untouched;
    int value = 0;
    EXPECT_TRUE(checkNotNull(&value, &untouched, 2, "x"));
    EXPECT_TRUE(checkNotNull(std::make_shared<int>(1), &untouched, 2, "x"));
    EXPECT_TRUE(checkNotNull(true, &untouched, 2, "x"));
    EXPECT_FALSE(untouched);
}
