// Group lookups and the ordered lists of a classifier: the library's top-level nodes and each group's
// children, in the orders lists use.

#include "LibraryFixture.h"

namespace librarytest {
namespace {

// Small libraries are built from records, and their ordered lists are compared with expected id
// lists in which "g:" marks a group and "e:" an element. `ordered` asks through the public
// interface and waits for the answer, while `children` reads a group's own list on the main queue.
// Both answer from lists that the library keeps per classifier or group until the tree changes, so
// a test that alters the tree directly has to drop them itself. Later tests turn to the
// neighbouring lookups: ungrouped elements, callback forms, classifiers and groups by id.
class LibraryOrderedNodesTest : public LibraryFixture {
protected:
    // The graphic type is the host's only one here, which is what makes `ungroupedElements` leave
    // out the audio element further down.
    LibraryOrderedNodesTest()
        : LibraryFixture({kGraphic}) {}

    orvexLumoLib::Library& lib(const std::shared_ptr<LibraryImpl>& library) { return *library; }
    std::vector<std::string> ordered(const std::shared_ptr<LibraryImpl>& library,
                                     const std::string& classifier) {
        auto result = await(lib(library).orderedNodes(classifier));
        EXPECT_TRUE(result.isValid());
        // EXPECT_TRUE does not stop the test, so a failed answer becomes an empty list here and
        // `value()` is never read from it.
        return result.isValid() ? idsOf(result.value()) : std::vector<std::string>{};
    }
    std::vector<std::string> children(const std::shared_ptr<LibraryImpl>& library, const std::string& group) {
        // The group is dereferenced unchecked, so `group` must name one the library holds.
        return onMain([&] { return idsOf(library->_group(group)->_ensureOrderedNodesCache()); });
    }
};

// The records are given out of order on purpose: "c" sorts before "m", and date 100 before 200, so
// neither list can pass by keeping the order of the record.
TEST_F(LibraryOrderedNodesTest, GroupsComeFirstInTheirOrderThenTheElementsByDate) {
    auto library =
        makeLibrary({.groups = {{.id = "gm", .order = "m"}, {.id = "gc", .order = "c"}},
                     .elements = {{.id = "a200", .created = 200}, {.id = "b100", .created = 100}}});
    EXPECT_EQ(ordered(library, ""), (std::vector<std::string>{"g:gc", "g:gm", "e:b100", "e:a200"}));
}

// "a" sorts before its extension "ab", which puts g3 last. Of the three groups at "a", g0 follows
// with date 9, and g1 and g2 tie at date 5, so the id decides. The elements tie at 7 and are
// settled the same way.
TEST_F(LibraryOrderedNodesTest, EqualKeysFallBackToDateThenIdAndAPrefixSortsFirst) {
    auto library = makeLibrary({.groups = {{.id = "g3", .order = "ab"},
                                           {.id = "g2", .order = "a", .created = 5},
                                           {.id = "g1", .order = "a", .created = 5},
                                           {.id = "g0", .order = "a", .created = 9}},
                                .elements = {{.id = "e2", .created = 7}, {.id = "e1", .created = 7}}});
    EXPECT_EQ(ordered(library, "$default"),
              (std::vector<std::string>{"g:g1", "g:g2", "g:g0", "g:g3", "e:e1", "e:e2"}));
}

TEST_F(LibraryOrderedNodesTest, EachGroupListsItsChildGroupsAndElementsAndTheRestIsTopLevel) {
    auto library = makeLibrary({.groups = {{.id = "g1", .order = "c"},
                                           {.id = "g2", .order = "m"},
                                           {.id = "g3", .order = "d", .parent = "g1"},
                                           {.id = "orphan", .order = "z", .parent = "gone"},
                                           {.id = "other", .order = "b", .classifier = "kind"}},
                                .elements = {{.id = "both", .groups = {{"g1", "n"}, {"g2", "n"}}},
                                             {.id = "e1", .groups = {{"g1", "b"}}},
                                             {.id = "inOther", .groups = {{"other", "n", "kind"}}},
                                             {.id = "loose"}}});
    // The orphan's parent is not in the library, so it counts as top-level rather than vanishing.
    // The element inOther is grouped only under "kind", which leaves it ungrouped for the default
    // classifier.
    EXPECT_EQ(ordered(library, ""),
              (std::vector<std::string>{"g:g1", "g:g2", "g:orphan", "e:inOther", "e:loose"}));
    // Inside a group, child groups and elements are mixed by order: "b" for e1, "d" for g3, "n"
    // for both. Groups come first only at the top level.
    EXPECT_EQ(children(library, "g1"), (std::vector<std::string>{"e:e1", "g:g3", "e:both"}));
    EXPECT_EQ(children(library, "g2"), std::vector<std::string>{"e:both"});
    EXPECT_TRUE(children(library, "g3").empty());
    // Membership counts per classifier: both and e1 sit in default groups, yet are top-level under
    // "kind".
    EXPECT_EQ(ordered(library, "kind"), (std::vector<std::string>{"g:other", "e:both", "e:e1", "e:loose"}));
    EXPECT_EQ(children(library, "other"), std::vector<std::string>{"e:inOther"});
}

TEST_F(LibraryOrderedNodesTest, AnOrderEntryForAGroupTheLibraryLostHidesNothing) {
    auto library =
        makeLibrary({.groups = {{.id = "g1"}}, .elements = {{.id = "e1", .groups = {{"g1", "n"}}}}});
    EXPECT_EQ(ordered(library, ""), std::vector<std::string>{"g:g1"});
    onMain([&] {
        // The first lookup left a cached list, which could otherwise be answered again after the
        // erase below.
        library->_invalidateOrderedNodesCache();
        library->groupMap.erase("g1");
    });
    EXPECT_EQ(ordered(library, ""), std::vector<std::string>{"e:e1"});
}

TEST_F(LibraryOrderedNodesTest, TheListsStayUntilTheTreeChanges) {
    auto library = makeLibrary({.groups = {{.id = "g1"}}, .elements = {{.id = "e1"}}});
    EXPECT_EQ(ordered(library, ""), (std::vector<std::string>{"g:g1", "e:e1"}));
    onMain([&] {
        // The list was asked for with an empty classifier and is stored under "$default", so both
        // names share one entry.
        EXPECT_TRUE(library->orderedNodesCache.contains("$default"));
        library->_addOrUpdateChildren(
            {factoryCreateElement(sharedData, "e0", "New", kGraphic, 1, 1, false, false)}, false);
        // Adding one element drops the cached lists at once, inside the same main-queue task, and
        // the next lookup builds them anew.
        EXPECT_TRUE(library->orderedNodesCache.empty());
    });
    EXPECT_EQ(ordered(library, ""), (std::vector<std::string>{"g:g1", "e:e0", "e:e1"}));
}

TEST_F(LibraryOrderedNodesTest, OrderedListsShowEveryTypeWhileUngroupedElementsShowTheHostsTypes) {
    auto library = makeLibrary({.groups = {{.id = "g1"}},
                                .elements = {{.id = "audio", .type = kAudio},
                                             {.id = "graphic", .created = 1},
                                             {.id = "grouped", .groups = {{"g1", "n"}}}}});
    // Audio is listed although the host does not show that type. Graphic precedes it because of
    // its date 1, as by id audio would come first.
    EXPECT_EQ(ordered(library, ""), (std::vector<std::string>{"g:g1", "e:graphic", "e:audio"}));
    std::vector<std::string> ungrouped;
    for (const auto& element : library->ungroupedElements(nullptr)) {
        ungrouped.push_back(element->id());
    }
    EXPECT_EQ(ungrouped, std::vector<std::string>{"graphic"});
    // The call made off the main queue above found an element; here the answer is empty instead of
    // a deadlock.
    EXPECT_TRUE(onMain([&] { return library->ungroupedElements("$default").empty(); }))
        << "on the main queue it would wait for itself";
}

TEST_F(LibraryOrderedNodesTest, TheCallbackFormsAnswerFromTheBackgroundQueue) {
    auto library = makeLibrary({.elements = {{.id = "e1"}}});
    testsupport::Signal answered;
    // Starts as no queue at all, so the final check cannot pass unless the callback has stored a
    // value.
    uint32_t answeredOn = kNoTaskQueueId;
    // The const reference selects the callback overload, the one that hands out const nodes.
    const orvexLumoLib::Library& constant = *library;
    constant.orderedNodes("", [&](const ValueOrError<LibraryInternal::ConstOrderedNodes>& result) {
        EXPECT_EQ(idsOf(result.value()), std::vector<std::string>{"e:e1"});
        answeredOn = currentTaskQueueId;
        answered.set();
    });
    ASSERT_TRUE(answered.wait());
    EXPECT_EQ(answeredOn, kBackgroundTaskQueueId);
}

TEST_F(LibraryOrderedNodesTest, GroupLookupsAnswerPerClassifierAndByExactId) {
    auto library = makeLibrary({.groups = {{.id = "g1", .classifier = "b"},
                                           {.id = "g2", .order = "d"},
                                           {.id = "g3", .classifier = "a"},
                                           {.id = "g4", .classifier = "b"},
                                           {.id = "g5", .order = "c", .parent = "g2"},
                                           {.id = "g6", .classifier = "X"}}});
    EXPECT_EQ(library->classifiers(), (std::set<std::string>{"$default", "X", "a", "b"}));
    // Generic because the const and non-const lookups return lists of different pointer types.
    auto idsOfGroups = [](const auto& groups) {
        std::vector<std::string> ids;
        for (const auto& group : groups) {
            ids.push_back(group->id());
        }
        return ids;
    };
    // Null and "" both mean the default classifier. With false the child g5 is included, and its
    // order "c" puts it before its parent's "d"; with true only the top-level g2 is left.
    EXPECT_EQ(idsOfGroups(library->groups(nullptr, false)), (std::vector<std::string>{"g5", "g2"}));
    EXPECT_EQ(idsOfGroups(library->groups("", true)), std::vector<std::string>{"g2"});
    // Classifiers are matched by exact case: "X" exists, "x" does not.
    EXPECT_TRUE(library->groups("x", false).empty());
    const auto& constant = static_cast<const orvexLumoLib::Library&>(*library);
    EXPECT_EQ(idsOfGroups(constant.groups("b", false)), (std::vector<std::string>{"g1", "g4"}));

    ASSERT_NE(library->group("g1"), nullptr);
    EXPECT_EQ(library->group("g1")->id(), "g1");
    EXPECT_EQ(library->group(" g1\n"), library->group("g1")) << "ids are trimmed as element ids are";
    // Null, empty, blank, wrongly cased and unknown ids all give null rather than an error.
    for (const char* id : {static_cast<const char*>(nullptr), "", "  ", "G1", "g9"}) {
        EXPECT_EQ(library->group(id), nullptr) << (id ? id : "null");
    }
    // Without groups there are no classifiers, not even "$default".
    EXPECT_TRUE(makeLibrary()->classifiers().empty());
}

} // namespace
} // namespace librarytest
