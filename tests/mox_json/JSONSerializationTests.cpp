/*
 * The tests drive JSON text through parseJSONString or parseJSONFile into a tree of nodes, and
 * back to text through serializeJSON. They fix the exact error codes and descriptions, how numbers
 * are split between Integer and Decimal, what happens to zero bytes and duplicate names, and the
 * nesting limit. Small and large texts are compared with each other, since they are read in
 * different ways. Trees are checked both by node equality and by their compact text.
 */
#include "NestedTrees.h"

#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/Error.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONTextReader.h>
#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>

using namespace OrvexMox;
using ValueType = JSONValue::ValueType;

namespace {

// A failed parse is recorded as a test failure and then answered with a placeholder that is not
// JSON, so that the caller's comparison fails too and no null node is passed on.
std::string roundTrip(const std::string& text) {
    std::shared_ptr<Error> error;
    const auto node = parseJSONString(text, &error);
    EXPECT_TRUE(node) << text;
    EXPECT_FALSE(error) << text;
    return node ? serializeJSON(node) : std::string("<no node>");
}

// The cast is unchecked, so T must be the very type the node stores: long long for Integer, double
// for Decimal, std::string for String. Check valueType() first where the type is in doubt.
template <class T>
T scalar(const std::shared_ptr<JSONValueImpl>& node) {
    return std::static_pointer_cast<ScalarValueImpl<T>>(node)->value();
}

// Gives each test a folder of its own, named after the run's seed and the test, so that tests of
// one run do not meet each other's files. TearDown also runs after a failed ASSERT has left the
// test body early, so the folder goes in that case as well.
class TemporaryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("orvex-json-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string write(const std::string& name, const std::string& content) {
        const auto path = folder_ / name;
        // The stream is a temporary, closed at the end of this statement: the content is on disk
        // before the path is handed out. Binary mode keeps line ends as given.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::filesystem::path folder_;
};

} // namespace

TEST(JSONTextParsing, ReportsSyntaxAndEmptyTexts) {
    struct Case {
        std::string text;
        int code;
        const char* description;
    };
    // Descriptions are compared in full, so a changed wording of the reader's messages shows up
    // here. Code 51 stands apart from 50: text that is empty or only white space is told from text
    // that is wrong.
    const Case cases[] = {
        {"", 51, "Empty json string passed for parsing. Error: The document is empty."},
        {"  \n\t\r ", 51, "Empty json string passed for parsing. Error: The document is empty."},
        {"[1,2,]", 50, "Invalid json string passed for parsing. Error: Invalid value."},
        {"{} []", 50,
         "Invalid json string passed for parsing. Error: The document root must not be followed by "
         "other values."},
        {R"({"a":1)", 50,
         "Invalid json string passed for parsing. Error: Missing a comma or '}' after an object "
         "member."},
        {"[1 2]", 50,
         "Invalid json string passed for parsing. Error: Missing a comma or ']' after an array "
         "element."},
        {"{1:2}", 50, "Invalid json string passed for parsing. Error: Missing a name for object member."},
        {R"("\x")", 50, "Invalid json string passed for parsing. Error: Invalid escape character in string."},
        {"NaN", 50, "Invalid json string passed for parsing. Error: Invalid value."},
        {"// comment\n1", 50, "Invalid json string passed for parsing. Error: Invalid value."},
        {"1.", 50, "Invalid json string passed for parsing. Error: Miss fraction part in number."},
        {"1e400", 50,
         "Invalid json string passed for parsing. Error: Number too big to be stored in double."},
        // The reader itself lets these overflow to an infinity.
        {"[441e307]", 50,
         "Invalid json string passed for parsing. Error: Number too big to be stored in double."},
        {"-1.8e308", 50,
         "Invalid json string passed for parsing. Error: Number too big to be stored in double."},
        // A NUL byte ends the reader's input; what follows it is not silently dropped.
        {std::string("[1]\0[2]", 7), 50,
         "Invalid json string passed for parsing. Error: The document root must not be followed by other "
         "values."},
        {std::string("\0[2]", 4), 50, "Invalid json string passed for parsing. Error: Invalid value."},
        {std::string("[1,\0", 4), 50, "Invalid json string passed for parsing. Error: Invalid value."},
        // A byte order mark is not JSON, and the reader does not skip one.
        {"\xEF\xBB\xBF{}", 50, "Invalid json string passed for parsing. Error: Invalid value."},
    };
    for (const auto& c : cases) {
        std::shared_ptr<Error> error;
        const auto node = parseJSONString(c.text, &error);
        ASSERT_TRUE(isMoxErrorWithCode(error, c.code)) << c.text;
        EXPECT_EQ(error->description(), c.description) << c.text;
        // Blank text gives both an error and a Null node, while broken text gives an error and no
        // node. A caller that looks only at the node would therefore take blank text for a JSON
        // null.
        if (c.code == 51) {
            ASSERT_TRUE(node);
            EXPECT_EQ(node->valueType(), ValueType::Null);
        } else {
            EXPECT_FALSE(node) << c.text;
        }
    }
}

// Large texts are read another way (from a copy the reader decodes in, into pooled nodes): what they
// give must not differ from what the same values give in small texts.
TEST(JSONTextParsing, LargeTextsReadAsSmallOnes) {
    // Leading white space does not change what a text means, so 20000 spaces make any of the
    // samples large without altering the expected outcome. Even the empty sample stays an empty
    // document.
    const std::string padding(20000, ' ');
    const std::string failing[] = {
        "",
        "[1,2,]",
        "{} []",
        "[1 2]",
        R"("\x")",
        "1e400",
        "[441e307]",
        std::string("[1]\0[2]", 7),
        std::string("\0[2]", 4),
        std::string("[1,\0", 4),
        "\xEF\xBB\xBF{}",
    };
    for (const std::string& text : failing) {
        std::shared_ptr<Error> small, large;
        const auto smallNode = parseJSONString(text, &small);
        // Joining std::string objects keeps the zero bytes inside the samples; going through a C
        // string would cut them short.
        const auto largeNode = parseJSONString(padding + text, &large);
        ASSERT_TRUE(small && large) << text;
        EXPECT_EQ(large->code(), small->code()) << text;
        EXPECT_EQ(large->description(), small->description()) << text;
        // The negations compare only whether a node came back, not which one, as the two parses
        // build separate nodes.
        EXPECT_EQ(!largeNode, !smallNode) << text;
    }

    const std::string values[] = {
        R"({"b":1,"a":[true,false,null],"b":"last","":{}})",
        R"(["esc\"aped\\ \u00e9\u0000 \ud83d\ude00", "a fairly long string that is not kept inline"])",
        R"([18446744073709551615, -9223372036854775808, 1e300, -0, 0.1, 12345678901234567890123])",
        R"({"z":{"y":{"x":[[[]]]}},"k":"v","k2":[{"d":1,"d":2}]})",
    };
    std::string all = "[";
    // The size is tested only between full rounds of the samples, so the array ends on a whole
    // round and its count is a multiple of four. The element at index i is then a reading of
    // values[i % 4]; index 6, for example, belongs to values[2].
    for (int copy = 0; all.size() < 40000; ++copy) {
        for (const std::string& value : values) {
            // At the first element the text is just "[", of size 1, so no comma is written; from
            // then on each element gets one before it.
            all += (all.size() > 1 ? "," : "") + value;
        }
    }
    all += "]";
    const auto array = std::static_pointer_cast<JSONArrayImpl>(parseJSONString(all, nullptr));
    ASSERT_TRUE(array);
    ASSERT_EQ(array->count() % std::size(values), 0u);
    for (std::size_t i = 0; i < array->count(); ++i) {
        // Parsed alone, the sample is short and takes the small-text path, which makes it the
        // reference for the same value inside the large array.
        const auto expected = parseJSONString(values[i % std::size(values)], nullptr);
        EXPECT_TRUE(*array->valueAtIndex(i) == *expected) << i;
        EXPECT_EQ(serializeJSON(array->valueAtIndex(i)), serializeJSON(expected)) << i;
    }
}

// A successful parse does not clear an error the caller already holds, unlike readDataAtPath,
// which resets it. Callers that reuse an error variable must go by the returned node or reset the
// variable first.
TEST(JSONTextParsing, SuccessLeavesTheErrorUntouched) {
    auto earlier = makeMoxError(7, "earlier", nullptr);
    auto error = earlier;
    for (const char* text : {"{}", "null", "  [ ]  ", "\"\""}) {
        const auto node = parseJSONString(text, &error);
        ASSERT_TRUE(node) << text;
        // This compares pointers, so replacing the error by an equal one would fail as well.
        EXPECT_EQ(error, earlier) << text;
    }
    // The error argument may be null; the node is returned all the same.
    EXPECT_EQ(parseJSONString("null", nullptr)->valueType(), ValueType::Null);
    EXPECT_EQ(parseJSONString("{}", nullptr)->valueType(), ValueType::Object);
}

TEST(JSONTextParsing, NumbersBecomeIntegersOrDecimals) {
    struct Case {
        const char* text;
        ValueType type;
        long long integer;
        double decimal;
    };
    // Only the field that matches the type is compared; the other is a filler zero. A number
    // becomes an Integer when it is written without fraction or exponent and fits a signed 64-bit
    // integer. So 9223372036854775807, which is 2^63-1, is still an Integer, and the next one up
    // is a Decimal, as are 1.0 and 1e2 despite their whole values.
    const Case cases[] = {
        {"0", ValueType::Integer, 0, 0},
        {"-1", ValueType::Integer, -1, 0},
        {"2147483648", ValueType::Integer, 2147483648LL, 0},
        {"9223372036854775807", ValueType::Integer, std::numeric_limits<long long>::max(), 0},
        {"-9223372036854775808", ValueType::Integer, std::numeric_limits<long long>::min(), 0},
        {"-9223372036854775809", ValueType::Decimal, 0, -9223372036854775809.0},
        // Beyond the signed range but inside the unsigned one: a Decimal, never a missing node.
        {"9223372036854775808", ValueType::Decimal, 0, 9223372036854775808.0},
        {"18446744073709551615", ValueType::Decimal, 0, 18446744073709551615.0},
        {"18446744073709551616", ValueType::Decimal, 0, 18446744073709551616.0},
        {"1e2", ValueType::Decimal, 0, 100.0},
        {"1.0", ValueType::Decimal, 0, 1.0},
        {"-0.0", ValueType::Decimal, 0, -0.0},
        {"0.5", ValueType::Decimal, 0, 0.5},
    };
    for (const auto& c : cases) {
        const auto node = parseJSONString(c.text, nullptr);
        ASSERT_TRUE(node) << c.text;
        ASSERT_EQ(node->valueType(), c.type) << c.text;
        if (c.type == ValueType::Integer)
            EXPECT_EQ(scalar<long long>(node), c.integer) << c.text;
        else
            EXPECT_EQ(scalar<double>(node), c.decimal) << c.text;
    }
    const auto list = parseJSONString("[1, 9223372036854775808, {\"n\": 18446744073709551615}]", nullptr);
    ASSERT_TRUE(list);
    // Decimals are written with enough digits to read back as the same double, not with the digits
    // that came in. 2^63 comes out as 9223372036854776000.0, and 2^64-1, which no double can hold,
    // has already been rounded to 2^64. The ".0" makes the text read back as a Decimal.
    EXPECT_EQ(serializeJSON(list), R"([1,9223372036854776000.0,{"n":18446744073709553000.0}])");
}

TEST(JSONTextParsing, StringsAndNamesKeepEveryByte) {
    const auto node = parseJSONString(
        R"({"k\u0000x":"a\u0000b","k\u0000y":2,"dup":1,"dup":2,"\u00e9":"\ud83d\ude00"})", nullptr);
    ASSERT_TRUE(node);
    const auto object = std::static_pointer_cast<JSONObjectImpl>(node);
    // Five members go in and four remain, as the second "dup" replaces the first. The two names
    // that start with "k" differ only after a zero byte: cut there, they would merge and the count
    // would be 3.
    EXPECT_EQ(object->count(), 4u);
    const auto withNul = object->valueForKey(std::string("k\0x", 3));
    ASSERT_TRUE(withNul);
    EXPECT_EQ(scalar<std::string>(withNul), std::string("a\0b", 3));
    EXPECT_EQ(scalar<long long>(object->valueForKey("dup")), 2);
    EXPECT_EQ(scalar<std::string>(object->valueForKey("\xc3\xa9")), "\xf0\x9f\x98\x80");

    // Bytes are not checked for UTF-8 on the way in, and written as they are.
    EXPECT_EQ(roundTrip("\"\xff\xfe/\""), "\"\xff\xfe/\"");
}

TEST(JSONTextWriting, IsCompactWithIntegralDecimalsAsIntegers) {
    auto array = JSONArrayImpl::create();
    array->appendChild(IntegerValueImpl::create(1));
    array->appendChild(DecimalValueImpl::create(2.0));
    array->appendChild(StringValueImpl::create("a"));
    EXPECT_EQ(serializeJSON(array), R"([1,2,"a"])");

    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {100.0, "100"},
        {-0.0, "0"},
        {0.5, "0.5"},
        {-9223372036854775808.0, "-9223372036854775808"},
        // At and above 2^63 no 64-bit integer holds the value: it stays a double.
        {9223372036854775808.0, "9223372036854776000.0"},
        {1e300, "1e300"},
        {-1e19, "-10000000000000000000.0"},
        {0.1, "0.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serializeJSON(DecimalValueImpl::create(c.value)), c.text) << c.value;

    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // JSON has no text for NaN or the infinities. The bad value is put inside an object to
        // show that the whole text is then given up, rather than returned with a gap in it.
        auto holder = JSONObjectImpl::create();
        holder->setChildForKey("x", DecimalValueImpl::create(bad));
        EXPECT_EQ(serializeJSON(holder), "") << bad;
    }
    // An empty string is not a JSON document, so it can serve as the sign of failure; a missing
    // node gives the same.
    EXPECT_EQ(serializeJSON(nullptr), "");
    EXPECT_EQ(serializeJSON(StringValueImpl::create(std::string("q\"\\\n\x01\0/", 7))),
              R"("q\"\\\n\u0001\u0000/")");
}

TEST(JSONTextWriting, RoundTripsWhatItReads) {
    for (const char* text :
         {"null", "true", "false", "[]", "{}", "[[],[{}]]", R"({"a":{"b":[1,-2,3.25,"x",null]}})",
          "-9223372036854775808", "1.7976931348623157e308", "5e-324", R"("tab\there")"}) {
        std::shared_ptr<Error> error;
        const auto first = parseJSONString(text, &error);
        ASSERT_TRUE(first) << text;
        const auto second = parseJSONString(serializeJSON(first), &error);
        ASSERT_TRUE(second) << text;
        // The first and second trees are compared, not the text with the input, because a number
        // may be spelled in another way. The samples include the largest double and the smallest
        // one above zero, where lost digits would show.
        EXPECT_TRUE(*first == *second) << text;
        EXPECT_EQ(serializeJSON(second), serializeJSON(first)) << text;
    }

    // Wide collections, whose walk looks ahead at the children still to come: every kind of child,
    // empty ones included, at every distance from the end. Members are given in key order, so the
    // compact text comes back as it went in.
    const std::string kinds[] = {
        R"("")", "[]",          "{}",          R"("a string too long to be kept inline")",
        "[1]",   R"({"k":[]})", "null",        "-1",
        "2.5",   "true",        R"([[{}],""])"};
    // There are 11 kinds, so widths run from 1 to 33: collections shorter than the list of kinds
    // are covered as well as ones that repeat it.
    for (std::size_t width = 1; width <= 3 * std::size(kinds); ++width) {
        std::string array = "[", object = "{";
        for (std::size_t i = 0; i < width; ++i) {
            // Adding the width shifts the kinds from one width to the next. The last child is
            // kinds[(2 * width - 1) % 11], so kinds[1] for width 1 and kinds[3] for width 2; as 11
            // is odd, eleven widths in a row bring each kind to the last place, and likewise to
            // the places before it.
            const std::string& kind = kinds[(i + width) % std::size(kinds)];
            array += (i ? "," : "") + kind;
            // Starting at 100 keeps the numbers at three digits, so that key order and numeric
            // order agree: without it, "m10" would sort before "m2".
            object += (i ? ",\"m" : "\"m") + std::to_string(100 + i) + "\":" + kind;
        }
        // The third text puts both collections side by side in an outer array, so the walk also
        // has to leave one wide collection and enter the next.
        for (const std::string& text : {array + "]", object + "}", "[" + array + "]," + object + "}]"}) {
            const auto node = parseJSONString(text, nullptr);
            ASSERT_TRUE(node) << text;
            EXPECT_EQ(serializeJSON(node), text);
        }
    }
}

TEST(JSONTextDepth, TextIsReadToTheNestingLimitAndTreesOfAnyDepthAreWritten) {
    // Depth 3 gives "[[[]]]": the innermost, empty array counts as a level. In the objects below
    // the number 1 at the centre does not, so depth 2 gives {"a":{"a":1}}.
    const auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const auto objects = [](std::size_t depth) {
        std::string result;
        for (std::size_t i = 0; i < depth; ++i)
            result += "{\"a\":";
        return result + "1" + std::string(depth, '}');
    };
    // A depth of exactly kMaxJSONNestingDepth is still accepted; the limit is inclusive. Messages
    // show only the first ten characters, as the texts are long.
    for (const std::string& text : {arrays(kMaxJSONNestingDepth), objects(kMaxJSONNestingDepth)}) {
        std::shared_ptr<Error> error;
        const auto node = parseJSONString(text, &error);
        ASSERT_TRUE(node) << text.substr(0, 10);
        EXPECT_FALSE(error);
        EXPECT_EQ(serializeJSON(node), text);
        EXPECT_TRUE(*node == *node->copy());
    }
    // One level more, or far more, is refused as the syntax error it is treated as, never by the stack.
    for (const std::string& text : {arrays(kMaxJSONNestingDepth + 1), objects(kMaxJSONNestingDepth + 1),
                                    arrays(2'000'000), std::string(2'000'000, '[') + "1"}) {
        std::shared_ptr<Error> error;
        EXPECT_FALSE(parseJSONString(text, &error)) << text.substr(0, 10);
        ASSERT_TRUE(isMoxErrorWithCode(error, kMoxErrorJSONParseFailed));
        // The last text never closes its brackets, yet depth is what gets reported: the limit is
        // met on the way down, before the end of the text is seen.
        EXPECT_EQ(error->description(),
                  "Invalid json string passed for parsing. Error: The document is nested too deeply.");
    }
    // A deep but broken document within the limit fails for what it is.
    std::shared_ptr<Error> error;
    EXPECT_FALSE(parseJSONString(std::string(100, '['), &error));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorJSONParseFailed));

    // A tree the process builds itself may be deeper: it is written without recursion.
    const std::size_t depth = 500'000;
    EXPECT_EQ(serializeJSON(mox_json_test::nestedArray(depth)), arrays(depth));
}

using JSONTextFiles = TemporaryFolder;

// parseJSONFile adds a read step in front of the parse. A file that cannot be read gets its own
// code and keeps the cause as the underlying error; once the bytes are there, the results match
// those of parseJSONString.
TEST_F(JSONTextFiles, ParsesFilesAndReportsUnreadableOnes) {
    const auto node = parseJSONFile(write("doc.json", R"({"list":[1,2]})"), nullptr);
    ASSERT_TRUE(node);
    EXPECT_EQ(serializeJSON(node), R"({"list":[1,2]})");

    std::shared_ptr<Error> error;
    EXPECT_FALSE(parseJSONFile((folder_ / "missing.json").string(), &error));
    ASSERT_TRUE(isMoxErrorWithCode(error, kMoxErrorReadFailed));
    EXPECT_EQ(error->description(), "Failed to read file");
    EXPECT_TRUE(error->underlyingError());

    // A folder exists but cannot be read as a file, and it is reported in the same way as a
    // missing path.
    EXPECT_FALSE(parseJSONFile(folder_.string(), &error));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorReadFailed));

    // An empty file counts as read: it gives the empty-input error together with a Null node, not
    // a read failure.
    const auto empty = parseJSONFile(write("empty.json", ""), &error);
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorEmptyInput));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->valueType(), ValueType::Null);

    EXPECT_FALSE(parseJSONFile(write("bad.json", "[1,"), &error));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorJSONParseFailed));
}
