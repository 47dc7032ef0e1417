// Adding, removing and ordering groups: the order keys, the requests and their bodies, what the tree
// holds before and after the service's answer, and what a refusal puts back.

#include "LibraryFixture.h"
#include "http/HTTPRequestData.h"
#include "http/HTTPRequestQueue.h"

#include <orvexLumoLib/Group.h>

namespace librarytest {
namespace {

using orvexLumoLib::Group;

// Drives group additions, removals and reorderings against a fake service and checks what was
// sent, what the tree holds and what the listener heard. A test installs a responder or scripts
// one answer, changes the library through its public interface, awaits the future and then looks
// at the recorded request and the tree. Outside a batch the tree follows the service's answer;
// inside one it changes at once, and a refusal or a discard has to undo that. Tree maps are read
// on the main queue through onMain, and the queues are settled before a test asserts that nothing
// was sent or heard.
class LibraryGroupChangesTest : public LibraryFixture {
protected:
    // Changes go through the public interface, as a host makes them; `library` itself is kept for
    // looking at internals such as groupMap.
    orvexLumoLib::Library& lib() { return *library; }

    std::shared_ptr<Group> group(const std::string& id) { return library->group(id.c_str()); }
    // The group must be in the tree: the result of the lookup is dereferenced unchecked, on the
    // main queue.
    std::string orderOf(const std::string& id) {
        return onMain([&] { return library->_group(id)->_order(); });
    }
    // Looks the id up as the tree stores it, so a local id such as "$1.id" can be asked for as
    // well as one from the service.
    bool inTree(const std::string& id) {
        return onMain([&] { return library->groupMap.contains(id); });
    }

    // The answer of a POST "groups": the group the body asks for, under the next service id.
    FakeAnswer createdGroup(const FakeSent& sent) {
        // Name, key and classifier are echoed from the request, so a test that reads them from the
        // finished group is checking what the library chose to send.
        auto body = parsedBody(sent.data);
        // Ids follow the order in which requests are answered, not the order of the calls: the
        // first answer gives "g1", the next "g2".
        GroupJson made{.id = "g" + std::to_string(++made_),
                       .name = body["name"].GetString(),
                       .order = body["order"].GetString(),
                       .classifier = body["classifier"].GetString()};
        return FakeAnswer::reply(200, made.text());
    }

    // A closing record that changes nothing: the service's state is not what these tests look at.
    static std::string unapplied() { return LibraryJson{.created = 0}.text(); }

    // Ids and keys are easy to mix up here: group "a" has key "b", group "b" has key "d" and group
    // "d" has key "f". Element e1 is in group "a" with key "n", and e2 is in no group.
    LibraryJson state{
        .groups = {{.id = "a", .order = "b"}, {.id = "b", .order = "d"}, {.id = "d", .order = "f"}},
        .elements = {{.id = "e1", .groups = {{"a", "n"}}}, {.id = "e2"}}};
    // Has to stay below `state`: members are initialised in declaration order, and the library is
    // built from that record.
    std::shared_ptr<LibraryImpl> library = makeLibrary(state);
    int made_ = 0;
};

TEST_F(LibraryGroupChangesTest, NewGroupsComeAfterTheLastOneEvenWhileTheFirstIsStillOnItsWay) {
    auto empty = makeLibrary({.id = "L2"});
    // Held answers keep the first group out of the tree while the second key is chosen, so that
    // key can't come from looking at the tree alone.
    session->setResponder([&](const FakeSent& sent) { return createdGroup(sent).held(); });
    orvexLumoLib::Library& other = *empty;
    auto first = other.addGroup("First", nullptr, nullptr);
    // The surrounding blanks test trimming: the name comes back as "Second". The empty classifier
    // stands where the first call passes null.
    auto second = other.addGroup("  Second\t", "", nullptr);
    ASSERT_TRUE(releaseHeld());
    // Each call answers what is held at that moment and needs at least one request. A second
    // success therefore means that another request arrived after the first release.
    ASSERT_TRUE(releaseHeld());
    auto made = await(first);
    ASSERT_TRUE(made.isValid());
    EXPECT_EQ(made.value()->order(), "s");
    EXPECT_EQ(made.value()->classifier(), "$default");
    auto next = await(second);
    ASSERT_TRUE(next.isValid());
    EXPECT_EQ(next.value()->order(), "w") << "two additions in flight never share a key";
    EXPECT_EQ(next.value()->name(), "Second");
    EXPECT_EQ(next.value()->id(), "g2");
    EXPECT_EQ(session->sent()[0].data, R"({"name":"First","order":"s","classifier":"$default"})");
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"POST /libraries/L2/groups", "POST /libraries/L2/groups"}));
    // Additions that the caller made and got back through its future aren't reported to listeners
    // as well.
    settle();
    EXPECT_TRUE(listener->events().empty());
}

TEST_F(LibraryGroupChangesTest, AGroupBeforeAnotherTakesAKeyBetweenItsNeighbours) {
    session->setResponder([&](const FakeSent& sent) { return createdGroup(sent); });
    // Group "a" is the first one, so there is no lower neighbour and the new key only has to sort
    // below "b".
    auto first = await(lib().addGroup("Z", nullptr, group("a")));
    ASSERT_TRUE(first.isValid());
    EXPECT_GT(first.value()->order(), std::string("aaa"));
    EXPECT_LT(first.value()->order(), std::string("b"));
    // The neighbours are group "b" with key "d" and group "d" with key "f". The group added before
    // "a" doesn't touch this gap.
    auto middle = await(lib().addGroup("M", nullptr, group("d")));
    ASSERT_TRUE(middle.isValid());
    EXPECT_GT(middle.value()->order(), std::string("d"));
    EXPECT_LT(middle.value()->order(), std::string("f"));
}

TEST_F(LibraryGroupChangesTest, AGroupIsRefusedAnAddBeforeAGroupOfAnotherLibraryOrClassifier) {
    auto other = makeLibrary({.id = "L2", .groups = {{.id = "x"}, {.id = "k", .classifier = "kind"}}});
    EXPECT_EQ(codeOf(await(lib().addGroup("A", nullptr, other->group("x")))), kErrorNotAChild);
    onMain([&] {
        // Puts a group of classifier "kind" straight into the tree, without a request. The
        // addition below passes no classifier, so it falls under "$default" and can't be placed
        // before this group.
        auto kind = factoryCreateGroup(sharedData, "k2", "K", "m", "kind", 1, 1, false, false, "");
        library->_addOrUpdateGroup(kind, false);
    });
    EXPECT_EQ(codeOf(await(lib().addGroup("A", nullptr, group("k2")))), kErrorDifferentClassifiers);
    // A name of nothing but blanks is refused like an empty one.
    auto blank = await(lib().addGroup(" \t", nullptr, nullptr));
    EXPECT_EQ(codeOf(blank), kErrorInvalidArgument);
    EXPECT_EQ(blank.error()->description(), "name can't be empty");
    // An empty list is reported by an exception thrown from the call itself, not through a future
    // as the other refusals here are.
    try {
        lib().addGroups({}, nullptr, nullptr);
        ADD_FAILURE() << "an empty list was accepted";
    } catch (const ErrorPtr& error) {
        EXPECT_EQ(error->code(), kErrorInvalidArgument);
        EXPECT_EQ(error->description(), "expect non empty container");
    }
    // Comes last because a read-only library refuses additions whatever their arguments, which
    // would hide the reasons tested above.
    library->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().addGroup("A", nullptr, nullptr))), kErrorReadOnly);
    settle();
    EXPECT_TRUE(requests().empty());
}

TEST_F(LibraryGroupChangesTest, SeveralGroupsGoInOneBatchAndComeBackWithTheServicesIds) {
    // The closing record lists the three new groups beside the old ones, in agreement with the
    // answers to the single entries.
    LibraryJson withNew = state;
    withNew.groups.push_back({.id = "g1", .name = "One", .order = "n"});
    withNew.groups.push_back({.id = "g2", .name = "Two", .order = "q"});
    withNew.groups.push_back({.id = "g3", .name = "Three", .order = "r"});
    session->setResponder([&](const FakeSent&) {
        // Answers match the batch by position: one group for each of the three POST entries, then
        // the library record for the closing entry.
        return FakeAnswer::reply(200, "[" + GroupJson{.id = "g1", .name = "One", .order = "n"}.text() + "," +
                                          GroupJson{.id = "g2", .name = "Two", .order = "q"}.text() + "," +
                                          GroupJson{.id = "g3", .name = "Three", .order = "r"}.text() + "," +
                                          withNew.text() + "]");
    });
    auto result = await(lib().addGroups({"One", "Two", "Three"}, nullptr, group("b")));
    ASSERT_TRUE(result.isValid()) << result.error()->description();
    ASSERT_EQ(result.value().size(), 3u);
    EXPECT_EQ(result.value()[0]->id(), "g1");
    EXPECT_EQ(result.value()[2]->name(), "Three");
    ASSERT_EQ(requests(), std::vector<std::string>{"PATCH /libraries/L1"});
    auto entries = parsedBody(session->sent()[0].data);
    // Three POST entries and the entry that closes the batch.
    ASSERT_EQ(entries.Size(), 4u);
    std::vector<std::string> keys;
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(entries[i]["method"].GetString()), "POST");
        keys.push_back(entries[i]["body"]["order"].GetString());
    }
    // Group "b" has key "d" and its predecessor "a" has key "b". The three keys must lie strictly
    // between these and rise in the order of the names, or the groups would be listed in another
    // order than they were given.
    EXPECT_TRUE(keys[0] > "b" && keys[0] < keys[1] && keys[1] < keys[2] && keys[2] < "d");
    EXPECT_TRUE(inTree("g3"));
    // The batch opened for this one call must be closed again, or later changes would be collected
    // instead of sent.
    EXPECT_FALSE(library->_isBatchingChanges());
}

TEST_F(LibraryGroupChangesTest, GroupsOfWhichTheServiceRefusedOneFailAndOnlyTheOthersStay) {
    LibraryJson withOne = state;
    withOne.groups.push_back({.id = "g1", .name = "One", .order = "s"});
    session->setResponder([&](const FakeSent&) {
        // The batch as a whole succeeds with 200; the refusal is in the second entry's own answer,
        // so it has to be found there.
        return FakeAnswer::reply(200, "[" + withOne.groups.back().text() +
                                          R"(,{"error":"too many","status":409},)" + withOne.text() + "]");
    });
    // One refusal fails the whole result, although "One" was created and stays in the tree as
    // "g1".
    auto result = await(lib().addGroups({"One", "Two"}, nullptr, nullptr));
    EXPECT_EQ(codeOf(result), kErrorUnexpectedHTTPResponse) << "no group that left the tree is handed out";
    EXPECT_TRUE(inTree("g1"));
    // The local id of the refused group: its request was entry 1 of the batch, counted from 0.
    EXPECT_FALSE(inTree("$1.id"));
    EXPECT_FALSE(library->_isBatchingChanges());
}

TEST_F(LibraryGroupChangesTest, InsideABatchAGroupHasItsBackReferenceAtOnceAndLeavesWhenRefused) {
    session->setResponder([&](const FakeSent&) {
        // Two accepted entries, a refusal for the third and the closing record. The refusal must
        // reach the group whose request is third in the batch.
        return FakeAnswer::reply(200, R"([{},{},{"error":"no","status":400},)" + state.text() + "]");
    });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    onMain([&] {
        // These two deletions take places 0 and 1 of the batch, so the group's creation gets place
        // 2 and the local id starts with "$2.id".
        library->_requestQueue()->addRequest(HTTPRequestData::makeDelete("elements/x", {}), true);
        library->_requestQueue()->addRequest(HTTPRequestData::makeDelete("elements/y", {}), true);
    });
    auto added = lib().addGroup("Third", nullptr, nullptr);
    // The future must be ready while the batch is still open; it would time out here if it waited
    // for the service.
    ASSERT_EQ(added.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto made = added.get();
    ASSERT_TRUE(made.isValid());
    const std::string madeId = onMain([&] { return made.value()->sharedSelf()->_storedId(); });
    EXPECT_TRUE(madeId.starts_with("$2.id")) << "named after its request's place in the batch: " << madeId;
    EXPECT_TRUE(inTree(madeId));
    // Gives a request sent too early the time to show up before the check that there is none.
    settle();
    EXPECT_TRUE(requests().empty());
    // Ending the batch is what sends it, so the refusal of the creation surfaces here and not in
    // the addition's future, which has already succeeded.
    EXPECT_EQ(codeOf(await(lib().endChanges())), kErrorUnexpectedHTTPResponse);
    EXPECT_FALSE(inTree(madeId));
    EXPECT_TRUE(made.value()->isDeleted());
    settle();
    // The caller already holds the group as a success, so its removal is announced. No
    // "groupAdded" comes before it.
    EXPECT_EQ(listener->events(), std::vector<std::string>{"groupRemoved " + madeId});
}

TEST_F(LibraryGroupChangesTest, AGroupOfADiscardedBatchLeavesWithoutAWord) {
    session->setResponder([&](const FakeSent&) { return FakeAnswer::reply(200, state.text()); });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto made = await(lib().addGroup("Gone", nullptr, nullptr));
    ASSERT_TRUE(made.isValid());
    ASSERT_TRUE(await(lib().discardChanges()).isValid());
    // The creation was the first request of the batch, hence place 0.
    EXPECT_FALSE(inTree("$0.id"));
    settle();
    // Unlike a refused group, a discarded one leaves unannounced: the caller asked for the
    // discard.
    EXPECT_TRUE(listener->events().empty());
}

// A service fault: a creation answered with the id of a group the library holds. The group that holds
// it stays as it was; the caller hears so.
TEST_F(LibraryGroupChangesTest, AGroupAnsweredWithAnIdAnotherGroupHoldsFailsAndTheOtherStays) {
    session->setResponder([&](const FakeSent&) {
        return FakeAnswer::reply(200, GroupJson{.id = "a", .name = "Intruder", .order = "z"}.text());
    });
    // Kept to compare identity afterwards: the tree must still hold this very object, not an equal
    // one made from the answer.
    auto held = group("a");
    auto made = await(lib().addGroup("Intruder", nullptr, nullptr));
    ASSERT_FALSE(made.isValid());
    EXPECT_EQ(made.error()->code(), kErrorUnexpectedHTTPResponse);
    EXPECT_EQ(made.error()->description(), "The service answered a new group with the id of another");
    EXPECT_EQ(group("a"), held);
    EXPECT_EQ(held->name(), "Group");
    // Key "b" comes from the initial record; "z" here would mean that the answer had overwritten
    // the group.
    EXPECT_EQ(orderOf("a"), "b");
}

TEST_F(LibraryGroupChangesTest, AServiceErrorKeepsAGroupOutOfTheTree) {
    session->script({FakeAnswer::reply(503, "{}")});
    EXPECT_EQ(codeOf(await(lib().addGroup("A", nullptr, nullptr))), kErrorBackEndUnreachable);
    // The three groups of the initial record and no leftover of the failed addition.
    EXPECT_EQ(onMain([&] { return library->groupMap.size(); }), 3u);
}

// --- Removing ----------------------------------------------------------------------------------------------

TEST_F(LibraryGroupChangesTest, RemovalQueriesFollowContentsAndPermanence) {
    struct Case {
        bool contents, permanent;
        const char* path;
    };
    // Permanence is sent only together with the contents: {false, true} yields plain "groups/a",
    // the same path as {false, false}.
    const Case cases[] = {
        {false, true, "groups/a"},
        {false, false, "groups/a"},
        {true, false, "groups/a?include_contents=true"},
        {true, true, "groups/a?include_contents=true&permanent=true"},
    };
    for (const Case& c : cases) {
        auto fresh = makeLibrary({.groups = {{.id = "a"}}});
        session->setResponder([](const FakeSent& sent) {
            return FakeAnswer::reply(200, sent.method == "PATCH" ? "[{}," + unapplied() + "]" : "{}");
        });
        // The session is shared by all the cases, so the index of a case's own request has to be
        // taken before the call.
        const auto sentBefore = session->sentCount();
        orvexLumoLib::Library& target = *fresh;
        EXPECT_TRUE(await(target.removeGroups({fresh->group("a")}, c.contents, c.permanent)).isValid());
        auto entries = parsedBody(session->sent()[sentBefore].data);
        EXPECT_EQ(std::string(entries[0]["path"].GetString()), c.path);
        EXPECT_EQ(std::string(entries[0]["method"].GetString()), "DELETE");
    }
}

TEST_F(LibraryGroupChangesTest, ARemovalWithContentsSendsDescendantsFirstAndTakesTheirElements) {
    // Group "b" is nested in "a". Elements e1 and e3 are in the two groups, while e4 is in none
    // and has to survive.
    auto nested = makeLibrary({.groups = {{.id = "a"}, {.id = "b", .parent = "a"}},
                               .elements = {{.id = "e1", .groups = {{"a", "n"}}},
                                            {.id = "e3", .groups = {{"b", "n"}}},
                                            {.id = "e4"}}});
    session->setResponder(
        [](const FakeSent&) { return FakeAnswer::reply(200, "[{},{}," + unapplied() + "]"); });
    orvexLumoLib::Library& target = *nested;
    auto a = nested->group("a");
    ASSERT_TRUE(await(target.removeGroups({a}, true, true)).isValid());
    auto entries = parsedBody(session->sent()[0].data);
    // The nested group goes first. Were "a" deleted first with its contents, the entry for "b"
    // would name a group that is already gone.
    EXPECT_EQ(std::string(entries[0]["path"].GetString()), "groups/b?include_contents=true&permanent=true");
    EXPECT_EQ(std::string(entries[1]["path"].GetString()), "groups/a?include_contents=true&permanent=true");
    onMain([&] {
        EXPECT_TRUE(nested->groupMap.empty());
        // Taking the contents reaches through the nesting: e3 leaves with "b" although only "a"
        // was named in the call.
        EXPECT_EQ(nested->children.size(), 1u);
        EXPECT_TRUE(nested->children.contains("e4"));
    });
    EXPECT_TRUE(a->isDeleted());
    settle();
    EXPECT_TRUE(listener->events().empty());
}

TEST_F(LibraryGroupChangesTest, WithoutContentsTheElementsStayAndOnlyLoseTheirPlace) {
    session->setResponder([](const FakeSent&) { return FakeAnswer::reply(200, "[{}," + unapplied() + "]"); });
    ASSERT_TRUE(await(lib().removeGroups({group("a")}, false, true)).isValid());
    onMain([&] {
        EXPECT_FALSE(library->groupMap.contains("a"));
        // An assertion that stops here leaves only the lambda, which is enough to keep `at` below
        // from throwing on a missing element.
        ASSERT_TRUE(library->children.contains("e1"));
        EXPECT_TRUE(library->children.at("e1")->groupOrders.empty());
    });
}

TEST_F(LibraryGroupChangesTest, ARefusedRemovalOutsideABatchLeavesTheGroupAsItWas) {
    struct Case {
        const char* what;
        FakeAnswer answer;
        int32_t code;
    };
    // Two ways to be refused: the request itself fails, or it succeeds with 200 and carries an
    // error for the entry. The second case reuses group "a", so it also relies on the first having
    // left it in place.
    Case cases[] = {
        {"batch failed", FakeAnswer::reply(500, "{}"), kErrorUnexpectedHTTPResponse},
        {"entry refused", FakeAnswer::reply(200, R"([{"error":"no","status":404},)" + unapplied() + "]"),
         kErrorUnexpectedHTTPResponse},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        session->script({c.answer});
        auto a = group("a");
        EXPECT_EQ(codeOf(await(lib().removeGroups({a}, false, false))), c.code);
        EXPECT_TRUE(inTree("a"));
        EXPECT_FALSE(a->isDeleted());
    }
}

TEST_F(LibraryGroupChangesTest, InsideABatchRemovedGroupsComeBackWholeWhenTheBatchIsDiscarded) {
    session->setResponder([&](const FakeSent&) { return FakeAnswer::reply(200, state.text()); });
    auto a = group("a");
    ASSERT_EQ(lib().beginChanges(), nullptr);
    ASSERT_TRUE(await(lib().removeGroups({a}, true, false)).isValid());
    // The removal shows in the tree before anything is confirmed, and e1 goes with its group.
    EXPECT_FALSE(inTree("a"));
    EXPECT_FALSE(onMain([&] { return library->children.contains("e1"); }));
    auto b = group("b");
    // The second removal leaves contents alone, so the discard has to undo both kinds.
    ASSERT_TRUE(await(lib().removeGroups({b}, false, false)).isValid());
    ASSERT_TRUE(await(lib().discardChanges()).isValid());
    settle();
    EXPECT_TRUE(inTree("a"));
    EXPECT_TRUE(inTree("b"));
    // The group object obtained before the removal must be alive again, since the caller may still
    // hold it.
    EXPECT_FALSE(a->isDeleted());
    onMain([&] {
        ASSERT_TRUE(library->children.contains("e1"));
        auto e1 = library->children.at("e1");
        EXPECT_FALSE(e1->_isDeleted());
        // The element regains its place in the group as well as its place in the library: "n" is
        // its key from the initial record.
        EXPECT_EQ(e1->groupOrders.order(library->_group("a")), "n");
    });
}

TEST_F(LibraryGroupChangesTest, RemovalsAreCheckedBeforeAnythingChanges) {
    auto other = makeLibrary({.id = "L2", .groups = {{.id = "x"}}});
    // An empty list comes back as an error in the future here, whereas addGroups throws.
    EXPECT_EQ(codeOf(await(lib().removeGroups({}, false, false))), kErrorInvalidArgument);
    // A null beside a valid group refuses the whole list; the last line of the test checks that
    // "a" wasn't removed on the way.
    EXPECT_EQ(codeOf(await(lib().removeGroups({group("a"), nullptr}, false, false))), kErrorInvalidArgument);
    EXPECT_EQ(codeOf(await(lib().removeGroups({other->group("x")}, false, false))), kErrorNotAChild);
    library->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().removeGroups({group("a")}, false, false))), kErrorReadOnly);
    settle();
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(group("a")->isDeleted());
}

// --- Ordering ---------------------------------------------------------------------------------------------

TEST_F(LibraryGroupChangesTest, GroupsArePlacedBeforeTheReferenceOrAfterTheLastOne) {
    struct Case {
        std::vector<std::string> groups;
        const char* reference;
        std::vector<std::string> expected;
    };
    // Each case starts from the order a, b, d. Moving "d" before "b" gives a, d, b; with no
    // reference, "a" and "b" go behind "d" and keep the order they were given in. In the last case
    // the reference is itself the group being moved, and the order must stay as it is.
    const Case cases[] = {
        {{"d"}, "b", {"a", "d", "b"}},
        {{"d"}, "a", {"d", "a", "b"}},
        {{"a", "b"}, nullptr, {"d", "a", "b"}},
        {{"b"}, "b", {"a", "b", "d"}},
    };
    for (const Case& c : cases) {
        // A new library for each case, because the expected orders assume that no earlier move
        // took place.
        auto fresh = makeLibrary(
            {.groups = {{.id = "a", .order = "b"}, {.id = "b", .order = "d"}, {.id = "d", .order = "f"}}});
        session->setResponder([](const FakeSent& sent) { return acceptedBatch(sent, unapplied()); });
        orvexLumoLib::Library& target = *fresh;
        LibraryInternal::Groups placed;
        for (const auto& id : c.groups) {
            placed.push_back(fresh->group(id.c_str()));
        }
        auto result = await(target.orderGroups(placed, c.reference ? fresh->group(c.reference) : nullptr));
        ASSERT_TRUE(result.isValid()) << result.error()->description();
        std::vector<std::string> order;
        for (const auto& group : fresh->groups(nullptr, true)) {
            order.push_back(group->id());
        }
        EXPECT_EQ(order, c.expected);
    }
    EXPECT_EQ(parsedBody(session->sent().back().data)[0]["body"]["order"].IsString(), true);
}

TEST_F(LibraryGroupChangesTest, OrderingFailsWithoutRoomOrAcrossClassifiersAndPassesTheServicesError) {
    // Groups "p" and "r" share key "m" on purpose and differ in creation time; "k" is the only
    // group of its classifier.
    auto same = makeLibrary({.groups = {{.id = "p", .order = "m", .created = 1},
                                        {.id = "r", .order = "m", .created = 2},
                                        {.id = "k", .classifier = "kind"},
                                        {.id = "nested", .order = "m", .parent = "p"}}});
    orvexLumoLib::Library& target = *same;
    EXPECT_EQ(codeOf(await(target.orderGroups({same->group("k")}, same->group("r")))),
              kErrorDifferentClassifiers);
    EXPECT_EQ(codeOf(await(target.orderGroups({}, nullptr))), kErrorInvalidArgument);
    session->script({FakeAnswer::reply(200, "[{}," + unapplied() + "]")});
    EXPECT_EQ(codeOf(await(target.orderGroups({same->group("k")}, nullptr))), 0)
        << "a group alone in its classifier goes after nothing";
    session->script({FakeAnswer::reply(503, "{}")});
    // Moving "p" behind "r" would need a new key, but the service fails, so "p" must still have
    // "m".
    EXPECT_EQ(codeOf(await(target.orderGroups({same->group("p")}, nullptr))), kErrorBackEndUnreachable);
    EXPECT_EQ(onMain([&] { return same->_group("p")->_order(); }), "m") << "the keys stay on failure";
    // Two requests have gone out by now; the refusals that follow must add none.
    const auto sentBefore = session->sentCount();
    EXPECT_EQ(codeOf(await(target.orderGroups({same->group("k")}, same->group("r")))),
              kErrorDifferentClassifiers);
    // The new key would have to lie between the "m" of "p" and the "m" of "r", and no string sorts
    // strictly between two equal ones.
    EXPECT_EQ(codeOf(await(target.orderGroups({same->group("nested")}, same->group("r")))),
              kErrorOrderKeysSame)
        << "the group before the reference has the reference's key";
    settle();
    EXPECT_EQ(session->sentCount(), sentBefore);
    same->readOnly = true;
    EXPECT_EQ(codeOf(await(target.orderGroups({same->group("p")}, nullptr))), kErrorReadOnly);
}

} // namespace
} // namespace librarytest
