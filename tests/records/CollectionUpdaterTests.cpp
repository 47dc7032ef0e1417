/*
 * Checks the updaters that bring a container held in memory in line with incoming JSON and return
 * whether they found a difference. The incoming JSON replaces the old content instead of being
 * merged into it, and items of the wrong shape are left out of the result.
 */
#include "records/JsonCollectionUpdaters.h"

#include <gtest/gtest.h>

namespace _orvexLumoLib {
namespace {

using OrvexMox::JSONArray;
using OrvexMox::JSONObject;
using OrvexMox::JSONValue;

JSONArray array(std::initializer_list<JSONValue> values) {
    return JSONValue(std::vector<JSONValue>(values)).jsonArrayValue();
}

// The index joins these the other way round: entry("G1", "$default", "m") is stored under
// "$default#G1" with the value "m".
JSONValue entry(const char* id, const char* classifier, const char* order) {
    return JSONObject(
        {{"id", JSONValue(id)}, {"classifier", JSONValue(classifier)}, {"order", JSONValue(order)}});
}

TEST(CustomDataUpdater, ChangesOnlyOnRealDifferences) {
    CustomDataMap map;
    EXPECT_FALSE(updateCustomDataMap(map, JSONObject()));

    map["n"] = JSONValue(1.0);
    // The numbers 1.0 and 1 count as equal, and the stored value stays a Decimal, so the map was
    // not rewritten.
    EXPECT_FALSE(updateCustomDataMap(map, JSONObject({{"n", JSONValue(1)}})));
    EXPECT_EQ(map.at("n").valueType(), JSONValue::ValueType::Decimal);

    EXPECT_TRUE(updateCustomDataMap(map, JSONObject({{"m", JSONValue(1)}})));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("m"), 1u);
    EXPECT_TRUE(updateCustomDataMap(map, JSONObject({{"m", JSONValue("1")}})));
    EXPECT_TRUE(updateCustomDataMap(map, JSONObject()));
    EXPECT_TRUE(map.empty());
}

TEST(StringSetUpdater, ComparesCountAndMembership) {
    std::set<std::string> set{"a", "b"};
    // Two items against two members, and each item is in the set, so no difference is reported and
    // b stays.
    EXPECT_FALSE(updateStringSet(set, array({JSONValue("a"), JSONValue("a")})));
    EXPECT_EQ(set, (std::set<std::string>{"a", "b"}));

    std::set<std::string> one{"a"};
    // Two items against one member is a difference, although the number is then dropped and the
    // set ends as it began.
    EXPECT_TRUE(updateStringSet(one, array({JSONValue(1), JSONValue("a")})));
    EXPECT_EQ(one, (std::set<std::string>{"a"}));

    std::set<std::string> empty;
    EXPECT_FALSE(updateStringSet(empty, JSONArray()));
    EXPECT_TRUE(updateStringSet(empty, array({JSONValue("x")})));
    EXPECT_EQ(empty, (std::set<std::string>{"x"}));
}

TEST(GroupOrderIndex, DiffersAndRebuildsFromWellFormedEntries) {
    std::map<std::string, std::string> index{{"$default#G1", "m"}};
    EXPECT_FALSE(groupOrderIndexDiffers(index, array({entry("G1", "$default", "m")})));
    EXPECT_TRUE(groupOrderIndexDiffers(index, array({entry("G1", "$default", "n")})));
    EXPECT_TRUE(groupOrderIndexDiffers(index, array({entry("G1", "other", "m")})));
    EXPECT_FALSE(updateGroupOrderIndex(index, array({entry("G1", "$default", "m")})));

    const JSONObject lacksOrder({{"id", JSONValue("G2")}, {"classifier", JSONValue("c")}});
    // Three items face an index of three entries, so comparing counts alone would not show the
    // difference. Only G3 has all its members.
    const JSONArray entries = array({lacksOrder, entry("G3", "c", "b"), JSONValue(5)});
    std::map<std::string, std::string> rebuilt{{"a", "b"}, {"c", "d"}, {"e", "f"}};
    EXPECT_TRUE(groupOrderIndexDiffers(rebuilt, entries));
    EXPECT_TRUE(updateGroupOrderIndex(rebuilt, entries));
    EXPECT_EQ(rebuilt, (std::map<std::string, std::string>{{"c#G3", "b"}}));

    std::map<std::string, std::string> duplicates;
    // Of two entries with the same key, the later one wins.
    EXPECT_TRUE(updateGroupOrderIndex(duplicates, array({entry("G", "c", "a"), entry("G", "c", "z")})));
    EXPECT_EQ(duplicates, (std::map<std::string, std::string>{{"c#G", "z"}}));

    std::map<std::string, std::string> malformed{{"x", "y"}};
    EXPECT_TRUE(updateGroupOrderIndex(malformed, array({JSONValue("junk")})));
    EXPECT_TRUE(malformed.empty());
}

} // namespace
} // namespace _orvexLumoLib
