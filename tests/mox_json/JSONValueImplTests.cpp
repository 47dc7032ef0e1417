/*
 * The tests work on the node classes beneath the JSONValue handles: equality, copying, release,
 * indexed and keyed access, and the typed getters. Trees are mostly built by parsing short texts
 * and checked through serializeJSON or by comparing node pointers, which shows whether a node was
 * shared or duplicated. Two rules run through them: scalar nodes are shared while collections are
 * copied, and trees of great depth are handled without recursion. The typed-access test also reads
 * the log, through a capturing logger it installs.
 */
#include "../support/CapturingLogger.h"
#include "NestedTrees.h"

#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONValueImpl.h>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

using namespace OrvexMox;
using OrvexTest::CapturingLogger;

namespace {

// A failed parse is recorded here, but the null node is still returned, so a caller that goes on
// to use it would crash: pass only valid text.
std::shared_ptr<JSONValueImpl> parsed(const std::string& text) {
    std::shared_ptr<Error> error;
    auto node = parseJSONString(text, &error);
    EXPECT_TRUE(node) << text;
    return node;
}

// Returning the base type lets integers, decimals and parsed trees stand side by side in the table
// of cases.
std::shared_ptr<JSONValueImpl> integer(long long value) {
    return IntegerValueImpl::create(value);
}
std::shared_ptr<JSONValueImpl> decimal(double value) {
    return DecimalValueImpl::create(value);
}

using mox_json_test::nestedArray;

} // namespace

TEST(JSONNodeEquality, IsSymmetricAndExact) {
    struct Case {
        const char* name;
        std::shared_ptr<JSONValueImpl> left;
        std::shared_ptr<JSONValueImpl> right;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integer and Decimal compare by exact value, not by converting the integer to double.
    // 9007199254740993 is 2^53+1 and would round to 2^53, making two different numbers equal. The
    // other direction needs a range check before any conversion, as 1e19, NaN and infinity have no
    // long long value. Collections compare their children by the same rule, so [3] equals [3.0].
    const Case cases[] = {
        {"integer and the same decimal", integer(3), decimal(3.0), true},
        {"arrays holding them", parsed("[3]"), parsed("[3.0]"), true},
        {"integer and a fraction", integer(3), decimal(3.5), false},
        {"2^53+1 is not the double 2^53", integer(9007199254740993LL), decimal(9007199254740992.0), false},
        {"most negative integer and -2^63", integer(std::numeric_limits<long long>::min()),
         decimal(-9223372036854775808.0), true},
        {"integer and a decimal beyond its range", integer(std::numeric_limits<long long>::max()),
         decimal(1e19), false},
        {"integer and NaN", integer(0), decimal(nan), false},
        {"integer and infinity", integer(0), decimal(std::numeric_limits<double>::infinity()), false},
        {"zero and minus zero", decimal(0.0), decimal(-0.0), true},
        {"integer zero and minus zero", integer(0), decimal(-0.0), true},
        {"two Null nodes", JSONValueImpl::create(), JSONValueImpl::create(), true},
        {"Null and empty array", JSONValueImpl::create(), JSONArrayImpl::create(), false},
        {"Null and empty object", JSONValueImpl::create(), JSONObjectImpl::create(), false},
        {"empty array and empty object", JSONArrayImpl::create(), JSONObjectImpl::create(), false},
        {"strings by case", StringValueImpl::create("a"), StringValueImpl::create("A"), false},
        {"strings after a zero byte", StringValueImpl::create(std::string("a\0b", 3)),
         StringValueImpl::create(std::string("a\0c", 3)), false},
        {"string and number", StringValueImpl::create("1"), integer(1), false},
        {"boolean and integer", BooleanValueImpl::create(true), integer(1), false},
        {"array order", parsed("[1,2]"), parsed("[2,1]"), false},
        {"two empty arrays", JSONArrayImpl::create(), JSONArrayImpl::create(), true},
        {"member order", parsed(R"({"a":1,"b":2})"), parsed(R"({"b":2,"a":1})"), true},
        {"extra member", parsed(R"({"a":1})"), parsed(R"({"a":1,"b":2})"), false},
        {"same keys, other value", parsed(R"({"a":[1,{"b":null}]})"), parsed(R"({"a":[1,{"b":false}]})"),
         false},
        {"nested equal", parsed(R"({"a":[1,{"b":[2.0,"x"]}]})"), parsed(R"({"a":[1.0,{"b":[2,"x"]}]})"),
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(*c.left == *c.right, c.equal) << c.name;
        // Mixed pairs may take different paths depending on which side the integer is on, so each
        // case is run both ways, and != is held to be the opposite of ==.
        EXPECT_EQ(*c.right == *c.left, c.equal) << c.name << " (reversed)";
        EXPECT_EQ(*c.left != *c.right, !c.equal) << c.name;
    }
}

TEST(JSONNodeEquality, NaNEqualsNothingNotEvenItself) {
    const auto nan = decimal(std::numeric_limits<double>::quiet_NaN());
    // Both sides are the same node, so equality must not take a shortcut by comparing addresses.
    // The same holds for a caller: a node is not sure to equal itself.
    EXPECT_FALSE(*nan == *nan);
}

TEST(JSONNodeCopy, SharesScalarsAndDuplicatesCollections) {
    const auto text = StringValueImpl::create("s");
    // A scalar's copy is the very same node. Changing a scalar in place would therefore show in
    // each tree that shares it.
    EXPECT_EQ(text->copy(), text);
    const auto null = JSONValueImpl::create();
    EXPECT_EQ(null->copy(), null);

    auto inner = JSONArrayImpl::create();
    inner->appendChild(text);
    auto outer = JSONArrayImpl::create();
    outer->appendChild(inner);

    const auto copy = std::static_pointer_cast<JSONArrayImpl>(outer->copy());
    ASSERT_NE(copy, outer);
    const auto& copiedInner = copy->valueAtIndex(0);
    EXPECT_NE(copiedInner, inner);
    // The copy reaches down through the inner array, which is a new node, and stops at the string,
    // which both trees now hold.
    EXPECT_EQ(std::static_pointer_cast<JSONArrayImpl>(copiedInner)->valueAtIndex(0), text);
    EXPECT_TRUE(*copy == *outer);

    const auto object = std::static_pointer_cast<JSONObjectImpl>(parsed(R"({"a":{"b":"c"},"d":1})"));
    // deepCopy follows the same rule as copy, but its result is already typed as an object and
    // needs no cast.
    const auto objectCopy = object->deepCopy();
    EXPECT_NE(objectCopy->valueForKey("a"), object->valueForKey("a"));
    EXPECT_EQ(objectCopy->valueForKey("d"), object->valueForKey("d"));
    EXPECT_TRUE(*objectCopy == *object);
}

TEST(JSONNodeRelease, DeepTreesNeedNoDeepStack) {
    // Releasing, copying and comparing a million levels would overflow the stack if any of them
    // recursed per level.
    auto deep = nestedArray(1'000'000);
    auto copy = deep->deepCopy();
    EXPECT_TRUE(*copy == *deep);
    // The copy goes while the original is still alive, and then the original goes, so a full chain
    // of a million levels is released each time.
    copy.reset();
    deep.reset();

    std::shared_ptr<JSONObjectImpl> object = JSONObjectImpl::create();
    auto current = object;
    for (int level = 0; level < 1'000'000; ++level) {
        auto child = JSONObjectImpl::create();
        current->setChildForKey("k", child);
        // Stepping down by pointer builds the chain from the outside in, one level per turn,
        // without recursion in the test itself.
        current = child;
    }
    // After the loop this still holds the innermost object. Dropping it first leaves the outer
    // object as the only owner of the chain, so the next line releases all levels at once.
    current.reset();
    object.reset();
}

TEST(JSONNodeRelease, SubtreeHeldElsewhereSurvives) {
    auto parent =
        std::static_pointer_cast<JSONObjectImpl>(parsed(R"({"keep":{"list":[1,2,{"x":"y"}]},"drop":[[]]})"));
    // auto makes this a holder of its own rather than a reference into the parent, so it keeps the
    // subtree alive once the parent is gone. A release that takes trees apart step by step must
    // leave alone any node that someone else still holds, with its children.
    const auto kept = parent->valueForKey("keep");
    parent.reset();
    ASSERT_TRUE(kept);
    EXPECT_EQ(serializeJSON(kept), R"({"list":[1,2,{"x":"y"}]})");
}

// Each call with a bad index throws std::out_of_range and leaves the array as it was, which the
// text after the throwing calls confirms.
TEST(JSONArrayNode, IndexedOperationsCheckTheirBounds) {
    auto array = std::static_pointer_cast<JSONArrayImpl>(parsed("[1,2,3]"));
    EXPECT_THROW(array->valueAtIndex(3), std::out_of_range);
    EXPECT_THROW(array->arrayImplAtIndex(3), std::out_of_range);
    EXPECT_THROW(array->removeValueAtIndex(3), std::out_of_range);
    // Insertion accepts one index more than the other calls: 3, the count, means append, and 4 is
    // the first that is refused.
    EXPECT_THROW(array->insertChildAtIndex(4, integer(0)), std::out_of_range);
    EXPECT_THROW(array->removeValuesInRange(2, 2), std::out_of_range);
    // The start and the length add up to 1 once they wrap around, so a check of start + length
    // against the count would let this through. The length has to be compared with what is left
    // after the start.
    EXPECT_THROW(array->removeValuesInRange(std::numeric_limits<std::size_t>::max(), 2), std::out_of_range);
    EXPECT_THROW(array->replaceValueAtIndex(3, JSONValue(0)), std::out_of_range);
    EXPECT_THROW(array->insertValueAtIndex(4, JSONValue(0)), std::out_of_range);
    EXPECT_EQ(serializeJSON(array), "[1,2,3]");

    // An empty range inside the bounds is allowed and removes nothing. The next steps give
    // [1,2,3,4], then [0,1,2,3,4], and removing index 2 takes out the 2.
    array->removeValuesInRange(1, 0);
    array->insertChildAtIndex(array->count(), integer(4));
    array->insertChildAtIndex(0, integer(0));
    array->removeValueAtIndex(2);
    EXPECT_EQ(serializeJSON(array), "[0,1,3,4]");
    array->removeValuesInRange(1, 2);
    EXPECT_EQ(serializeJSON(array), "[0,4]");
}

TEST(JSONObjectNode, LookupsAndRemovalsLeaveAbsentKeysAlone) {
    auto object = std::static_pointer_cast<JSONObjectImpl>(parsed(R"({"a":1,"b":[2],"c":{}})"));
    // Looking up an absent key gives a null node and does not add the key, as the count on the
    // next line shows.
    EXPECT_FALSE(object->valueForKey("z"));
    EXPECT_EQ(object->count(), 3u);
    EXPECT_FALSE(object->removeValueForKey("z"));
    // Keys that are not there are passed over, so a list may mix present and absent ones.
    object->removeValuesForKeys({"y", "z"});
    EXPECT_EQ(object->count(), 3u);
    EXPECT_TRUE(object->removeValueForKey("a"));
    object->removeValuesForKeys({"b", "nope"});
    EXPECT_EQ(object->keys(), std::vector<std::string>{"c"});

    EXPECT_TRUE(JSONObjectImpl::create()->keys().empty());
    const auto full = std::static_pointer_cast<JSONObjectImpl>(parsed(R"({"a":1,"b":2,"c":3,"a":4})"));
    auto keys = full->keys();
    // The order of keys() is not part of what is promised here, so the names are sorted before
    // they are compared. The repeated "a" appears once.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
    auto remaining = full->keysNotIn({"b"});
    std::sort(remaining.begin(), remaining.end());
    EXPECT_EQ(remaining, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(full->keySetNotIn({"a", "c"}), std::unordered_set<std::string>{"b"});
}

TEST(JSONObjectNode, CreatesFromStringMaps) {
    EXPECT_TRUE(JSONObjectImpl::createFromStringMap({})->isEmpty());
    const auto object = JSONObjectImpl::createFromStringMap({{"k", "v"}});
    const auto child = object->valueForKey("k");
    ASSERT_TRUE(child);
    ASSERT_EQ(child->valueType(), JSONValue::ValueType::String);
    EXPECT_EQ(std::static_pointer_cast<StringValueImpl>(child)->value(), "v");
}

// Asking for a child as the wrong collection type gives a null pointer and one logged assertion,
// and does not throw. An absent key gives the same null but logs nothing, so only the log tells
// the two apart.
TEST(JSONNodeTypedAccess, WrongTypeIsALoggedAssertionAndNoNode) {
    auto& logger = CapturingLogger::install();
    // Records from earlier use of the logger would spoil the check below that absent keys log
    // nothing.
    logger.clear();
    auto object = std::static_pointer_cast<JSONObjectImpl>(parsed(R"({"list":[{"x":1}],"number":1})"));

    EXPECT_FALSE(object->arrayImplForKey("absent"));
    EXPECT_FALSE(object->objectImplForKey("absent"));
    EXPECT_TRUE(logger.records().empty());

    const auto list = object->arrayImplForKey("list");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->objectImplAtIndex(0));

    struct Case {
        std::function<bool()> call;
        const char* function;
        const char* text;
    };
    // The text contains the asserted condition exactly as it is spelled in the source, so renaming
    // ptr or rewording that condition there breaks this test even if the behaviour stays the same.
    const char* arrayText =
        "Assertion failed: !ptr || ptr->valueType() == JSONValue::ValueType::Array -- invalid "
        "type conversion";
    const char* objectText =
        "Assertion failed: !ptr || ptr->valueType() == JSONValue::ValueType::Object -- invalid "
        "type conversion";
    const Case cases[] = {
        {[&] { return !object->arrayImplForKey("number"); }, "arrayImplForKey", arrayText},
        {[&] { return !object->objectImplForKey("list"); }, "objectImplForKey", objectText},
        {[&] { return !list->arrayImplAtIndex(0); }, "arrayImplAtIndex", arrayText},
    };
    for (const auto& c : cases) {
        // Clearing before each call makes the count of one belong to that call alone.
        logger.clear();
        EXPECT_TRUE(c.call()) << c.function;
        const auto records = logger.recordsInDomain("mox.assertion.fail");
        ASSERT_EQ(records.size(), 1u) << c.function;
        EXPECT_EQ(records[0].level, MOX_LOG_LEVEL_ALWAYS);
        EXPECT_EQ(records[0].function, c.function);
        EXPECT_EQ(records[0].message, "mox-kx v7.1.1 " + std::string(c.text));
    }
}

// Putting a handle into a collection follows the copy rule: a scalar's node is shared, while an
// array or object is duplicated. Later changes to a nested collection held by the caller thus do
// not reach the stored one, nor the other way round.
TEST(JSONNodeFromHandles, StoresCopiesOfTheHandlesNodes) {
    const JSONValue text("shared");
    const JSONValue nested = JSONValue::fromJSONString(R"({"inner":[1,2]})", nullptr).value();

    const auto array = JSONArrayImpl::create(std::vector<JSONValue>{text, nested});
    EXPECT_EQ(array->valueAtIndex(0), text.impl());
    EXPECT_NE(array->valueAtIndex(1), nested.impl());
    EXPECT_TRUE(*array->valueAtIndex(1) == *nested.impl());

    auto target = JSONArrayImpl::create();
    target->appendValue(nested);
    EXPECT_NE(target->valueAtIndex(0), nested.impl());
    EXPECT_EQ(nested.toJSONString(nullptr).value(), R"({"inner":[1,2]})");

    // Pairs are applied in order and the last one for a key wins: "a" ends as 3, and two keys
    // remain out of three pairs.
    const auto pairs = JSONObjectImpl::createFromPairs({{"a", 1}, {"b", 2}, {"a", 3}});
    EXPECT_EQ(serializeJSON(pairs->valueForKey("a")), "3");
    EXPECT_EQ(pairs->count(), 2u);

    auto object = JSONObjectImpl::create();
    object->setValuesFromPairs({{"k", "first"}, {"k", "second"}});
    EXPECT_EQ(object->stringValueForKey("k").value(), "second");
    // An empty Optional does not store a null: it removes the member, and does nothing if the key
    // is absent.
    object->setOptionalValueForKey("k", Optional<JSONValue>());
    EXPECT_EQ(object->count(), 0u);
    object->setOptionalValueForKey("absent", Optional<JSONValue>());
    EXPECT_EQ(object->count(), 0u);
    object->setOptionalValueForKey("k", Optional<JSONValue>(JSONValue(true)));
    EXPECT_TRUE(object->booleanValueForKey("k").value());
}

TEST(JSONNodeTypedReads, FollowTheOptionalGetters) {
    const auto object = std::static_pointer_cast<JSONObjectImpl>(
        parsed(R"({"int":5,"dec":5.0,"neg":-1,"null":null,"str":"","bool":true,"list":[1]})"));

    // An Integer can be read as a decimal, but not the reverse: 5.0 is refused as an integer
    // although its value is whole.
    EXPECT_EQ(object->decimalValueForKey("int").value(), 5.0);
    EXPECT_FALSE(object->integerValueForKey("dec").isValid());
    // A negative integer is not refused but wraps modulo 2^64, so -1 reads as
    // 18446744073709551615. Callers who need to reject negatives must read the signed value.
    EXPECT_EQ(object->unsignedIntegerValueForKey("neg").value(),
              std::numeric_limits<unsigned long long>::max());
    // A valid result means the member is there and is null; an absent key and a value of another
    // type both give an invalid one.
    EXPECT_TRUE(object->nullValueForKey("null").isValid());
    EXPECT_FALSE(object->nullValueForKey("str").isValid());
    EXPECT_FALSE(object->nullValueForKey("absent").isValid());
    EXPECT_FALSE(object->stringValueForKey("bool").isValid());
    // An empty string is a value like any other and must not be mistaken for a missing one.
    EXPECT_EQ(object->stringValueForKey("str").value(), "");
    EXPECT_TRUE(object->booleanValueForKey("bool").value());
    EXPECT_FALSE(object->booleanValueForKey("int").isValid());

    // Handing out a child follows the same rule as storing one: the string's node is shared, while
    // the list comes back as an equal copy, so changing that handle leaves the object as it is.
    EXPECT_EQ(object->optionalValueForKey("str").value().impl(), object->valueForKey("str"));
    const auto list = object->optionalValueForKey("list").value();
    EXPECT_NE(list.impl(), object->valueForKey("list"));
    EXPECT_TRUE(*list.impl() == *object->valueForKey("list"));

    // The second argument is the function that does the reading; an empty one throws when it is
    // called, as std::function does, and is not checked for beforehand.
    EXPECT_THROW(object->typedValueForKey<bool>("bool", nullptr), std::bad_function_call);
}

TEST(JSONNodeTypedReads, OptionalConversions) {
    // An empty Optional stays empty; it does not turn into a JSON null.
    EXPECT_FALSE(toOptionalJSONValue(Optional<double>()).isValid());
    const auto boolean = toOptionalJSONValue(Optional<bool>(true));
    ASSERT_TRUE(boolean.isValid());
    EXPECT_TRUE(boolean.value().booleanValue());
    EXPECT_EQ(toOptionalJSONValue(Optional<std::string>("x")).value().stringValue(), "x");
    EXPECT_EQ(toOptionalJSONValue(Optional<unsigned long long>(7)).value().integerValue(), 7);

    const JSONArray array;
    // Here even an array keeps its node: the conversion only wraps the handle, and copying is left
    // to the step that stores it in a collection.
    EXPECT_EQ(toOptionalJSONValue(Optional<JSONArray>(array)).value().impl(), array.impl());
    const NullValue null;
    EXPECT_EQ(toOptionalJSONValue(Optional<NullValue>(null)).value().impl(), null.impl());
}
