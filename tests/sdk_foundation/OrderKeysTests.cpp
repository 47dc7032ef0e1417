/*
 * Tests keys made of lowercase letters whose plain string order gives the order of items, so that
 * a new key can be placed between two others. An empty bound stands for an open end. Single-letter
 * midpoints are the base, orderKeyBetween extends them to whole keys, and generateOrderKeys fills
 * a range with several keys. Tables fix exact results and failure codes, while loops over many
 * bounds check that results are valid and lie strictly between them.
 */
#include "foundation/OrderKeys.h"

#include <functional>
#include <gtest/gtest.h>

using namespace _orvexLumoLib;

namespace {

using Keys = std::vector<std::string>;

// Turns a failure into text, since value() would throw on it and hide which row of the table was
// wrong.
std::string describe(const orvexLumoLib::ValueOrError<std::string>& result) {
    return result.isValid() ? result.value() : "error " + std::to_string(result.error()->code());
}

// Uses 0 for success, so a key made where a failure was expected shows up as a code mismatch.
int32_t failureCode(const orvexLumoLib::ValueOrError<std::string>& result) {
    return result.isValid() ? 0 : result.error()->code();
}

// Every valid key over `letters` of up to `length` characters, with the empty key standing for an open end.
Keys keysOver(const std::string& letters, size_t length) {
    Keys keys = {""};
    Keys frontier = {""};
    for (size_t n = 0; n < length; ++n) {
        Keys next;
        // Extends the rejected texts as well: "a" is not a valid key, but "ab", which grows from
        // it, is.
        for (const auto& prefix : frontier) {
            for (const char c : letters) {
                next.push_back(prefix + c);
            }
        }
        for (const auto& key : next) {
            if (isValidOrderKey(key)) {
                keys.push_back(key);
            }
        }
        frontier = std::move(next);
    }
    return keys;
}

} // namespace

TEST(OrderKeyBetween, WorkedExamples) {
    // "a" and "z" are letters 1 and 26, so the middle, 13.5, rounds up to 14, "n". "a" and "b"
    // have no letter between them, so the "a" is kept and a middle letter added: "an". For "a" and
    // "c#" the first letters already settle the result, so the "#" is not reported.
    const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
        {"a", "z", "n"},   {"a", "c", "b"},    {"", "z", "m"},         {"", "n", "g"},     {"n", "", "u"},
        {"y", "", "z"},    {"abc", "", "n"},   {"a", "b", "an"},       {"n", "o", "nn"},   {"z", "", "zn"},
        {"zz", "", "zzn"}, {"az", "b", "azn"}, {"abc", "abd", "abcn"}, {"", "b", "an"},    {"a", "ab", "aan"},
        {"a", "ac", "ab"}, {"b", "bb", "ban"}, {"", "abc", "abb"},     {"x", "xaa", "xa"}, {"", "baa", "ba"},
        {"a", "c#", "b"},
    };
    for (const auto& [lower, upper, key] : rows) {
        EXPECT_EQ(describe(orderKeyBetween(lower, upper)), key) << '"' << lower << "\" \"" << upper << '"';
    }
}

TEST(OrderKeyBetween, Failures) {
    // The order of the bounds is checked before their letters: "A" sorts below "a", so "a" to "A"
    // gives 2 and "A" to "a" gives 66. Equal bounds, two empty ones included, give 63. Code 64
    // means no room, as between "x" and "xa", where no lowercase text fits.
    const std::vector<std::tuple<std::string, std::string, int32_t>> rows = {
        {"", "", 63},    {"a", "a", 63}, {"b", "a", 2}, {"ab", "a", 2}, {"", "a", 64},   {"a", "aa", 64},
        {"x", "xa", 64}, {"A", "a", 66}, {"a", "A", 2}, {"1", "b", 66}, {"b", "b#", 66},
    };
    for (const auto& [lower, upper, code] : rows) {
        const auto result = orderKeyBetween(lower, upper);
        EXPECT_EQ(failureCode(result), code) << '"' << lower << "\" \"" << upper << '"';
        if (!result.isValid()) {
            EXPECT_EQ(result.error()->domain(), kLumoLibrariesErrorDomain);
            EXPECT_FALSE(result.error()->underlyingError());
        }
    }
}

TEST(OrderKeyBetween, FailsOnlyWhenUpperIsLowerFollowedByA) {
    for (const std::string letters : {"abz", "abnyz"}) {
        // Every pair of keys is tried, so the larger alphabet gets shorter keys: at most
        // 3+9+27+81+243 = 363 texts for three letters and 5+25+125 = 155 for five.
        const Keys keys = keysOver(letters, letters.size() == 3 ? 5 : 3);
        for (const auto& lower : keys) {
            for (const auto& upper : keys) {
                if (!upper.empty() && !lower.empty() && !(lower < upper)) {
                    continue;
                }
                // Two open ends count as equal bounds for orderKeyBetween and fail with 63, so
                // they are left out here.
                if (lower.empty() && upper.empty()) {
                    continue;
                }
                const auto result = orderKeyBetween(lower, upper);
                if (upper == lower + "a") {
                    EXPECT_EQ(failureCode(result), 64) << lower << " " << upper;
                    continue;
                }
                ASSERT_TRUE(result.isValid()) << lower << " " << upper;
                const std::string& key = result.value();
                EXPECT_TRUE(isValidOrderKey(key)) << lower << " " << upper << " " << key;
                EXPECT_TRUE(lower < key) << lower << " " << upper << " " << key;
                EXPECT_TRUE(upper.empty() || key < upper) << lower << " " << upper << " " << key;
            }
        }
    }
}

TEST(OrderKeyAfterAndBefore, Examples) {
    for (const auto& [key, after] : std::vector<std::pair<std::string, std::string>>{
             {"abc", "n"}, {"zzb", "zzo"}, {"y", "z"}, {"zz", "zzn"}, {"", "n"}}) {
        EXPECT_EQ(orderKeyAfter(key, 0).value(), after) << key;
    }
    // The second argument moves the result on by a letter: "abc" gives "n" with 0 and "o" with 1.
    EXPECT_EQ(orderKeyAfter("abc", 1).value(), "o");
    // These results can end in "a" and need not be valid keys: before "b" comes "a", where
    // orderKeyBetween gives "an" for an open lower end.
    for (const auto& [key, before] : std::vector<std::pair<std::string, std::string>>{
             {"c", "b"}, {"b", "a"}, {"z", "m"}, {"aab", "aaa"}, {"aa", "a"}}) {
        EXPECT_EQ(describe(orderKeyBefore(key, 0)), before) << key;
    }
    EXPECT_EQ(failureCode(orderKeyBefore("a", 0)), 64);
    EXPECT_EQ(failureCode(orderKeyBefore("", 0)), 64);
    EXPECT_EQ(describe(orderKeyBefore("abc", 1)), "a");
}

TEST(FinishOrderKey, ReplacesATrailingAWhenAKeyFits) {
    // "an" does not end in "a" and stays. "aa" has room below "ab" and becomes "aan". Nothing fits
    // between "xa" and "xaa", so that "a" remains.
    EXPECT_EQ(finishOrderKey("an", "b").value(), "an");
    EXPECT_EQ(finishOrderKey("aa", "ab").value(), "aan");
    EXPECT_EQ(finishOrderKey("xa", "xaa").value(), "xa");
}

TEST(GenerateOrderKeys, WorkedExamples) {
    // Each added key is the midpoint of a gap, rounded up: "n" between a and z, "h" between a and
    // n, "e" between a and h, "t" between n and z. The list comes back sorted, not in the order of
    // creation.
    const std::vector<std::pair<uint64_t, Keys>> fromAToZ = {
        {1, {"n"}},
        {2, {"h", "n"}},
        {3, {"e", "h", "n"}},
        {4, {"e", "h", "n", "t"}},
        {5, {"c", "e", "h", "n", "t"}},
        {8, {"c", "e", "h", "k", "n", "p", "q", "t"}},
    };
    for (const auto& [count, keys] : fromAToZ) {
        // Two empty bounds mean the range from "a" to "z" here, unlike in orderKeyBetween, which
        // refuses them.
        EXPECT_EQ(generateOrderKeys("", "", count).value(), keys) << count;
    }
    EXPECT_EQ(generateOrderKeys("a", "b", 5).value(), (Keys{"ab", "ad", "ag", "an", "au"}));
    EXPECT_EQ(generateOrderKeys("b", "c", 3).value(), (Keys{"bd", "bg", "bn"}));

    // A count of zero is an invalid argument, not a request for an empty list.
    const auto none = generateOrderKeys("", "", 0);
    ASSERT_FALSE(none.isValid());
    EXPECT_EQ(none.error()->code(), 2);
    const auto noRoom = generateOrderKeys("x", "xa", 1);
    ASSERT_FALSE(noRoom.isValid());
    EXPECT_EQ(noRoom.error()->code(), 64);
}

TEST(GenerateOrderKeys, CountAscendingKeysStrictlyBetweenTheBounds) {
    const Keys bounds = keysOver("abz", 3);
    for (const auto& lower : bounds) {
        for (const auto& upper : bounds) {
            if (!lower.empty() && !upper.empty() && !(lower < upper)) {
                continue;
            }
            for (uint64_t count : {1u, 2u, 3u, 7u, 20u, 100u}) {
                const auto result = generateOrderKeys(lower, upper, count);
                // Some bounds leave no room, so refused requests are skipped and the checks below
                // apply to the batches that were made.
                if (!result.isValid()) {
                    continue;
                }
                const Keys& keys = result.value();
                ASSERT_EQ(keys.size(), count) << lower << " " << upper;
                const std::string low = lower.empty() && upper.empty() ? "a" : lower;
                const std::string high = lower.empty() && upper.empty() ? "z" : upper;
                for (size_t i = 0; i < keys.size(); ++i) {
                    EXPECT_TRUE(isValidOrderKey(keys[i])) << keys[i];
                    // The first key is compared with the lower bound and each later one with its
                    // predecessor, which also rules out duplicates.
                    EXPECT_TRUE(i == 0 ? low < keys[i] : keys[i - 1] < keys[i]) << lower << " " << upper;
                    EXPECT_TRUE(high.empty() || keys[i] < high) << lower << " " << upper;
                }
            }
        }
    }
}

TEST(OrderKeyLetters, ValidityLettersAndMidpoints) {
    for (const char* key : {"", "a", "aa", "aZ", "a1"}) {
        EXPECT_FALSE(isValidOrderKey(key)) << key;
    }
    for (const char* key : {"ab", "b", "n", "zzz"}) {
        EXPECT_TRUE(isValidOrderKey(key)) << key;
    }

    EXPECT_EQ(orderKeyLetterAt("ab", 1, '\0'), (OrderKeyLetter{0, 'b'}));
    EXPECT_EQ(orderKeyLetterAt("ab", 2, kOrderKeyHighMark), (OrderKeyLetter{0, kOrderKeyHighMark}));
    EXPECT_EQ(orderKeyLetterAt("ab", 2, '\0'), (OrderKeyLetter{66, ' '}));
    EXPECT_EQ(orderKeyLetterAt("aB", 1, '\0'), (OrderKeyLetter{66, ' '}));

    EXPECT_EQ(keyBetweenLetters('a', 'z'), (OrderKeyLetter{0, 'n'}));
    EXPECT_EQ(keyBetweenLetters('b', 'b'), (OrderKeyLetter{63, ' '}));
    // Reversed letters give 66 here, while orderKeyBetween reports reversed keys as 2.
    EXPECT_EQ(keyBetweenLetters('c', 'b'), (OrderKeyLetter{66, ' '}));
    // With no letter in between, code 64 still comes with a usable letter: the lower one, or the
    // real letter when the other side is a mark.
    EXPECT_EQ(keyBetweenLetters('b', 'c'), (OrderKeyLetter{64, 'b'}));
    EXPECT_EQ(keyBetweenLetters(kOrderKeyLowMark, 'a'), (OrderKeyLetter{64, 'a'}));
    EXPECT_EQ(keyBetweenLetters('z', kOrderKeyHighMark), (OrderKeyLetter{64, 'z'}));
    EXPECT_EQ(keyBetweenLetters(kOrderKeyLowMark, kOrderKeyHighMark), (OrderKeyLetter{0, 'n'}));
    // The low mark counts as lying below "a", which pulls the middle from "n" down to "m".
    EXPECT_EQ(keyBetweenLetters(kOrderKeyLowMark, 'z'), (OrderKeyLetter{0, 'm'}));
}

TEST(OrderKeyFailures, EachResultHoldsANewErrorOfItsCode) {
    for (const int32_t code : {63, 64, 65, 66}) {
        const auto a = orderKeyFailure::stringResult(code);
        const auto b = orderKeyFailure::stringResult(code);
        ASSERT_FALSE(a.isValid());
        EXPECT_EQ(a.error()->code(), code);
        // Separate objects let one holder add details without another seeing them.
        EXPECT_NE(a.error(), b.error());
    }
    EXPECT_EQ(orderKeyFailure::boolResult(66).error()->code(), 66);
}
