// Applying the service's record of a library: required fields, sharing and read-only flags, when a
// record is ignored, how groups and elements are reconciled, and what listeners hear in which order.

#include "LibraryFixture.h"

#include <atomic>
#include <functional>
#include <thread>

namespace librarytest {
namespace {

// A library whose elements carry everything a record can give them: tags (the first two equal),
// custom data, representations with a local path, an address, a content hash, custom data and a child.
constexpr char kRichLibrary[] =
    R"({"id":"L1","name":"Library","created_date":1700000000,"modified_date":1700000100,)"
    R"("ownership":"private","custom_data":{"lib#k":1},"groups":[{"id":"g1","name":"G","order":"m",)"
    R"("classifier":"$default","created_date":1700000200,"modified_date":1700000200}],"elements":[)"
    R"({"id":"e1","name":"One","is_auto_named":false,"type":"application/vnd.orvex.element.graphic+mox","element_ref":"ref-1",)"
    R"("created_date":1700000300,"modified_date":1700000300,"tags":["a","b"],)"
    R"("groups":[{"id":"g1","order":"ba","classifier":"$default"}],)"
    R"("custom_data":{"ns#usage":3,"ns#meta":{"flags":[true,false]}},"representations":[)"
    R"({"id":"r1","type":"image/png","relationship":"primary","width":4,"height":3,"content_length":9,)"
    R"("path":"/data/e1/r1.png","url":"https://example.invalid/r1","content_hash":"0123456789abcdef0123",)"
    R"("custom_data":{"ns#dpi":144},"children":[{"id":"c1","type":"image/png","relationship":"child",)"
    R"("path":"/data/e1/c1.png","custom_data":{"ns#part":1}}]}]},)"
    R"({"id":"e2","name":"Two","is_auto_named":false,"type":"application/vnd.orvex.element.graphic+mox","created_date":1700000301,)"
    R"("modified_date":1700000301,"tags":["a","b"],"custom_data":{"ns#usage":4},"representations":[)"
    R"({"id":"r2","type":"image/svg+xml","relationship":"primary","path":"/data/e2/r2.svg"}]},)"
    R"({"id":"e3","name":"Three","is_auto_named":false,"type":"application/vnd.orvex.element.graphic+mox","created_date":1700000302,)"
    R"("modified_date":1700000302,"tags":["c"],"custom_data":{},"representations":[]}]})";

// Turning the value into text lets nested custom data, such as an object holding an array, be
// compared as part of one string.
std::string jsonText(const OrvexMox::JSONValue& value) {
    return value.toJSONString(nullptr).value();
}

// What the getters of one representation and its children answer, as text.
std::string describe(const orvexLumoLib::Representation& representation) {
    // Empty fields still leave their separators, so a child without address or hash reads
    // "image/png   0x0" with three spaces. The flag goes through `std::to_string` and shows as 1
    // or 0.
    std::string text = representation.id() + " " + representation.type() + " " + representation.url() + " " +
                       representation.contentHash() + " " + std::to_string(representation.width()) + "x" +
                       std::to_string(representation.height()) + " " +
                       std::to_string(representation.contentLength()) +
                       " file:" + std::to_string(representation.isFileBased()) + " {";
    for (const auto& entry : representation.allCustomData()) {
        text += entry.keyNamespace + "#" + entry.keyName + "=" + jsonText(entry.value) + ";";
    }
    text += "} [";
    for (const auto& child : representation.children()) {
        // Recursion takes in children at any depth, each closed by a semicolon inside its parent's
        // brackets.
        text += describe(*child) + ";";
    }
    return text + "]";
}

// What the getters of every element of the library answer, as text.
std::string describe(const std::shared_ptr<LibraryImpl>& library) {
    std::string text;
    // The ids are fixed, so the text does not depend on the order in which a library lists its
    // elements.
    for (const char* id : {"e1", "e2", "e3"}) {
        const auto element = static_cast<orvexLumoLib::Library&>(*library).element(id).get().value();
        // A lost element is written into the text, so the comparison fails readably instead of
        // dereferencing null.
        if (!element) {
            text += std::string(id) + " missing\n";
            continue;
        }
        text += element->id() + " " + element->name() + " " + element->type() + " " + element->elementRef() +
                " <";
        for (const auto& tag : element->tags()) {
            text += tag + ",";
        }
        text += "> {";
        // Entries come out by key rather than in record order: e1's record names ns#usage first,
        // but the expected text starts with ns#meta.
        for (const auto& entry : element->customData()) {
            text += entry.keyNamespace + "#" + entry.keyName + "=" + jsonText(entry.value) + ";";
        }
        text += "} [";
        for (const auto& representation : element->representations()) {
            text += describe(*representation) + ";";
        }
        text += "]\n";
    }
    return text;
}

// Each test makes a library, hands it a further record through `apply` and then looks at three
// things: the returned flag, the tree, and what the listener heard. The tree is touched on the
// main queue, and `heard` is called after the record has been applied.
class LibraryRecordsTest : public LibraryFixture {
protected:
    // Answers whether the record counted as a change. The two flags stand in the opposite order to
    // those of `_updateWithBackEndInfo`, so they are swapped in the call.
    bool apply(const std::shared_ptr<LibraryImpl>& library, const LibraryJson& json, bool silent = false,
               bool toolkitIsReadOnly = true) {
        return onMain(
            [&] { return library->_updateWithBackEndInfo(json.record(), toolkitIsReadOnly, silent); });
    }
    // Gives the error's code, or 0 when the record was taken. It relies on `onMain` passing an
    // exception thrown in the task on to the waiting caller.
    int32_t applyFails(const std::shared_ptr<LibraryImpl>& library, const LibraryJson& json) {
        try {
            apply(library, json);
        } catch (const ErrorPtr& error) {
            return error->code();
        }
        return 0;
    }
    // A library made from the record as the manager makes one, the record handed over.
    std::shared_ptr<LibraryImpl> makeLibraryFromText(BackEndLibraryInfo info) {
        // The record is taken by value and moved on, so the caller decides whether anything else
        // still holds it: a temporary leaves no other holder, a copy kept beforehand does.
        auto made = factoryCreateLibraryFromBackEndInfo(sharedData, std::move(info), true);
        return std::dynamic_pointer_cast<LibraryImpl>(made);
    }
    std::vector<std::string> heard() {
        // Notifications may still be queued when `apply` returns, so the queues are settled before
        // the events are read.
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
    // Public wins over the role, so even an editor gets a read-only library. Otherwise only
    // incoming with exactly "viewer" is read-only: "Viewer" and an empty role are not, and
    // "viewer" has no effect on an outgoing or private library.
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
    // The value is null, so it is the presence of the key that counts and not what it holds.
    toolkit.customData = R"({"toolkit#id":null})";
    EXPECT_TRUE(apply(library, toolkit, false, false)) << "new custom data";
    EXPECT_FALSE(library->isReadOnly());
    // The same record is applied again with only the toolkit flag differing, and the resulting
    // switch to read-only is reported as a change.
    EXPECT_TRUE(apply(library, toolkit, false, true)) << "only the read-only flag changes";
    EXPECT_TRUE(library->isReadOnly());
    // The default record has no toolkit key, so the library becomes editable again although
    // toolkits are still passed as read-only.
    EXPECT_TRUE(apply(library, LibraryJson{}, false, true)) << "dropping the key is a change";
    EXPECT_FALSE(library->isReadOnly());
}

TEST_F(LibraryRecordsTest, ARecordWithoutIdOrDatesChangesNothing) {
    auto library = makeLibrary();
    // Each round clears one of the two dates through a member pointer and leaves the other at its
    // default, so each date is shown to be required on its own. Zero counts as missing.
    for (auto broken : {&LibraryJson::created, &LibraryJson::modified}) {
        LibraryJson json;
        json.name = "Other";
        json.*broken = 0;
        EXPECT_EQ(applyFails(library, json), kErrorLogicalError);
        // The record also carries a new name; finding the old one shows that the check comes
        // before any field is applied.
        EXPECT_EQ(library->name(), "Library");
        try {
            factoryCreateLibraryFromBackEndInfo(sharedData, json.record(), true);
            ADD_FAILURE() << "a library was made";
        } catch (const ErrorPtr& error) {
            // Making a library from such a record reports a parse failure, whereas updating an
            // existing one reports a logical error.
            EXPECT_EQ(error->code(), kErrorJsonParseFailed);
        }
    }
    BackEndLibraryInfo noId;
    // Both dates are set, so the missing id is the only thing left to refuse.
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
    // The counter is set by hand to stand for a batch that was sent and not answered.
    library->outstandingBatches = 1;
    LibraryJson json;
    json.name = "Renamed";
    json.modified = 1800000000;
    // The record is newer than the library, so only the outstanding batch can hold it back.
    // Neither name nor date is taken, and false is returned.
    EXPECT_FALSE(apply(library, json));
    EXPECT_EQ(library->name(), "Library");
    EXPECT_EQ(library->modifiedDate(), 1700000100);
    library->outstandingBatches = 0;
    // The record is applied a second time by the test; setting the counter to 0 does not bring the
    // refused one back.
    EXPECT_TRUE(apply(library, json));
    EXPECT_EQ(library->name(), "Renamed");
}

TEST_F(LibraryRecordsTest, ANewModifiedDateAloneIsNoChange) {
    auto library = makeLibrary({.groups = {{.id = "g1"}}});
    // Fills the cache with one list, so that the size check after the update has something to
    // lose.
    auto nodes = await(library->orderedNodes(std::string()));
    ASSERT_TRUE(nodes.isValid());
    onMain([&] { EXPECT_EQ(library->orderedNodesCache.size(), 1u); });
    LibraryJson later{.modified = 1700009999, .groups = {{.id = "g1"}}};
    // False means no change worth telling, yet the new date is stored all the same.
    EXPECT_FALSE(apply(library, later));
    EXPECT_EQ(library->modifiedDate(), 1700009999);
    onMain([&] { EXPECT_EQ(library->orderedNodesCache.size(), 1u) << "the ordered lists stay"; });
    EXPECT_TRUE(heard().empty());
}

TEST_F(LibraryRecordsTest, GroupsAreUpdatedAddedThenRemovedAndListenersHearInThatOrder) {
    auto library = makeLibrary({.groups = {{.id = "g1"}, {.id = "g2"}}});
    // The record renames g1, brings g3 and lacks g2. The entry with an empty id is skipped: it
    // causes no event and does not count in the map, which ends with g1 and g3.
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
    // One record covers every kind of step: g1 is new, e2 joins it, e3 is new and e1 is absent,
    // hence removed. The membership of e2 refers to a group that arrives in the same record.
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
    // Fills the ordered list first, so that an empty cache at the end proves the silent record
    // dropped it.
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
    // A record with no element list says nothing about elements, unlike one whose list lacks e1.
    // Nothing in the tree changes, so the answer is false, but `childrenLoaded` is cleared and the
    // next request for elements fetches them.
    EXPECT_FALSE(apply(library, LibraryJson{}));
    EXPECT_FALSE(library->childrenLoaded);
    onMain([&] { EXPECT_TRUE(library->children.contains("e1")); });
}

TEST_F(LibraryRecordsTest, NodesTheServiceDoesNotKnowYetSurviveARecordThatLacksThem) {
    auto library = makeLibrary({.elements = {{.id = "e1"}}});
    onMain([&] {
        // Both nodes carry ids of the "$0.id" form, and neither appears in the record applied
        // below. An ordinary node missing from a record would be removed, as g2 and e1 are in the
        // tests above.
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
    // The group and the element that come with the first record are not announced, though the same
    // nodes in a later record would be.
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(library->id(), "L1");
    EXPECT_TRUE(library->groupsLoaded);
    EXPECT_EQ(library->createdDate(), 1700000000);
}

// A new library takes the fields of records that nothing else holds rather than copying them; a record
// that something else still holds, whole or in part, is read and left as it was.
TEST_F(LibraryRecordsTest, ALoadLeavesEveryRecordThatIsHeldElsewhereAsItWas) {
    // Parses afresh on each call, so every case starts from a record that no earlier case has held
    // or emptied.
    auto parse = [] {
        auto info = BackEndLibraryInfo::createFromJsonText(kRichLibrary);
        EXPECT_TRUE(info.isValid());
        return info.value();
    };
    // The reference text comes from a record nothing else holds, the case in which fields are
    // taken. The cases below must produce the same text while a part is held.
    const std::string expected = describe(makeLibraryFromText(parse()));
    // The reference is checked against literal text too, since two equally incomplete libraries
    // would otherwise match each other.
    EXPECT_NE(
        expected.find(
            "e1 One application/vnd.orvex.element.graphic+mox ref-1 <a,b,> {ns#meta={\"flags\":[true,false]};"
            "ns#usage=3;} [r1 image/png https://example.invalid/r1 0123456789abcdef0123 4x3 9 "
            "file:1 {ns#dpi=144;} [c1 image/png   0x0 0 file:1 {ns#part=1;} [];];]"),
        std::string::npos)
        << expected;
    struct Case {
        const char* name;
        // What else holds a part of the record while the library is made from it.
        std::function<std::function<bool()>(const BackEndLibraryInfo&)> keep;
    };
    // Each `keep` returns a check that owns its part of the record. The cases go one level deeper
    // each time, from the whole record to a single child, so that a part held at any of these
    // depths must be respected even where the levels above it are free to be taken.
    const Case cases[] = {
        {"the whole record",
         [](const BackEndLibraryInfo& info) {
             // The kept record is compared with a fresh parse of the same text, which would reveal
             // any field that had been moved out of it.
             return [kept = info, text = std::string(kRichLibrary)] {
                 auto again = BackEndLibraryInfo::createFromJsonText(text);
                 return again.isValid() && kept.elements().size() == 3 && kept == again.value();
             };
         }},
        {"an element's record",
         [](const BackEndLibraryInfo& info) {
             return [kept = info.elements()[0]] {
                 return kept.name() == "One" && kept.elementRef() == "ref-1" &&
                        kept.customData()->size() == 2 && kept.groups().size() == 1 &&
                        kept.representations().size() == 1 &&
                        kept.representations()[0].url() == "https://example.invalid/r1";
             };
         }},
        {"a representation's record",
         [](const BackEndLibraryInfo& info) {
             return [kept = info.elements()[0].representations()[0]] {
                 return kept.path() == "/data/e1/r1.png" && kept.contentHash() == "0123456789abcdef0123" &&
                        kept.customData()->size() == 1 && kept.children().size() == 1 &&
                        kept.children()[0].path() == "/data/e1/c1.png";
             };
         }},
        {"a child's record",
         [](const BackEndLibraryInfo& info) {
             return [kept = info.elements()[0].representations()[0].children()[0]] {
                 return kept.path() == "/data/e1/c1.png" && kept.customData()->size() == 1;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = parse();
        // The part must be held before the record is moved into the library; taken afterwards, the
        // copy would prove nothing.
        auto keptIntact = c.keep(info);
        auto library = makeLibraryFromText(std::move(info));
        EXPECT_EQ(describe(library), expected);
        // Run only after the library is built and read, so it sees whatever the load did to the
        // held part.
        EXPECT_TRUE(keptIntact());
    }
}

TEST_F(LibraryRecordsTest, ElementsWithEqualTagsLoadedTogetherKeepTheirOwnTagsWhenOneChanges) {
    auto info = BackEndLibraryInfo::createFromJsonText(kRichLibrary);
    ASSERT_TRUE(info.isValid());
    // Elements e1 and e2 both come with the tags a and b, and e3 with c only, so one load yields
    // two holders of an equal set and one of a different set.
    auto library = makeLibraryFromText(info.value());
    auto one = static_cast<orvexLumoLib::Library&>(*library).element("e1").get().value();
    auto two = static_cast<orvexLumoLib::Library&>(*library).element("e2").get().value();
    auto three = static_cast<orvexLumoLib::Library&>(*library).element("e3").get().value();
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(three->tags(), std::set<std::string>{"c"});
    // Readers on other threads while the shared set is replaced for one of its holders.
    std::atomic<bool> reading{true};
    // Counted rather than asserted in the readers, and atomic because both threads may add to it.
    std::atomic<int> wrongReads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (reading) {
                // The readers watch e2 while e1 is changed; any answer other than the full set {a,
                // b} would mean that the change reached the other holder.
                if (two->tags() != std::set<std::string>{"a", "b"}) {
                    ++wrongReads;
                }
            }
        });
    }
    // The result is kept in a variable and asserted only after the joins: a failed ASSERT returns
    // at once, and destroying threads that are still joinable would end the program.
    const bool taken = one->tags({"x"}).get().value();
    reading = false;
    for (auto& reader : readers) {
        reader.join();
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(wrongReads, 0);
    EXPECT_EQ(one->tags(), std::set<std::string>{"x"});
    // Replacing e1's tags with x leaves e2 at its own a and b once the threads are done, not just
    // during the change.
    EXPECT_EQ(two->tags(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(three->tags(), std::set<std::string>{"c"});
}

} // namespace
} // namespace librarytest
