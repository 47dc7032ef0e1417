/*
 * Pins the rules for manifest texts and keys: media types, date-times, UUIDs, key tables and the
 * split helper. Most tests run accepted and refused examples through a predicate, and the
 * date-time check is also compared with a regular expression on randomly edited texts. The key
 * checks return nothing, so their tests read the outcome from the log: a shared capturing logger
 * is cleared, the check runs, and its records are compared. Because that logger is shared, its
 * threshold has to be set before such a test and put back after it.
 */
#include "../support/CapturingLogger.h"

#include <OrvexMox/ValidationUtilities.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <regex>

using namespace OrvexMox;

TEST(MediaTypes, Validity) {
    // A trailing slash after a complete type is accepted, and so is a lone '+' as the subtype. The
    // refused list below holds the near neighbour "application/+json", where a suffix follows with
    // nothing before the '+'.
    for (const char* valid : {"image/png", "application/vnd.x+json", "image/png/", "application/+",
                              "application/+a+b", "application/a++b"}) {
        EXPECT_TRUE(isValidMediaType(valid)) << valid;
    }
    for (const char* invalid : {"image", "image/", "/png", "a//b", "", "application/+json"}) {
        EXPECT_FALSE(isValidMediaType(invalid)) << invalid;
    }
}

TEST(MediaTypes, Suffixes) {
    EXPECT_TRUE(isMoxMediaType("application/vnd.x+mox"));
    // The suffix needs some subtype text in front of it, so '+' directly after the slash does not
    // count.
    EXPECT_FALSE(isMoxMediaType("application/+mox"));
    EXPECT_FALSE(isMoxMediaType("application/vnd.xmox"));
    // The suffix has to come last: here the text ends in "+json", and the "+mox" in the middle is
    // not enough.
    EXPECT_FALSE(isMoxMediaType("application/x+mox+json"));
    EXPECT_FALSE(isMoxMediaType("application/x+MOX"));

    EXPECT_TRUE(isMediaTypeWithSuffix("image/svg+xml", "xml"));
    EXPECT_FALSE(isMediaTypeWithoutSuffix("image/svg+xml", "xml"));
    EXPECT_TRUE(isMediaTypeWithoutSuffix("image/svg", "xml"));
    // Being without a suffix is not the plain negation of having it. "image" has no suffix, yet
    // the answer is false, in line with isValidMediaType refusing the same text.
    EXPECT_FALSE(isMediaTypeWithoutSuffix("image", "xml"));
}

TEST(MediaTypes, TextualByPrefixOrSuffixCaseSensitive) {
    // The kind of the type does not matter when the ending matches: "image/svg+xml" and "x/xml"
    // count as text although neither starts with "text/".
    for (const char* text :
         {"text/plain", "application/ld+json", "image/svg+xml", "application/json", "x/xml"}) {
        EXPECT_TRUE(isTextMediaType(text)) << text;
    }
    for (const char* other : {"Text/plain", "application/JSON", "image/png", ""}) {
        EXPECT_FALSE(isTextMediaType(other)) << other;
    }
}

TEST(DateTimes, FieldsAndOffsets) {
    // Accepted extremes: second 60, lower-case 't' and 'z', a year of one or five digits, an
    // offset of 23:59 and a fraction of one digit.
    for (const char* valid : {"2024-02-29T23:59:60Z", "2024-01-01t10:00:00.123+05:30",
                              "12345-01-01T00:00:00z", "2024-12-31T00:00:00-23:59", "0-01-01T00:00:00.0Z"}) {
        EXPECT_TRUE(isValidDateTime(valid)) << valid;
    }
    for (const char* invalid :
         {"2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z", "2024-01-01T24:00:00Z", "2024-00-01T00:00:00Z",
          "2024-01-32T00:00:00Z", "2024-01-01T00:60:00Z", "2024-01-01T00:00:61Z", "2024-01-01T00:00:00",
          "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00Z ", "-01-01T00:00:00Z", "2024-1-01T00:00:00Z",
          "2024-01-01T00:00:00+5:30", "2024-01-01T00:00:00+24:00", "2024-01-01T00:00:00+05:60",
          // '|' is no offset sign.
          "2024-01-01T00:00:00|05:00", ""}) {
        EXPECT_FALSE(isValidDateTime(invalid)) << invalid;
    }
    // The year has no upper length, so 1 << 20 = 1048576 digits must be read to the end. Without a
    // zone the text is refused and with 'Z' it is accepted, which shows the fields after the long
    // year are still examined. A reader that recursed once per digit could run out of stack here.
    EXPECT_FALSE(isValidDateTime(std::string(1 << 20, '1') + "-01-01T00:00:00"));
    EXPECT_TRUE(isValidDateTime(std::string(1 << 20, '1') + "-01-01T00:00:00Z"));
}

// The field-by-field reading agrees with the pattern (with '+' and '-' as the only signs) on texts made by
// changing the characters of valid ones.
TEST(DateTimes, AgreeWithThePattern) {
    // Serves as the reference answer. It is static because building a std::regex is costly, and it
    // is used only on short texts.
    static const std::regex pattern(
        R"(^([0-9]+)-(0[1-9]|1[012])-(0[1-9]|[12][0-9]|3[01])[Tt]([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]|60)(\.[0-9]+)?(([Zz])|([\+\-]([01][0-9]|2[0-3]):[0-5][0-9]))$)");
    const std::vector<std::string> seeds = {"2024-02-29T23:59:60Z", "2024-01-01t10:00:00.123+05:30",
                                            "1-12-31T09:19:29.9-19:09"};
    // Holds digits at the edges of the field ranges, the separators, both cases of the two
    // letters, and characters that fit nowhere, so that edits often land close to a valid text.
    const std::string alphabet = "0123569-:.TtZz+|x";
    // The fixed seed gives the same sequence in each run, so a disagreement can be reproduced.
    std::mt19937 random(3);
    for (int round = 0; round < 30000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        // Counts down to and including zero: a start value of 0, 1 or 2 makes one, two or three
        // edits.
        for (int change = random() % 3; change >= 0; --change) {
            // The position may equal the length. Insertion accepts that as appending, while
            // erasing and replacing must skip it because no character stands there. Taking the
            // remainder by size() + 1 also avoids a division by zero on an empty text.
            const size_t at = random() % (text.size() + 1);
            switch (random() % 3) {
            case 0:
                text.insert(at, 1, alphabet[random() % alphabet.size()]);
                break;
            case 1:
                if (at < text.size()) {
                    text.erase(at, 1);
                }
                break;
            default:
                if (at < text.size()) {
                    text[at] = alphabet[random() % alphabet.size()];
                }
            }
        }
        // Stops at the first disagreement and prints the text that caused it, instead of reporting
        // thousands of rounds.
        ASSERT_EQ(isValidDateTime(text), std::regex_match(text, pattern)) << text;
    }
}

TEST(Uuids, Shape) {
    EXPECT_TRUE(isValidUUID("0123abcd-EF01-4567-89aB-cdef01234567"));
    // The third text has groups of 7 and 13 digits but still 36 characters in total, so a check of
    // the length alone would let it through.
    for (const char* invalid :
         {"{0123abcd-ef01-4567-89ab-cdef01234567}", "0123abcdef01456789abcdef01234567",
          "0123abc-ef01-4567-89ab-cdef012345678", "0123abcd-ef01-4567-89ab-cdef0123456g", ""}) {
        EXPECT_FALSE(isValidUUID(invalid)) << invalid;
    }
}

TEST(Keys, UpperCaseAndNamespacedKeys) {
    EXPECT_TRUE(isUpper("GET"));
    // The empty string passes because it holds no character that breaks the rule. Digits and bytes
    // outside ASCII do break it.
    EXPECT_TRUE(isUpper(""));
    EXPECT_FALSE(isUpper("Get"));
    EXPECT_FALSE(isUpper("GET1"));
    EXPECT_FALSE(isUpper("\xc9"));

    // Further '#' characters after the first are tolerated, even at the end as in "a#b#". What
    // fails below is an empty namespace or, as in "ns##", nothing but '#' after it.
    for (const char* key : {"ns#name", "ns##name", "a#b#"}) {
        EXPECT_TRUE(isNamespacedKey(key)) << key;
    }
    for (const char* key : {"#name", "ns#", "ns##", "name", ""}) {
        EXPECT_FALSE(isNamespacedKey(key)) << key;
    }
}

TEST(Keys, KnownRestrictedAndStructureKeys) {
    // The sizes are pinned so that a key added to or dropped from a table shows up here and has to
    // be changed on purpose.
    EXPECT_EQ(kKnownNodeKeys.size(), 23u);
    EXPECT_EQ(kRestrictedNodeKeys.size(), 9u);
    EXPECT_EQ(kKnownComponentKeys.size(), 18u);
    EXPECT_EQ(kRestrictedComponentKeys.size(), 8u);
    // Restricted keys have to be a subset of the known ones; the same holds for components below.
    for (const auto& key : kRestrictedNodeKeys) {
        EXPECT_TRUE(isKnownNodeKey(key)) << key;
    }
    for (const auto& key : kRestrictedComponentKeys) {
        EXPECT_TRUE(isKnownComponentKey(key)) << key;
    }
    EXPECT_TRUE(isKnownNodeKey("pixelsPerMeter"));
    // The node and component tables differ: "etag" belongs to components alone and "children" to
    // nodes alone. Look-ups are case-sensitive, as "ID" shows.
    EXPECT_FALSE(isKnownNodeKey("etag"));
    EXPECT_TRUE(isKnownComponentKey("etag"));
    EXPECT_FALSE(isKnownComponentKey("children"));
    EXPECT_FALSE(isKnownNodeKey("ID"));
    for (const char* key : {"id", "path", "children", "components"}) {
        EXPECT_TRUE(isNodeStructureKey(key)) << key;
    }
    EXPECT_FALSE(isNodeStructureKey("name"));
}

TEST(Split, PiecesReadLikeLines) {
    using Pieces = std::vector<std::string>;
    // A delimiter ends a piece, as a newline ends a line for std::getline. The final '/' therefore
    // adds no empty piece, while doubled and leading ones do, and empty input gives no pieces at
    // all.
    EXPECT_EQ(split("a//b/", '/'), (Pieces{"a", "", "b"}));
    EXPECT_EQ(split("/a", '/'), (Pieces{"", "a"}));
    EXPECT_EQ(split("", '/'), Pieces{});
}

namespace {

using KeyCheck = std::function<void(const std::string&, const Optional<JSONValue>&)>;

// What a key check wrote: the domain and the message after the version prefix.
std::vector<std::pair<std::string, std::string>> recordsOf(const KeyCheck& check, const std::string& key,
                                                           const Optional<JSONValue>& value) {
    // The logger is shared between tests, so it is cleared first; otherwise records of earlier
    // checks would be counted as this one's.
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    check(key, value);
    std::vector<std::pair<std::string, std::string>> written;
    for (const auto& record : logger.records()) {
        // Node and component checks are both expected to log under this one function name.
        EXPECT_EQ(record.function, "_checkValidGenericKeyAndType");
        // The level follows from the domain: warnings can be filtered by the threshold, assertion
        // failures are logged at the level that passes it.
        EXPECT_EQ(record.level,
                  record.domain == "mox.ManifestFormat" ? MOX_LOG_LEVEL_WARN : MOX_LOG_LEVEL_ALWAYS);
        const std::string prefix = "mox-kx v7.1.1 ";
        // rfind with position 0 looks at the start alone, which makes it a test for a prefix.
        EXPECT_EQ(record.message.rfind(prefix, 0), 0u) << record.message;
        written.emplace_back(record.domain, record.message.substr(prefix.size()));
    }
    return written;
}

// Holds the shared logger at WARN for the length of a test, the level at which both kinds of
// record appear, and sets it back to TRACE so that later tests capture everything again.
class KeyChecks : public ::testing::Test {
protected:
    void SetUp() override { OrvexTest::CapturingLogger::install().setThreshold(MOX_LOG_LEVEL_WARN); }
    void TearDown() override { OrvexTest::CapturingLogger::install().setThreshold(MOX_LOG_LEVEL_TRACE); }
};

} // namespace

TEST_F(KeyChecks, WarningsAndTypeAssertions) {
    const KeyCheck node = checkValidNodeKeyAndType;
    const KeyCheck component = checkValidComponentKeyAndType;
    const std::string decimalAssertion =
        "Assertion failed: (value.value().valueType() == JSONValueType::Decimal) || "
        "(value.value().valueType() == JSONValueType::Integer) -- Expect correct value type for property "
        "key ";
    const std::string typeAssertion =
        "Assertion failed: iter->second == value.value().valueType() -- Expect correct value type for "
        "property key ";
    const std::string warn = "mox.ManifestFormat";
    const std::string assertion = "mox.assertion.fail";
    using Records = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        // A reference, so it must name an object that outlives the table, as node and component
        // above do. A bare function name here would be converted to a temporary that is gone
        // before the loop runs.
        const KeyCheck& check;
        std::string key;
        // An empty Optional means that no value was given, and the type is then not checked.
        // JSONValue() is a value of null type and does fail the check, as the last case shows.
        Optional<JSONValue> value;
        Records expected;
    };
    // Two independent questions are asked of a key. The name may give a warning, "Restricted" or
    // "Invalid". The value gives an assertion when the key has an expected type that does not
    // match. So "id" with 7 logs both, warning first, while an unknown key logs just the warning.
    // Where a decimal is expected an integer is accepted too, hence the separate assertion text
    // for "width" and "y".
    const std::vector<Case> cases = {
        {"restricted without expected type",
         component,
         "etag",
         JSONValue("x"),
         {{warn, "Restricted custom property key etag"}}},
        {"integer width", component, "width", JSONValue(3), {}},
        {"decimal width", component, "width", JSONValue(2.5), {}},
        {"string width", component, "width", JSONValue("wide"), {{assertion, decimalAssertion + "width"}}},
        {"namespaced", component, "myapp#flag", JSONValue(true), {}},
        {"unknown", component, "colour", JSONValue("red"), {{warn, "Invalid custom property key colour"}}},
        {"restricted without value",
         component,
         "id",
         Optional<JSONValue>(),
         {{warn, "Restricted custom property key id"}}},
        {"restricted of another type",
         component,
         "id",
         JSONValue(7),
         {{warn, "Restricted custom property key id"}, {assertion, typeAssertion + "id"}}},
        {"component key on a node",
         node,
         "etag",
         JSONValue("x"),
         {{warn, "Invalid custom property key etag"}}},
        {"integer format version",
         node,
         "manifest-format-version",
         JSONValue(1),
         {{warn, "Restricted custom property key manifest-format-version"},
          {assertion, typeAssertion + "manifest-format-version"}}},
        {"string units", node, "units", JSONValue("mm"), {{assertion, typeAssertion + "units"}}},
        {"decimal length", node, "length", JSONValue(1.5), {{assertion, typeAssertion + "length"}}},
        {"array tags", node, "tags", JSONValue(std::vector<JSONValue>{JSONValue("a")}), {}},
        {"null y", node, "y", JSONValue(), {{assertion, decimalAssertion + "y"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recordsOf(c.check, c.key, c.value), c.expected) << c.name;
    }
}

TEST_F(KeyChecks, WarningsFollowTheThresholdWhileAssertionsDoNot) {
    // With the threshold above WARN, "id" with 7 leaves one record instead of the two it gives in
    // the table above.
    OrvexTest::CapturingLogger::install().setThreshold(MOX_LOG_LEVEL_ERROR);
    EXPECT_TRUE(recordsOf(checkValidComponentKeyAndType, "colour", JSONValue("red")).empty());
    EXPECT_TRUE(recordsOf(checkValidComponentKeyAndType, "etag", JSONValue("x")).empty());
    const auto written = recordsOf(checkValidNodeKeyAndType, "id", JSONValue(7));
    // Must stop the test on a mismatch, since the next line reads the first element.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, "mox.assertion.fail");
}

TEST(Keys, EveryKnownNodeKeyHasAnExpectedType) {
    // This is the size pinned for kKnownNodeKeys as well, so an entry added to one of the two
    // tables alone breaks a test.
    EXPECT_EQ(kPropertyValueTypes.size(), 23u);
    for (const auto& key : kKnownNodeKeys) {
        EXPECT_TRUE(kPropertyValueTypes.contains(key)) << key;
    }
}

TEST(Keys, TheRulesAreVersionOne) {
    EXPECT_EQ(validationUtilitiesVersion(), 1);
}
