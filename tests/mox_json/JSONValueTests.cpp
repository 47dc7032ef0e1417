/*
 * Drives the JSON handle classes and the nodes behind them, mostly by a round trip: fromText
 * parses text into a handle, the test reads it or builds from it, and text() turns the result back
 * into JSON for comparison. Comparing impl() pointers asks whether two handles share a node, while
 * comparing handles asks whether their contents are equal, and many tests need both answers. Tests
 * of failing getters also install the capturing logger and clear it before the call, because they
 * count the records that one call leaves behind.
 */
#include "../support/CapturingLogger.h"

#include <OrvexMox/Error.h>
#include <OrvexMox/JSONValue.h>
#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <stdexcept>

using namespace OrvexMox;
using OrvexTest::CapturingLogger;

namespace {

// Text that does not parse is reported as a non-fatal failure and yields a default JSONValue,
// which is null. The calling test therefore runs on, and its next typed read fails as well.
JSONValue fromText(const std::string& text) {
    std::shared_ptr<Error> error;
    auto value = JSONValue::fromJSONString(text, &error);
    EXPECT_TRUE(value.isValid()) << text << ": " << error;
    return value.valueOr(JSONValue());
}

std::string text(const JSONValue& value) {
    return value.toJSONString(nullptr).valueOr("<none>");
}

} // namespace

TEST(JSONValueHandle, NullsAreFreshNodesThatCompareEqual) {
    const JSONValue value;
    const NullValue null;
    // Pointer comparison: there is no shared null node, so equality of nulls has to come from
    // their type and not from their address.
    EXPECT_NE(value.impl(), null.impl());
    EXPECT_EQ(value, null);
    EXPECT_EQ(value.valueType(), JSONValue::ValueType::Null);
    // The getter hands out a node of its own too, even when the source is already null.
    EXPECT_NE(value.nullValue().impl(), value.impl());
}

TEST(JSONValueHandle, IntegersKeepTheir64Bits) {
    const JSONValue huge(18446744073709551615ULL);
    // 18446744073709551615 is 2^64 - 1, with all 64 bits set. Read as signed the same bits are -1,
    // and read as unsigned they give the original number back.
    EXPECT_EQ(huge.integerValue(), -1);
    EXPECT_EQ(huge.optionalUnsignedIntegerValue().value(), 18446744073709551615ULL);
    // The same rule the other way round: -5 read as unsigned is 2^64 - 5, which ends in 611 where
    // 2^64 - 1 ends in 615.
    EXPECT_EQ(JSONValue(-5).optionalUnsignedIntegerValue().value(), 18446744073709551611ULL);
    EXPECT_EQ(JSONValue(3).decimalValue(), 3.0);
    EXPECT_EQ(JSONValue(std::size_t{42}).integerValue(), 42);
    EXPECT_EQ(JSONValue(-7L).integerValue(), -7);
    // Conversion between the number types goes one way. An integer can be read as a decimal, as
    // with 3 above, but a decimal is not an integer even when it is whole.
    EXPECT_FALSE(JSONValue(3.0).optionalIntegerValue().isValid());
}

TEST(JSONValueHandle, StrictGettersLogAndThrowOnAnotherType) {
    auto& logger = CapturingLogger::install();
    struct Case {
        const char* function;
        std::function<void()> call;
        const char* text;
    };
    // A decimal is the wrong type for each getter below except decimalValue, so that row uses a
    // string. An integer would not do there, since decimalValue accepts it.
    const JSONValue decimal(3.5);
    const Case cases[] = {
        {"booleanValue", [&] { decimal.booleanValue(); },
         "Assertion failed: valueType() == JSONValue::ValueType::Boolean -- value is not of boolean type"},
        {"integerValue", [&] { decimal.integerValue(); },
         "Assertion failed: valueType() == JSONValue::ValueType::Integer -- value is not of integer type"},
        {"decimalValue", [&] { JSONValue("x").decimalValue(); },
         "Assertion failed: false -- value is not of decimal type"},
        {"nullValue", [&] { decimal.nullValue(); },
         "Assertion failed: valueType() == JSONValue::ValueType::Null -- value is not of null type"},
        {"jsonArrayValue", [&] { decimal.jsonArrayValue(); },
         "Assertion failed: valueType() == JSONValue::ValueType::Array -- value is not of array type"},
        {"jsonObjectValue", [&] { decimal.jsonObjectValue(); },
         "Assertion failed: valueType() == JSONValue::ValueType::Object -- value is not of Object type"},
    };
    for (const auto& c : cases) {
        // Records pile up across calls, and the check below expects exactly one for this getter.
        logger.clear();
        try {
            c.call();
            ADD_FAILURE() << c.function << " did not throw";
        } catch (const std::runtime_error& failure) {
            // The exception carries the bare assertion text, while the log record checked below
            // has the library name and version in front of it.
            EXPECT_STREQ(failure.what(), c.text);
        }
        // These assertions have their own domain and are logged at ERROR, unlike the general ones
        // in mox.assertion.fail, which use ALWAYS.
        const auto records = logger.recordsInDomain("mox.data.assertion.fail");
        ASSERT_EQ(records.size(), 1u) << c.function;
        EXPECT_EQ(records[0].level, MOX_LOG_LEVEL_ERROR);
        EXPECT_EQ(records[0].function, c.function);
        EXPECT_EQ(records[0].message, std::string("mox-kx v7.1.1 ") + c.text);
    }
}

TEST(JSONValueHandle, StringValueOfAnotherTypeLogsTheValueFirst) {
    auto& logger = CapturingLogger::install();
    logger.clear();
    // This getter is stricter about diagnostics than the others: before it asserts and throws, it
    // logs the actual type and then the serialized value. The order of the three records is part
    // of the check.
    EXPECT_THROW(JSONValue(5).stringValue(), std::runtime_error);
    const auto records = logger.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].domain, "JSONValue::stringValue()");
    EXPECT_EQ(records[0].message, "mox-kx v7.1.1 JSONValue valueType is Integer");
    EXPECT_EQ(records[1].domain, "JSONValue::stringValue()");
    EXPECT_EQ(records[1].message, "mox-kx v7.1.1 JSON serialized value is 5");
    EXPECT_EQ(records[2].domain, "mox.data.assertion.fail");
    EXPECT_EQ(records[2].function, "stringValue");
    EXPECT_EQ(records[2].message,
              "mox-kx v7.1.1 Assertion failed: value_type == JSONValue::ValueType::String -- "
              "value is not of string type");
}

TEST(JSONValueHandle, EqualityIsTheSameFromBothSides) {
    // Numbers compare by value across the two number types, and both directions are tried because
    // each operand's type could take a different path.
    EXPECT_TRUE(JSONValue(1).isEqual(JSONValue(1.0)));
    EXPECT_TRUE(JSONValue(1.0).isEqual(JSONValue(1)));
    // NaN never equals itself as a number, so the first comparison can hold only because both
    // sides are the same node. Two separate NaN nodes fall back to the numeric result and differ.
    const JSONValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(nan == nan) << "one node is one value";
    EXPECT_FALSE(nan == JSONValue(std::numeric_limits<double>::quiet_NaN()));
}

TEST(JSONValueHandle, ContainersCopyTheirMembers) {
    const JSONObject inner{{"x", 1}};
    const JSONValue array{JSONValue(1), inner, JSONValue("s")};
    ASSERT_EQ(array.valueType(), JSONValue::ValueType::Array);
    EXPECT_EQ(text(array), R"([1,{"x":1},"s"])");
    // The array holds a copy of the inner object, so the node at index 1 is not the one that inner
    // still refers to.
    EXPECT_NE(array.jsonArrayValue().arrayImpl()->valueAtIndex(1), inner.impl());

    const JSONValue fromVector(std::vector<JSONValue>{JSONValue(true), JSONValue()});
    EXPECT_EQ(text(fromVector), "[true,null]");
    const JSONValue fromMap(std::unordered_map<std::string, JSONValue>{{"k", JSONValue(2)}});
    EXPECT_EQ(text(fromMap), R"({"k":2})");
    // A std::string carries its length, so the zero byte is kept and written as an escape. The
    // literal on the next line is read as a C string and ends at that byte, leaving only "a".
    EXPECT_EQ(text(JSONValue(std::string("a\0b", 3))), R"("a\u0000b")");
    EXPECT_EQ(text(JSONValue("a\0b")), R"("a")");
}

TEST(JSONObjectHandle, ReadsByKey) {
    const JSONObject object =
        fromText(R"({"null":null,"n":1,"s":"t","o":{"a":[1]},"l":[{"b":2}]})").jsonObjectValue();
    EXPECT_EQ(object.count(), 5u);
    // A key stored with null is present: the Optional is valid and holds a Null value. Only a
    // missing key gives an empty Optional, so callers can tell the two apart.
    const auto null = object.valueForKey("null");
    ASSERT_TRUE(null.isValid());
    EXPECT_EQ(null.value().valueType(), JSONValue::ValueType::Null);
    EXPECT_FALSE(object.valueForKey("missing").isValid());
    EXPECT_EQ(object["n"].value().integerValue(), 1);
    EXPECT_EQ(object.stringValueForKey("s").value(), "t");
    // The typed getters by key do not throw on another type, as the strict getters do. A number
    // under "n" read as a string is simply an empty Optional.
    EXPECT_FALSE(object.stringValueForKey("n").isValid());
    EXPECT_FALSE(object.jsonArrayValueForKey("o").isValid());
    EXPECT_EQ(object.jsonArrayValueForKey("l").value().count(), 1u);

    // A nested read is a deep copy: building on it leaves the parent as it was.
    const auto nested = object.jsonObjectValueForKey("o").value();
    EXPECT_NE(nested.impl(), object.objectImpl()->valueForKey("o"));
    const auto changed = nested.objectBySettingValueForKey("a", 2);
    EXPECT_EQ(text(changed), R"({"a":2})");
    EXPECT_EQ(text(object.jsonObjectValueForKey("o").value()), R"({"a":[1]})");

    // A view over a child shares it, and builders on the view still leave the parent alone.
    const auto child = JSONValue(object.objectImpl()->valueForKey("l")).jsonArrayValue();
    // This handle wraps the parent's own node instead of a copy. Had the append below worked in
    // place, the 3 would show up when "l" is read from the parent again.
    const auto shared = JSONArray(object.objectImpl()->arrayImplForKey("l"));
    const auto grown = shared.arrayByAppendingValue(3);
    EXPECT_EQ(text(grown), R"([{"b":2},3])");
    EXPECT_EQ(text(object.jsonArrayValueForKey("l").value()), R"([{"b":2}])");
    EXPECT_EQ(child, shared);
}

TEST(JSONArrayHandle, IndexesAreChecked) {
    const JSONArray array = fromText(R"([1,"two",[3]])").jsonArrayValue();
    EXPECT_EQ(array.valueAtIndex(1).stringValue(), "two");
    // The array has three elements, so 3 is the first index out of range.
    EXPECT_THROW(array.valueAtIndex(3), std::out_of_range);
    // The search uses value equality, so the decimal 1.0 finds the integer 1 at index 0, and a
    // separately parsed [3] finds the nested array at index 2.
    EXPECT_EQ(array.indexOfValue(JSONValue(1.0)), 0u);
    EXPECT_EQ(array.indexOfValue(fromText("[3]")), 2u);
    // The largest size_t means "not found", so a result must be tested before it is used as an
    // index.
    EXPECT_EQ(array.indexOfValue(JSONValue(4)), std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(JSONArray().indexOfValue(JSONValue()), std::numeric_limits<std::size_t>::max());
}

TEST(JSONHandleBuilders, MakeNewValuesAndLeaveTheSourceAlone) {
    const JSONArray array = fromText(R"([1,[2],{"k":3}])").jsonArrayValue();
    const JSONObject object = fromText(R"({"a":1,"b":[2]})").jsonObjectValue();
    const std::string arrayText = text(array);
    // The snapshots are parsed again from text and so share no node with the sources. A copied
    // handle might share one, and would then change along with a source that was altered in place.
    const JSONValue arrayBefore = fromText(arrayText);
    const JSONValue objectBefore = fromText(text(object));

    // A row whose expected text is null skips the comparison of the result, but the sources are
    // still checked after it.
    struct Case {
        const char* name;
        std::function<JSONValue()> build;
        const char* expected;
    };
    // Two edge cases matter here. Inserting at 3, the count, is allowed and appends, and a range
    // of length 0 is valid and changes nothing. Setting an empty Optional removes the key, so "a"
    // disappears from the object.
    const Case cases[] = {
        {"append", [&] { return array.arrayByAppendingValue(JSONValue("x")); }, R"([1,[2],{"k":3},"x"])"},
        {"append values",
         [&] {
             return array.arrayByAppendingValues({JSONValue(4), JSONValue()});
         },
         R"([1,[2],{"k":3},4,null])"},
        {"insert first", [&] { return array.arrayByInsertingValue(JSONValue(0), 0); },
         R"([0,1,[2],{"k":3}])"},
        {"insert at count", [&] { return array.arrayByInsertingValue(JSONValue(9), 3); },
         R"([1,[2],{"k":3},9])"},
        {"remove range", [&] { return array.arrayByRemovingValuesInRange(0, 2); }, R"([{"k":3}])"},
        {"remove nothing", [&] { return array.arrayByRemovingValuesInRange(1, 0); }, R"([1,[2],{"k":3}])"},
        {"remove one", [&] { return array.arrayByRemovingValueAtIndex(1); }, R"([1,{"k":3}])"},
        {"replace", [&] { return array.arrayByReplacingValueAtIndex(2, JSONValue(false)); },
         R"([1,[2],false])"},
        {"append itself", [&] { return array.arrayByAppendingValue(array); },
         R"([1,[2],{"k":3},[1,[2],{"k":3}]])"},
        {"set existing", [&] { return object.objectBySettingValueForKey("a", JSONValue(5)); }, nullptr},
        {"remove absent", [&] { return object.objectByRemovingKey("z"); }, nullptr},
        {"remove keys",
         [&] {
             // The absent key "z" is passed over, and the two present ones are still removed.
             return object.objectByRemovingKeys({"a", "b", "z"});
         },
         "{}"},
        {"optional empty", [&] { return object.objectBySettingOptionalValueForKey("a", {}); },
         R"({"b":[2]})"},
        {"optional empty, absent key", [&] { return object.objectBySettingOptionalValueForKey("z", {}); },
         nullptr},
        {"empty map", [&] { return object.objectByAddingEntriesFromMap({}); }, nullptr},
        {"map",
         [&] {
             return object.objectByAddingEntriesFromMap({{"b", JSONValue(7)}});
         },
         R"({"a":1,"b":7})"},
    };
    for (const auto& c : cases) {
        const JSONValue built = c.build();
        if (c.expected) {
            // The result is compared as a value, and its text serves only for the failure message.
            EXPECT_EQ(built, fromText(c.expected)) << c.name << ": " << text(built);
        }
        // All rows use the same two sources, so a builder that changed one would also spoil the
        // rows after it.
        EXPECT_EQ(array, arrayBefore) << c.name;
        EXPECT_EQ(text(array), arrayText) << c.name;
        EXPECT_EQ(object, objectBefore) << c.name;
    }
    // Setting an existing key replaces its value, so the count stays at 2.
    EXPECT_EQ(object.objectBySettingValueForKey("a", JSONValue(5)).count(), 2u);
    EXPECT_EQ(object.objectByRemovingKey("z"), object);
    // Even a removal that finds nothing returns a new node, so the result never shares one with
    // its source.
    EXPECT_NE(object.objectByRemovingKey("z").impl(), object.impl());

    // Insertion accepts indexes 0 to 3 here and refuses 4. The range starting at 2 with length 2
    // would end at 4, past the three elements, and is refused as a whole.
    EXPECT_THROW(array.arrayByInsertingValue(JSONValue(0), 4), std::out_of_range);
    EXPECT_THROW(array.arrayByRemovingValuesInRange(2, 2), std::out_of_range);
    EXPECT_THROW(array.arrayByRemovingValueAtIndex(3), std::out_of_range);
    EXPECT_THROW(array.arrayByReplacingValueAtIndex(3, JSONValue(0)), std::out_of_range);
}

TEST(JSONValueText, FromAndToJSONString) {
    struct Case {
        const char* text;
        const char* underlying;
    };
    // White space alone counts as an empty document. The outer error is the same for all three
    // rows, and only the underlying error tells the causes apart.
    const Case failures[] = {
        {"", "Empty json string passed for parsing. Error: The document is empty."},
        {" \t\r\n", "Empty json string passed for parsing. Error: The document is empty."},
        {"[1,]", "Invalid json string passed for parsing. Error: Invalid value."},
    };
    for (const auto& c : failures) {
        // A fresh pointer for each row, so that an error left by the previous one cannot satisfy
        // the checks.
        std::shared_ptr<Error> error;
        EXPECT_FALSE(JSONValue::fromJSONString(c.text, &error).isValid()) << c.text;
        // This must be fatal, because the lines below dereference the error.
        ASSERT_TRUE(isMoxErrorWithCode(error, kMoxErrorJSONParseFailed)) << c.text;
        EXPECT_EQ(error->description(), "Cannot parse JSON string");
        ASSERT_TRUE(error->underlyingError());
        EXPECT_EQ(error->underlyingError()->description(), c.underlying) << c.text;
    }
    // The error pointer is optional: a failed parse with nullptr still returns an empty Optional.
    EXPECT_EQ(JSONValue::fromJSONString("", nullptr).isValid(), false);

    // The text null is one valid JSON value.
    std::shared_ptr<Error> error;
    const auto null = JSONValue::fromJSONString("null", &error);
    ASSERT_TRUE(null.isValid());
    EXPECT_EQ(null.value().valueType(), JSONValue::ValueType::Null);
    EXPECT_FALSE(error);

    // JSON has no notation for NaN, so one such member makes the whole object fail to serialize.
    // Unlike a parse failure, this error has no underlying one.
    const auto nan = JSONValue(JSONObject{{"x", std::nan("")}}).toJSONString(&error);
    EXPECT_FALSE(nan.isValid());
    ASSERT_TRUE(isMoxErrorWithCode(error, kMoxErrorJSONSerializeFailed));
    EXPECT_EQ(error->description(), "Cannot serialize JSON");
    EXPECT_FALSE(error->underlyingError());

    std::ostringstream out;
    // Both a handle and a bare node can be streamed. The output is compact, so the spaces after
    // the commas in the input are gone.
    out << fromText(R"([1, 2.5, "x"])") << ' ' << JSONValue(true).impl();
    EXPECT_EQ(out.str(), R"([1,2.5,"x"] true)");
}
