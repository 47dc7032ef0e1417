/*
 * Checks that records travel to JSON and back through a single serialize method, which names each
 * field to whatever ISerializer it is given. The parser fills the fields from a JSON object, and
 * the serializer writes them into one. List elements are visited by index between beginArray and
 * endArray, which act on a stack of open arrays and so must be paired. An optional field that is
 * missing or has the wrong type keeps its previous value, while a required one can throw.
 */
#include "settings/JSONParser.h"
#include "settings/JSONSerializer.h"

#include <OrvexMox/Error.h>
#include <OrvexMox/JSONSerialization.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <orvexLumoLib/Error.h>
#include <stdexcept>
#include <vector>

using namespace _orvexLumoLib;
using OrvexMox::JSONObject;
using OrvexMox::JSONValue;

namespace {

// A parse error is reported together with the text, so a slip in a test's own JSON is not mistaken
// for a fault of the code under test.
JSONObject objectOf(const std::string& text) {
    std::shared_ptr<OrvexMox::Error> error;
    const auto root = OrvexMox::parseJSONString(text, &error);
    EXPECT_FALSE(error) << text;
    return JSONValue::sharingNode(root).jsonObjectValue();
}

// Both fields start at -1, so one that was not read can be told from one read as 0.
struct Point : ISerializable {
    int64_t x = -1;
    double weight = -1;
    void serialize(ISerializer& serializer) override {
        serializer.visit("x", x, false);
        serializer.visit("weight", weight, false);
    }
};

// A record with a field of every kind, and lists of them.
struct Sample : ISerializable {
    int64_t count = -1;
    double ratio = -1;
    bool flag = false;
    std::string name = "unset";
    Point point;
    std::vector<int64_t> numbers;
    std::vector<std::string> words;
    std::vector<Point> points;

    void serialize(ISerializer& serializer) override {
        serializer.visit("count", count, false);
        serializer.visit("ratio", ratio, false);
        serializer.visit("flag", flag, false);
        serializer.visit("name", name, false);
        serializer.visit("point", point, false);
        serializeList(serializer, "numbers", numbers);
        serializeList(serializer, "words", words);
        serializeList(serializer, "points", points);
    }

    // Serves both directions. When reading, the count from beginArray sizes the list so that each
    // element exists before it is visited by reference. A count of zero leaves the list alone,
    // which is what lets a record being written visit the elements it already holds.
    template <typename T>
    static void serializeList(ISerializer& serializer, const char* key, std::vector<T>& list) {
        const size_t count = serializer.beginArray(key);
        if (count > 0) {
            list.resize(count);
        }
        for (size_t i = 0; i < list.size(); ++i) {
            serializer.visit(i, list[i], false);
        }
        // Needed for an empty list too: beginArray opens an array even when it returns 0, and a
        // missing close would leave later index visits on the wrong one.
        serializer.endArray(key);
    }
};

Sample parsed(const std::string& text) {
    Sample sample;
    JSONParser parser(objectOf(text));
    serializeWith(sample, parser);
    return sample;
}

// Reads the field `key` as a required one of type T.
template <typename T>
std::function<void(JSONParser&)> requiredField(const char* key) {
    // Only the pointer is captured, not the text, so the key must outlive the returned function;
    // the callers pass literals. The value read is dropped, because the only question is whether
    // the visit throws.
    return [key](JSONParser& parser) {
        T value{};
        parser.visit(key, value, true);
    };
}

// Returns the failure's text, or an empty string if the visit went through. The flag tells which
// of two exception types was thrown and is written only in that case, so callers must not rely on
// it after a success.
std::string requiredFailure(const std::function<void(JSONParser&)>& visit, const std::string& text,
                            bool* asLibraryError) {
    JSONParser parser(objectOf(text));
    try {
        visit(parser);
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        EXPECT_EQ(error->code(), kErrorLogicalError);
        *asLibraryError = true;
        return error->description();
    } catch (const std::logic_error& error) {
        *asLibraryError = false;
        return error.what();
    }
    return {};
}

} // namespace

TEST(JSONParser, ReadsFieldsByTypeAndLeavesTheRest) {
    const Sample full = parsed(R"({"count": 4.5, "ratio": 2, "flag": true, "name": "n", "point": {"x": -4.5},
                                   "numbers": [1, 2.5, "3"], "words": ["a", 1, "c"], "points": [{"x": 1}, 7]})");
    // Integer fields round halves away from zero: 4.5 becomes 5 and, in the nested record below,
    // -4.5 becomes -5.
    EXPECT_EQ(full.count, 5);
    EXPECT_EQ(full.ratio, 2.0);
    EXPECT_TRUE(full.flag);
    EXPECT_EQ(full.name, "n");
    EXPECT_EQ(full.point.x, -5);
    EXPECT_EQ(full.point.weight, -1);
    // The list was resized to three zeros before the visits. 2.5 rounds to 3, and the text "3" is
    // not converted, so its slot keeps the 0 and the list is not shortened.
    EXPECT_EQ(full.numbers, (std::vector<int64_t>{1, 3, 0}));
    EXPECT_EQ(full.words, (std::vector<std::string>{"a", "", "c"}));
    ASSERT_EQ(full.points.size(), 2u);
    EXPECT_EQ(full.points[0].x, 1);
    // The number 7 is no record, so this element stays as its initialisers made it, with -1 and
    // not 0.
    EXPECT_EQ(full.points[1].x, -1);

    const Sample mistyped =
        parsed(R"({"count": "4", "ratio": "2", "flag": 1, "name": 3, "point": 9, "numbers": {"0": 1}})");
    EXPECT_EQ(mistyped.count, -1);
    EXPECT_EQ(mistyped.ratio, -1);
    EXPECT_FALSE(mistyped.flag);
    EXPECT_EQ(mistyped.name, "unset");
    EXPECT_EQ(mistyped.point.x, -1);
    EXPECT_TRUE(mistyped.numbers.empty());
}

TEST(JSONParser, ClampsNumbersBeyondTheIntegerRange) {
    EXPECT_EQ(parsed(R"({"count": 1e300})").count, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(parsed(R"({"count": -1e300})").count, std::numeric_limits<int64_t>::min());
    // This is exactly the smallest int64_t and has an exact double value, so the bound itself must
    // come through unharmed.
    EXPECT_EQ(parsed(R"({"count": -9223372036854775808})").count, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(roundedToInt64(0.5), 1);
    EXPECT_EQ(roundedToInt64(-0.5), -1);
    EXPECT_EQ(roundedToInt64(0.49), 0);
}

TEST(JSONParser, RequiredFieldsFailWithTheirKey) {
    // Missing and mistyped are not alike for every kind. A required integer fails in both cases,
    // with the library's error; a decimal or a record fails only when it is missing, with a
    // std::logic_error, and a value of the wrong type passes without an exception.
    const struct {
        const char* name;
        std::function<void(JSONParser&)> visit;
        const char* text;
        const char* failure; // empty: no failure
        bool asLibraryError;
    } cases[] = {
        {"missing integer", requiredField<int64_t>("n"), "{}", "could not find the required key: 'n'", true},
        {"mistyped integer", requiredField<int64_t>("n"), R"({"n": "1"})",
         "could not find the required key: 'n'", true},
        {"missing bool", requiredField<bool>("b"), "{}", "could not find the required key: 'b'", true},
        {"mistyped string", requiredField<std::string>("s"), R"({"s": null})",
         "could not find the required key: 's'", true},
        {"missing decimal", requiredField<double>("d"), "{}", "could not find the required key: 'd'", false},
        {"mistyped decimal", requiredField<double>("d"), R"({"d": "1"})", "", false},
        {"missing record", requiredField<Point>("r"), "{}", "could not find the required key: 'r'", false},
        {"mistyped record", requiredField<Point>("r"), R"({"r": 1})", "", false},
        {"present integer", requiredField<int64_t>("n"), R"({"n": 1})", "", false},
        {"element past the end",
         [](JSONParser& p) {
             // The array has one element, so index 1 is past its end; the failure then names the
             // index as if it were a key.
             p.beginArray("a");
             std::string v;
             p.visit(size_t{1}, v, true);
         },
         R"({"a": ["x"]})", "could not find the required key: '1'", true},
    };
    for (const auto& c : cases) {
        bool asLibraryError = false;
        EXPECT_EQ(requiredFailure(c.visit, c.text, &asLibraryError), c.failure) << c.name;
        if (*c.failure) {
            EXPECT_EQ(asLibraryError, c.asLibraryError) << c.name;
        }
    }
}

TEST(JSONParser, ArraysOpenAndCloseInPairs) {
    JSONParser parser(objectOf(R"({"outer": [10, 20], "notAList": 3})"));
    EXPECT_EQ(parser.beginArray("outer"), 2u);
    // A member that is no array opens an empty one: closing it leaves the outer array open.
    EXPECT_EQ(parser.beginArray("notAList"), 0u);
    int64_t value = 0;
    // Index visits go to the innermost open array, here the empty one, so the value stays 0
    // instead of becoming 10. The braces matter: a plain 0 would also convert to a null key
    // pointer.
    parser.visit(size_t{0}, value, false);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(parser.endArray("notAList"), 0u);
    parser.visit(size_t{1}, value, false);
    EXPECT_EQ(value, 20);
    // Closing returns the element count of the array it closes, and 0 once none is open.
    EXPECT_EQ(parser.endArray("outer"), 2u);
    EXPECT_EQ(parser.endArray("outer"), 0u);
    // With no array open, index visits do nothing.
    parser.visit(size_t{0}, value, true);
    // The visit above was a required one, yet without an open array it neither throws nor changes
    // the value.
    EXPECT_EQ(value, 20);
}

TEST(JSONSerializer, WritesWhatTheParserReadsBack) {
    Sample sample;
    sample.count = 42;
    sample.ratio = 0.25;
    sample.flag = true;
    sample.name = "with \"quotes\"";
    sample.point.x = 3;
    sample.point.weight = 1.5;
    sample.numbers = {1, -2};
    sample.words = {"a", "b"};
    sample.points.resize(1);
    sample.points[0].x = 9;

    const JSONObject written = serializeToJSONObject(sample);
    // Looks at the written form itself, since a mistake made alike in writing and reading would
    // cancel out in the round trip below.
    EXPECT_TRUE(written.valueForKey("numbers").value().isEqual(JSONValue({JSONValue(1), JSONValue(-2)})));

    // Starts from initial values that differ from the sample's, so each match below must come from
    // the JSON.
    Sample back;
    JSONParser parser(written);
    serializeWith(back, parser);
    EXPECT_EQ(back.count, 42);
    EXPECT_EQ(back.ratio, 0.25);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.name, sample.name);
    EXPECT_EQ(back.point.x, 3);
    EXPECT_EQ(back.point.weight, 1.5);
    EXPECT_EQ(back.numbers, sample.numbers);
    EXPECT_EQ(back.words, sample.words);
    ASSERT_EQ(back.points.size(), 1u);
    EXPECT_EQ(back.points[0].x, 9);

    // Index visits with no array open are dropped; a closing call without an array stores nothing.
    JSONSerializer serializer;
    int64_t stray = 5;
    serializer.visit(size_t{0}, stray, false);
    EXPECT_EQ(serializer.endArray("none"), 0u);
    EXPECT_EQ(serializer.object().count(), 0u);
}
