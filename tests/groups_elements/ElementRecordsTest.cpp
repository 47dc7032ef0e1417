// Elements from the service's records: making one, applying a record to one, the ids the service
// gives the representations an element sent, and one element object taking over another.

#include "Fixture.h"

namespace getest {
namespace {

// Turns JSON text into records with the library's own parser, hands them to elements and checks
// what the elements became. One path makes a new element from a record, the other applies a record
// to an existing one and answers whether anything changed. Both run on the main queue and can fill
// a TouchedGroups set with the groups whose membership the record affected. The last tests work a
// step lower, on the exchange of local ids for the service's and on merging two objects of one
// element.
class ElementRecordsTest : public GroupsElementsTest {
protected:
    static BackEndElementInfo record(const std::string& json) {
        rapidjson::Document document;
        document.Parse(json.c_str(), json.size());
        auto info = BackEndElementInfo::createFromJson(document);
        EXPECT_TRUE(info.isValid()) << json;
        // A record that doesn't parse fails the test but still yields an empty one, because the
        // ASSERT macros can't be used in a function that returns a value.
        return info.isValid() ? info.value() : BackEndElementInfo();
    }
    // An element record as the service writes it, with the given extra members.
    static BackEndElementInfo record(const std::string& id, const std::string& extra) {
        // extra is spliced in behind the last fixed member, so it must be empty or begin with a
        // comma, as in ,"tags":["a"]. The fixed modified_date of 6 is what the last test's older
        // and newer objects are measured against.
        return record(R"({"id":")" + id +
                      R"(","name":"Tree","type":"image/x","created_date":5,"modified_date":6,)"
                      R"("is_auto_named":false)" +
                      extra + "}");
    }
    static std::string representation(const std::string& id, const std::string& relationship,
                                      const std::string& type = "image/png") {
        return R"({"id":")" + id + R"(","type":")" + type + R"(","relationship":")" + relationship + R"("})";
    }

    std::shared_ptr<ElementInternal> made(const BackEndElementInfo& info, TouchedGroups* touched = nullptr) {
        return onMain([&] {
            // Group ids are looked up in the library's map, so a test has to add its groups before
            // it makes an element that names them.
            return ElementInternal::createFromBackEndInfo(sharedData, info, false, library->groupMap,
                                                          touched);
        });
    }
    bool apply(const std::shared_ptr<ElementInternal>& element, const BackEndElementInfo& info,
               TouchedGroups* touched = nullptr) {
        return onMain([&] { return element->updateFromBackEndInfo(info, false, touched); });
    }
    std::vector<std::string> representationIds(const std::shared_ptr<ElementInternal>& element) {
        return onMain([&] {
            std::vector<std::string> ids;
            // Reads the keys the children are stored under, not the ids they report, so a child
            // renamed without being stored anew would show up.
            for (const auto& [id, representation] : element->children) {
                ids.push_back(id);
            }
            return ids;
        });
    }
};

TEST_F(ElementRecordsTest, ARecordMakesAnElementTheServiceKnows) {
    auto shelf = addGroup("g1", "m");
    addGroup("t1", "m", "", "tags");
    TouchedGroups touched;
    // All three group entries claim "$default", but t1 was added under "tags" and "gone" is not in
    // the library, which leaves g1. The representations are listed with r2 first, so finding r1 in
    // front shows that the record's order is not kept.
    auto element = made(
        record("e1", R"(,"element_ref":"ref-1","tags":["b","a"],"custom_data":{"ns#k":1},)"
                     R"("groups":[{"id":"g1","order":"c","classifier":"$default"},)"
                     R"({"id":"t1","order":"d","classifier":"$default"},)"
                     R"({"id":"gone","order":"e","classifier":"$default"}],"representations":[)" +
                         representation("r2", "rendition") + "," + representation("r1", "primary") + "]"),
        &touched);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->id(), "e1");
    EXPECT_EQ(element->elementRef(), "ref-1");
    EXPECT_EQ(element->tags(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(element->customData("ns", "k").value().integerValue(), 1);
    EXPECT_EQ(element->order(shelf), "c");
    EXPECT_EQ(touched, (TouchedGroups{shelf})) << "a group of another classifier or unknown is left out";
    auto representations = element->representations();
    ASSERT_EQ(representations.size(), 2u);
    EXPECT_EQ(representations[0]->id(), "r1");
    EXPECT_EQ(representations[0]->relationship(), orvexLumoLib::kPrimary);
    EXPECT_EQ(representations[1]->element(), element);

    // This record does parse, or record() would fail the test, so the error comes from making the
    // element.
    EXPECT_EQ(thrownCode([&] {
                  made(record(R"({"id":"e2","name":"N","type":"","created_date":1,)"
                              R"("modified_date":1,"is_auto_named":false})"));
              }),
              kErrorLogicalError);
    // The service's reader leaves out a representation without id; one that comes through anyway makes
    // no element.
    auto withoutId = record("e3", "");
    BackEndRepresentationInfo nameless;
    nameless.impl()->type = "image/png";
    nameless.impl()->relationship = "primary";
    withoutId.representations().push_back(nameless);
    EXPECT_EQ(thrownCode([&] { made(withoutId); }), kErrorJsonParseFailed);
}

TEST_F(ElementRecordsTest, ApplyingARecordTellsWhatChanged) {
    const std::string base = R"(,"tags":["a"],"custom_data":{"ns#k":1},"representations":[)" +
                             representation("r1", "primary") + "]";
    auto element = made(record("e1", base));
    EXPECT_FALSE(apply(element, record("e1", base))) << "the same record again";

    EXPECT_TRUE(apply(element, record("e1", R"(,"tags":["a"],"custom_data":{"ns#k":2},"representations":[)" +
                                                representation("r1", "primary") + "]")));
    EXPECT_EQ(element->customData("ns", "k").value().integerValue(), 2);

    // Tags and custom data differ at once. An update that stopped at the first difference would
    // take "b" but leave the custom value at 2.
    EXPECT_TRUE(apply(element, record("e1", R"(,"tags":["b"],"custom_data":{"ns#k":3},"representations":[)" +
                                                representation("r1", "primary") + "]")));
    EXPECT_EQ(element->tags(), std::set<std::string>{"b"});
    EXPECT_EQ(element->customData("ns", "k").value().integerValue(), 3) << "tags and custom data go together";

    // The record repeats what the element holds by now, "b" and 3, so the answer is false. The
    // deleted state is lifted all the same, which means a caller can't learn of the revival from
    // the return value.
    element->deleted = true;
    element->deletedAtBackEnd = true;
    EXPECT_FALSE(apply(element, record("e1", R"(,"tags":["b"],"custom_data":{"ns#k":3},"representations":[)" +
                                                 representation("r1", "primary") + "]")));
    EXPECT_FALSE(element->isDeleted());
}

TEST_F(ElementRecordsTest, ARepresentationWhoseRecordLostItsIdLeavesTheElement) {
    auto element = made(record("e1", R"(,"representations":[)" + representation("r1", "primary") + "," +
                                         representation("r2", "rendition") + "]"));
    // Taken before the record is applied, since afterwards the element no longer hands r2 out and
    // its state could not be checked.
    auto leaving = element->representation("r2");
    // The entry without an id has r2's type and relationship, yet it neither keeps r2 in the set
    // nor adds a child of its own. r3 is new and joins, so r1 and r3 remain.
    EXPECT_TRUE(apply(element, record("e1", R"(,"representations":[)" + representation("r1", "primary") +
                                                "," + representation("", "rendition") + "," +
                                                representation("r3", "alternate") + "]")));
    EXPECT_EQ(representationIds(element), (std::vector<std::string>{"r1", "r3"}));
    EXPECT_TRUE(leaving->isMarkedDeleted());
    EXPECT_EQ(leaving->element(), nullptr);
}

TEST_F(ElementRecordsTest, GroupOrdersAndTheTouchedGroupsFollowTheRecordInALibrary) {
    auto shelf = addGroup("g1", "m");
    auto box = addGroup("g2", "n");
    auto element = addElement("e1", {{shelf, "c"}});
    TouchedGroups touched;
    // The record names g2 alone, so the element leaves shelf and enters box. Both count as
    // touched, the group left as well as the one entered.
    EXPECT_TRUE(apply(element, record("e1", R"(,"groups":[{"id":"g2","order":"d","classifier":"$default"}])"),
                      &touched));
    EXPECT_EQ(keyOf(element, shelf), "");
    EXPECT_EQ(keyOf(element, box), "d");
    EXPECT_EQ(touched, (TouchedGroups{shelf, box}));

    // The same from a JSON list of entries; an element in no library keeps what it has.
    auto entries =
        OrvexMox::JSONValue::fromJSONString(
            R"([{"classifier":"$default","id":"g1","order":"e"},{"classifier":"x","id":"g2","order":"f"}])",
            nullptr)
            .value()
            .jsonArrayValue();
    // Emptied so that the comparison below sees the second call's groups and not those of the
    // first.
    touched.clear();
    // g1 comes in with "e". The entry for g2 names classifier "x", so it doesn't count and box
    // loses the "d" it had; that loss is why box is touched again.
    EXPECT_TRUE(onMain([&] { return element->_setGroupOrdersFromJson(entries, &touched); }));
    EXPECT_EQ(keyOf(element, shelf), "e");
    EXPECT_EQ(keyOf(element, box), "") << "an entry of another classifier is left out";
    EXPECT_EQ(touched, (TouchedGroups{shelf, box}));
    auto loose = makeElement("e2", true);
    EXPECT_FALSE(onMain([&] { return loose->_setGroupOrdersFromJson(entries, nullptr); }));
}

TEST_F(ElementRecordsTest, SentRepresentationsTakeTheServicesIdsOnlyWhenTheAnswerDescribesThem) {
    auto element = makeElement("local-1", false);
    auto primary =
        std::make_shared<RepresentationImpl>(sharedData, "local-7", "image/png", "/tmp/a.png", "", true,
                                             false, false, 0, 0, orvexLumoLib::kPrimary, true);
    auto rendition =
        std::make_shared<RepresentationImpl>(sharedData, "local-8", "image/jpeg", "/tmp/a.jpg", "", true,
                                             false, false, 0, 0, orvexLumoLib::kRendition, true);
    // The list stands for what was sent, and its members are the same objects that are attached to
    // the element below, so new ids show on both.
    RepresentationInternalList sent{primary, rendition};
    onMain([&] {
        element->_attachRepresentation(primary, orvexLumoLib::kPrimary);
        element->_attachRepresentation(rendition, orvexLumoLib::kRendition);
    });
    auto take = [&](const std::string& representations) {
        return onMain([&] {
            // A null return means the ids were taken; anything else is a refusal.
            return element->_updateRepresentationsFromBackEndInfo(record("e1", representations), sent) ==
                   nullptr;
        });
    };
    EXPECT_FALSE(take(R"(,"representations":[)" + representation("s1", "primary") + "]"))
        << "one record for two";
    // The rendition's record would fit, but the primary was sent as image/png and is answered as
    // image/gif. The exchange is all or nothing, so both keep their local ids.
    EXPECT_FALSE(take(R"(,"representations":[)" + representation("s1", "primary", "image/gif") + "," +
                      representation("s2", "rendition", "image/jpeg") + "]"))
        << "a record of another type";
    EXPECT_EQ(representationIds(element), (std::vector<std::string>{"local-7", "local-8"}));

    // Each takes the record that describes it, wherever the service put it.
    EXPECT_TRUE(take(R"(,"representations":[)" + representation("s2", "rendition", "image/jpeg") + "," +
                     representation("s1", "primary", "IMAGE/PNG") + "]"));
    EXPECT_EQ(representationIds(element), (std::vector<std::string>{"s1", "s2"}));
    // The keys alone would look right even if the two ids were swapped; the primary's own stored
    // id shows that s1 went to the right object.
    EXPECT_EQ(onMain([&] { return primary->storedId; }), "s1");
}

TEST_F(ElementRecordsTest, AnOlderElementObjectChangesNothing) {
    auto element = made(record("e1", R"(,"tags":["a"])"));
    // The element made above carries the date 6, so this object dated 1 is behind it and the one
    // dated 50 further down is ahead.
    auto older = makeElement("e1", true, 1);
    older->modified = 1;
    older->nodeName = "Older";
    EXPECT_FALSE(onMain([&] { return element->_updateFrom(older, false); }));
    EXPECT_EQ(element->name(), "Tree");

    auto newer = makeElement("e1", true, 50);
    newer->nodeName = "Newer";
    // Asked before and after the takeover: the same object differs first and no longer does
    // afterwards, so what _differsFrom found different here has been taken over by _updateFrom.
    EXPECT_TRUE(onMain([&] { return element->_differsFrom(newer); }));
    EXPECT_TRUE(onMain([&] { return element->_updateFrom(newer, false); }));
    EXPECT_EQ(element->name(), "Newer");
    EXPECT_EQ(element->modifiedDate(), 50);
    EXPECT_FALSE(onMain([&] { return element->_differsFrom(newer); }));
}

} // namespace
} // namespace getest
