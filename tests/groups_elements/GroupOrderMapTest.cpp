// An element's order keys per group: the checks of a key, loading from records and from JSON with
// the exact set of changed groups, and the JSON text.

#include "group/GroupOrderMap.h"

#include "Fixture.h"

#include <OrvexMox/JSONValue.h>
#include <sstream>

namespace getest {
namespace {

// Works on a bare map from the test's own thread, without a library or queues.
class GroupOrderMapTest : public ::testing::Test {
protected:
    // Also enters the group in groupsById, through which records and JSON entries find their
    // group. An id that wasn't made here therefore counts as unknown.
    std::shared_ptr<GroupInternal> group(const std::string& id, const std::string& classifier = "$default") {
        auto made = std::make_shared<GroupImpl>(sharedData, id, "G", "m", classifier, 1, 1, false, false, "");
        groupsById[id] = made;
        return made;
    }
    BackEndGroupInfo record(const std::string& id, const std::string& order,
                            const std::string& classifier = "$default") {
        BackEndGroupInfo info(id);
        info.setOrder(order).setClassifier(classifier);
        return info;
    }

    std::shared_ptr<SharedData> sharedData = makeSharedData();
    GroupsById groupsById;
    GroupOrderMap map;
};

TEST_F(GroupOrderMapTest, KeysAreTrimmedAndMustBeOrderKeys) {
    auto g1 = group("g1");
    // The return value tells whether the stored key changed. The key is kept trimmed, so setting
    // "bcd" after " \tbcd \n" is no change.
    EXPECT_TRUE(map.setOrder(g1, " \tbcd \n"));
    EXPECT_EQ(map.order(g1), "bcd");
    EXPECT_FALSE(map.setOrder(g1, "bcd"));
    EXPECT_TRUE(map.setOrder(g1, "bce"));

    struct Case {
        const char* order;
        const char* message;
    };
    // "aaa" is refused as a key although moves use it as their lowest bound, so a real key lies
    // above it. The other two fail for a capital letter and a digit.
    for (const Case& test :
         {Case{"", "order can't be empty"}, Case{" \f\v\t", "order can't be empty"},
          Case{"aaa", "Argument supplied are invalid"}, Case{"aBc", "Argument supplied are invalid"},
          Case{"ab1", "Argument supplied are invalid"}}) {
        try {
            map.setOrder(g1, test.order);
            ADD_FAILURE() << "accepted \"" << test.order << "\"";
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            EXPECT_EQ(error->code(), kErrorInvalidArgument) << test.order;
            EXPECT_EQ(error->description(), test.message) << test.order;
        }
    }
    EXPECT_EQ(map.order(g1), "bce") << "a refused key leaves the entry";
    EXPECT_EQ(thrownCode([&] { map.setOrder(nullptr, "b"); }), kErrorInvalidArgument);
    EXPECT_EQ(thrownCode([&] { map.remove(nullptr); }), kErrorInvalidArgument);
}

TEST_F(GroupOrderMapTest, LookupsRemovalAndClassifiers) {
    auto g1 = group("g1");
    auto tags = group("t1", "tags");
    EXPECT_EQ(map.order(g1), "");
    // The group exists and has this classifier, but the map answers from its entries alone, and
    // there are none yet.
    EXPECT_FALSE(map.hasClassifier("$default"));
    EXPECT_FALSE(map.remove(g1));
    map.setOrder(g1, "b");
    map.setOrder(tags, "c");
    EXPECT_TRUE(map.hasClassifier("tags"));
    EXPECT_FALSE(map.hasClassifier("other"));
    EXPECT_EQ(map.groups().size(), 2u);
    EXPECT_TRUE(map.remove(g1));
    // The first removal took the entry, so the second has nothing to do and reports false without
    // an error.
    EXPECT_FALSE(map.remove(g1));
    EXPECT_FALSE(map.hasClassifier("$default"));
}

TEST_F(GroupOrderMapTest, RecordsReplaceTheContentAndNameExactlyTheGroupsThatChanged) {
    auto g1 = group("g1");
    auto g2 = group("g2");
    auto tags = group("t1", "tags");
    map.setOrder(g1, "b");
    map.setOrder(g2, "c");
    map.setOrder(tags, "d");

    TouchedGroups changed;
    // Loading the content the map already has reports no change and names no group.
    EXPECT_FALSE(map.fromBackEndGroupInfos(
        groupsById, {record("g1", "b"), record("g2", "c"), record("t1", "d", "tags")}, &changed));
    EXPECT_TRUE(changed.empty());

    // g2 moves, t1 arrives under the wrong classifier, an unknown group is named, g1 has no order.
    EXPECT_TRUE(map.fromBackEndGroupInfos(
        groupsById, {record("g1", ""), record("g2", "e"), record("t1", "d"), record("gone", "f")}, &changed));
    EXPECT_EQ(map.order(g1), "aab") << "a record without order reads as aab";
    EXPECT_EQ(map.order(g2), "e");
    // The record's "$default" doesn't match the group's "tags", so the entry is dropped and the
    // group counts as changed. The unknown id is skipped and isn't reported.
    EXPECT_EQ(map.order(tags), "");
    EXPECT_EQ(changed, (TouchedGroups{g1, g2, tags}));

    // Emptied so that the next comparison sees the groups of a single load.
    changed.clear();
    EXPECT_TRUE(map.fromBackEndGroupInfos(groupsById, {}, &changed));
    EXPECT_TRUE(map.groups().empty());
    // t1 isn't named, because the load before had already dropped it.
    EXPECT_EQ(changed, (TouchedGroups{g1, g2}));
    // The set of changed groups may be null, and an empty load over an empty map is no change.
    EXPECT_FALSE(map.fromBackEndGroupInfos(groupsById, {}, nullptr));
}

TEST_F(GroupOrderMapTest, JsonEntriesThatLackAMemberAreLeftOut) {
    auto g1 = group("g1");
    auto g2 = group("g2");
    auto g3 = group("g3");
    // A bad entry is skipped on its own: g3 is read although the entry before it has no order, and
    // neither the plain text nor the numeric order stops the load.
    auto entries = OrvexMox::JSONValue::fromJSONString(R"([
        {"classifier":"$default","id":"g1","order":"b"},
        {"classifier":"$default","id":"g2"},
        {"classifier":"$default","id":"g3","order":"d"},
        "not an object",
        {"classifier":"$default","id":"g2","order":7}])",
                                                       nullptr)
                       .value()
                       .jsonArrayValue();
    TouchedGroups changed;
    EXPECT_TRUE(map.fromJson(groupsById, entries, &changed));
    EXPECT_EQ(map.order(g1), "b");
    EXPECT_EQ(map.order(g2), "");
    EXPECT_EQ(map.order(g3), "d");
    // g2 had no key before and gets none now, so it isn't reported as changed.
    EXPECT_EQ(changed, (TouchedGroups{g1, g3}));
}

TEST_F(GroupOrderMapTest, JsonTextListsEveryClassifierInByteOrderWithEscapedTexts) {
    std::ostringstream empty;
    map.toJson(empty, {});
    EXPECT_EQ(empty.str(), "{}");
    std::ostringstream none;
    // Classifiers passed in appear even when no group has them, with an empty list.
    map.toJson(none, {"x"});
    EXPECT_EQ(none.str(), R"({"x":[]})");

    map.setOrder(group("g\"1"), "b");
    map.setOrder(group("t1", "tags"), "c");
    std::ostringstream text;
    // In byte order "$" comes before capitals and capitals before small letters, which gives
    // $default, Zeta, tags. The passed "Zeta" is sorted in among the map's own classifiers.
    map.toJson(text, {"Zeta"});
    EXPECT_EQ(text.str(),
              R"({"$default":[{"id":"g\"1","order":"b"}],"Zeta":[],"tags":[{"id":"t1","order":"c"}]})");
}

} // namespace
} // namespace getest
