// Applying the service's record of a library: required fields, sharing and read-only flags, when a
// record is ignored, how groups and elements are reconciled, and what listeners hear in which order.

#include "LibraryFixture.h"

namespace librarytest {
namespace {

class LibraryRecordsTest : public LibraryFixture {
protected:
    bool apply(const std::shared_ptr<LibraryImpl>& library, const LibraryJson& json, bool silent = false,
               bool toolkitIsReadOnly = true) {
        return onMain(
            [&] { return library->_updateWithBackEndInfo(json.record(), toolkitIsReadOnly, silent); });
    }
    int32_t applyFails(const std::shared_ptr<LibraryImpl>& library, const LibraryJson& json) {
        try {
            apply(library, json);
        } catch (const ErrorPtr& error) {
            return error->code();
        }
        return 0;
    }
    std::vector<std::string> heard() {
        settle();
        return listener->events();
    }
};

TEST_F(LibraryRecordsTest, SharingFollowsOwnershipAndRoleExactly) {
    struct Case {
        const char* ownership;
        const char* role;
        bool isPublic, readOnly;
        orvexLumoLib::Library::eCollaborationType type;
    };
    const Case cases[] = {
        {"public", "editor", true, true, orvexLumoLib::Library::kIncoming},
        {"outgoing", "viewer", false, false, orvexLumoLib::Library::kOutgoing},
        {"incoming", "viewer", false, true, orvexLumoLib::Library::kIncoming},
        {"incoming", "Viewer", false, false, orvexLumoLib::Library::kIncoming},
        {"incoming", "", false, false, orvexLumoLib::Library::kIncoming},
        {"private", "viewer", false, false, orvexLumoLib::Library::kNotShared},
        {"", "", false, false, orvexLumoLib::Library::kNotShared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ownership) + "/" + c.role);
        LibraryJson json;
        json.ownership = c.ownership;
        json.role = c.role;
        auto library = makeLibrary(json);
        EXPECT_EQ(library->isPublic(), c.isPublic);
        EXPECT_EQ(library->isReadOnly(), c.readOnly);
        EXPECT_EQ(library->collaborationType(), c.type);
        EXPECT_EQ(library->id(), "L1");
    }
}

TEST_F(LibraryRecordsTest, TheToolkitKeyMakesALibraryReadOnlyOnlyWhereToolkitsAreNotEditable) {
    auto library = makeLibrary();
    LibraryJson toolkit;
    toolkit.customData = R"({"toolkit#id":null})";
    EXPECT_TRUE(apply(library, toolkit, false, false)) << "new custom data";
    EXPECT_FALSE(library->isReadOnly());
    EXPECT_TRUE(apply(library, toolkit, false, true)) << "only the read-only flag changes";
    EXPECT_TRUE(library->isReadOnly());
    EXPECT_TRUE(apply(library, LibraryJson{}, false, true)) << "dropping the key is a change";
    EXPECT_FALSE(library->isReadOnly());
}

TEST_F(LibraryRecordsTest, ARecordWithoutIdOrDatesChangesNothing) {
    auto library = makeLibrary();
    for (auto broken : {&LibraryJson::created, &LibraryJson::modified}) {
        LibraryJson json;
        json.name = "Other";
        json.*broken = 0;
        EXPECT_EQ(applyFails(library, json), kErrorLogicalError);
        EXPECT_EQ(library->name(), "Library");
        try {
            factoryCreateLibraryFromBackEndInfo(sharedData, json.record(), true);
            ADD_FAILURE() << "a library was made";
        } catch (const ErrorPtr& error) {
            EXPECT_EQ(error->code(), kErrorJsonParseFailed);
        }
    }
    BackEndLibraryInfo noId;
    noId.setCreatedDate(1).setModifiedDate(1);
    EXPECT_EQ(onMain([&]() -> int32_t {
                  try {
                      library->_updateWithBackEndInfo(noId, true, false);
                  } catch (const ErrorPtr& error) {
                      return error->code();
                  }
                  return 0;
              }),
              kErrorLogicalError);
}

TEST_F(LibraryRecordsTest, RecordsWaitWhileABatchIsOutstanding) {
    auto library = makeLibrary();
    library->outstandingBatches = 1;
    LibraryJson json;
    json.name = "Renamed";
    json.modified = 1800000000;
    EXPECT_FALSE(apply(library, json));
    EXPECT_EQ(library->name(), "Library");
    EXPECT_EQ(library->modifiedDate(), 1700000100);
    library->outstandingBatches = 0;
    EXPECT_TRUE(apply(library, json));
    EXPECT_EQ(library->name(), "Renamed");
}

TEST_F(LibraryRecordsTest, ANewModifiedDateAloneIsNoChange) {
    auto library = makeLibrary({.groups = {{.id = "g1"}}});
    auto nodes = await(library->orderedNodes(std::string()));
    ASSERT_TRUE(nodes.isValid());
    onMain([&] { EXPECT_EQ(library->orderedNodesCache.size(), 1u); });
    LibraryJson later{.modified = 1700009999, .groups = {{.id = "g1"}}};
    EXPECT_FALSE(apply(library, later));
    EXPECT_EQ(library->modifiedDate(), 1700009999);
    onMain([&] { EXPECT_EQ(library->orderedNodesCache.size(), 1u) << "the ordered lists stay"; });
    EXPECT_TRUE(heard().empty());
}

TEST_F(LibraryRecordsTest, GroupsAreUpdatedAddedThenRemovedAndListenersHearInThatOrder) {
    auto library = makeLibrary({.groups = {{.id = "g1"}, {.id = "g2"}}});
    LibraryJson next{.groups = {{.id = "g1", .name = "Renamed"}, {.id = ""}, {.id = "g3"}}};
    EXPECT_TRUE(apply(library, next));
    EXPECT_EQ(heard(), (std::vector<std::string>{"groupUpdated g1", "groupAdded g3", "groupRemoved g2",
                                                 "libraryUpdated L1"}));
    onMain([&] {
        EXPECT_EQ(library->groupMap.size(), 2u);
        EXPECT_TRUE(library->groupMap.contains("g3"));
        EXPECT_EQ(library->_group("g1")->_name(), "Renamed");
    });
}

TEST_F(LibraryRecordsTest, EventsComeGroupsFirstThenElementsThenMembershipThenTheLibrary) {
    auto library = makeLibrary({.elements = {{.id = "e1"}, {.id = "e2"}}});
    LibraryJson next{.name = "Renamed",
                     .groups = {{.id = "g1"}},
                     .elements = {{.id = "e2", .groups = {{"g1", "m"}}}, {.id = "e3"}}};
    EXPECT_TRUE(apply(library, next));
    EXPECT_EQ(heard(), (std::vector<std::string>{"groupAdded g1", "elementUpdated e2", "elementAdded e3",
                                                 "elementRemoved e1", "elementsInGroupUpdated g1",
                                                 "libraryUpdated L1"}));
}

TEST_F(LibraryRecordsTest, ASilentRecordChangesTheTreeAndTellsNobody) {
    auto library = makeLibrary();
    ASSERT_TRUE(await(library->orderedNodes(std::string())).isValid());
    LibraryJson next{.name = "Renamed", .groups = {{.id = "g1"}}};
    EXPECT_TRUE(apply(library, next, true));
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(library->name(), "Renamed");
    onMain([&] {
        EXPECT_TRUE(library->groupMap.contains("g1"));
        EXPECT_TRUE(library->orderedNodesCache.empty());
    });
}

TEST_F(LibraryRecordsTest, ARecordWithoutElementsKeepsThemAndAsksForTheListAgain) {
    auto library = makeLibrary({.elements = {{.id = "e1"}}});
    EXPECT_TRUE(library->childrenLoaded);
    EXPECT_FALSE(apply(library, LibraryJson{}));
    EXPECT_FALSE(library->childrenLoaded);
    onMain([&] { EXPECT_TRUE(library->children.contains("e1")); });
}

TEST_F(LibraryRecordsTest, NodesTheServiceDoesNotKnowYetSurviveARecordThatLacksThem) {
    auto library = makeLibrary({.elements = {{.id = "e1"}}});
    onMain([&] {
        auto group = factoryCreateGroup(sharedData, "$0.id", "New", "s", "$default", 1, 1, false, true, "");
        library->_addOrUpdateGroup(group, false);
        auto element = factoryCreateElement(sharedData, "$1.id", "New", kGraphic, 1, 1, false, true);
        library->_addOrUpdateChild(element, false);
    });
    apply(library, LibraryJson{.elements = {{.id = "e1"}}});
    onMain([&] {
        EXPECT_TRUE(library->groupMap.contains("$0.id"));
        EXPECT_TRUE(library->children.contains("$1.id"));
    });
}

TEST_F(LibraryRecordsTest, ANewLibraryIsMadeSilentlyAndKnowsItsId) {
    auto library = makeLibrary({.groups = {{.id = "g1"}}, .elements = {{.id = "e1"}}});
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(library->id(), "L1");
    EXPECT_TRUE(library->groupsLoaded);
    EXPECT_EQ(library->createdDate(), 1700000000);
}

} // namespace
} // namespace librarytest
