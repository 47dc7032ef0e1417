// Copying and moving groups: what is refused before any job starts, the order of the job's requests,
// what a failure half-way leaves behind, and a caller's open batch, which a failed copy leaves to the
// caller.

#include "LibraryFixture.h"

#include <map>
#include <mutex>
#include <orvexLumoLib/Group.h>
#include <set>

namespace librarytest {
namespace {

// Runs group copies and moves of an SDK library against scripted service answers and checks the
// error codes, the requests sent and the library tree afterwards. The fixture holds one source and
// one target library; serveCopies installs a responder that invents ids by position and remembers
// only the element copies it made. A test installs its responder first, starts jobs through lib(),
// awaits the answer and often lets the queues settle before reading requests or the tree. The
// GroupJobsTest cases instead put a stateful service behind real queues, run 32 jobs at once and
// compare what the service kept with what the tree holds.
class LibraryGroupCopyingTest : public LibraryFixture {
protected:
    // Dereferences target on each call, so a test that assigns a fresh library to target goes on
    // working against the new one.
    orvexLumoLib::Library& lib() { return *target; }

    // Group "a" names no classifier and "k" names "kind", which gives the tests a pair that may
    // not be copied together. Element e1 sits in "a", so copying "a" with its contents needs an
    // element request first.
    std::shared_ptr<LibraryImpl> source =
        makeLibrary({.id = "S1",
                     .groups = {{.id = "a"}, {.id = "k", .classifier = "kind"}},
                     .elements = {{.id = "e1", .groups = {{"a", "n"}}}}});
    // The target starts with exactly one group, so a groupMap size of 1 in later checks means that
    // no new group stayed.
    std::shared_ptr<LibraryImpl> target =
        makeLibrary({.id = "T1", .groups = {{.id = "t", .classifier = "kind"}}});

    // The service as the job meets it: copies of elements get ids "c1", "c2", …; a batch's new groups
    // "n0", "n1", … by position, each listed in the batch's closing record, unless `refuseGroups`.
    void serveCopies(bool refuseGroups = false) {
        session->setResponder([this, refuseGroups](const FakeSent& sent) {
            // Any URL outside T1 is answered with a record of id "S1" and no groups, also when a
            // test moves from a library of another id.
            const bool intoTarget = sent.url.starts_with("/libraries/T1");
            if (sent.method == "POST" && sent.url == "/libraries/T1/elements") {
                std::vector<ElementJson> copies;
                const auto body = parsedBody(sent.data);
                // Takes the first member of the body whatever its key is, so the same branch
                // serves copies and moves of elements.
                for (const auto& id : body.MemberBegin()->value["elements"].GetArray()) {
                    // The number runs on over the whole test: the first copy is "c1", and a later
                    // request continues from the count reached. The copy's name carries the id of
                    // its original.
                    copies.push_back(
                        {.id = "c" + std::to_string(copiesMade.size() + 1), .name = id.GetString()});
                    copiesMade.push_back(copies.back());
                }
                return FakeAnswer::reply(200, elementList(copies));
            }
            if (sent.method == "GET" && sent.url == "/libraries/T1/elements") {
                // The copies are listed without any group membership, since the responder does not
                // record the order requests of a batch.
                return FakeAnswer::reply(200, elementList(copiesMade));
            }
            LibraryJson closing{.id = intoTarget ? "T1" : "S1"};
            if (intoTarget) {
                // The closing record is built anew for each request: it names "t" and the groups
                // made in this batch, not those of an earlier one.
                closing.groups.push_back({.id = "t", .classifier = "kind"});
            }
            if (sent.method != "PATCH") {
                return FakeAnswer::reply(200, closing.text());
            }
            auto entries = parsedBody(sent.data);
            std::string answer = "[";
            // The last entry of a batch is its closing read, which gets the library record instead
            // of an entry answer. Writing i + 1 < Size() keeps an empty array harmless, where an
            // unsigned Size() - 1 would wrap around.
            for (rapidjson::SizeType i = 0; i + 1 < entries.Size(); ++i) {
                const auto& entry = entries[i];
                if (std::string(entry["method"].GetString()) != "POST") {
                    answer += "{},";
                } else if (refuseGroups) {
                    // A refusal is an error object in the entry's place while the whole reply
                    // still has status 200. The group is also left out of the closing record.
                    answer += R"({"error":"full","status":409},)";
                } else {
                    // The position counts all entries, not just the new groups: in a batch of
                    // POST, PUT, POST the groups get "n0" and "n2".
                    GroupJson made{.id = "n" + std::to_string(i),
                                   .name = entry["body"]["name"].GetString(),
                                   .order = entry["body"]["order"].GetString()};
                    closing.groups.push_back(made);
                    answer += made.text() + ",";
                }
            }
            return FakeAnswer::reply(200, answer + closing.text() + "]");
        });
    }
    // Made at the service's end by the responder only; read after the job has ended.
    std::vector<ElementJson> copiesMade;

    void copyOrMoveNestedGroups(bool move, const std::vector<std::string>& given,
                                const std::vector<std::string>& names);

    // Can be called repeatedly while a job still runs, as the polling in eventually does, because
    // the map is read through onMain.
    bool inSource(const std::string& groupId) {
        return onMain([&] { return source->groupMap.contains(groupId); });
    }
};

TEST_F(LibraryGroupCopyingTest, GroupsAreCheckedBeforeAnyJobStarts) {
    // A second source library, needed only for a group list that spans two libraries.
    auto other = makeLibrary({.id = "S2", .groups = {{.id = "x"}}});
    struct Case {
        const char* what;
        std::function<ValueOrError<LibraryInternal::Groups>()> call;
        int32_t code;
    };
    // The calls are stored as lambdas, so each job starts in the loop below, after the answer to
    // the one before.
    const Case cases[] = {
        {"empty list", [&] { return await(lib().copyGroups({}, nullptr, false)); }, kErrorInvalidArgument},
        {"empty entry",
         [&] {
             // The null stands behind a valid group, so looking at the first entry alone would not
             // catch it.
             return await(lib().copyGroups({source->group("a"), nullptr}, nullptr, false));
         },
         kErrorInvalidArgument},
        {"two classifiers",
         [&] {
             return await(lib().copyGroups({source->group("a"), source->group("k")}, nullptr, false));
         },
         kErrorInvalidArgument},
        {"two libraries",
         [&] {
             return await(lib().moveGroups({source->group("a"), other->group("x")}, nullptr, true));
         },
         kErrorNotAChild},
        {"into its own library",
         [&] {
             // lib() stands for the target, so the source is cast to the public interface to
             // become the target of its own group.
             return await(static_cast<orvexLumoLib::Library&>(*source).copyGroups({source->group("a")},
                                                                                  nullptr, true));
         },
         kErrorInvalidArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeOf(c.call()), c.code) << c.what;
    }
    EXPECT_EQ(codeOf(await(lib().copyGroup(nullptr, nullptr, false))), kErrorInvalidArgument);
    // Set after the table has run, and before the target's flag, so that the refused move below
    // can only come from the source: a move has to remove groups there.
    source->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().moveGroup(source->group("a"), nullptr, false))), kErrorReadOnly);
    target->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().copyGroup(source->group("a"), nullptr, false))), kErrorReadOnly);
    // Without settling first, a request sent after the answers would be missed by the check for
    // none.
    settle();
    EXPECT_TRUE(requests().empty());
}

TEST_F(LibraryGroupCopyingTest, ACopyRefusedInsideTheCallersBatchLeavesThatBatchOpen) {
    ASSERT_EQ(lib().beginChanges(), nullptr);
    // The contents flag is true here, and that is what makes the copy need element requests, which
    // cannot wait in the open batch.
    auto copied = await(lib().copyGroup(source->group("a"), nullptr, true));
    EXPECT_EQ(codeOf(copied), kErrorLogicalError) << "copies of elements never join a batch";
    EXPECT_TRUE(target->_isBatchingChanges()) << "the caller's batch is the caller's to close";
    // One beginChanges gives a depth of 1. A value of 0 would mean the job closed the caller's
    // batch, and 2 that it left a level of its own open.
    EXPECT_EQ(target->changeDepth, 1u);
}

// Follows one successful move through its three requests: the elements are copied, the target's
// batch makes the group and places the copy, and only then does the source lose the group.
TEST_F(LibraryGroupCopyingTest, AMoveTakesTheSourceGroupsOnlyOnceTheTargetsBatchWasTaken) {
    serveCopies();
    auto moved = await(lib().moveGroup(source->group("a"), nullptr, true));
    ASSERT_TRUE(moved.isValid()) << moved.error()->description();
    // The new group is the first entry of the target's batch, hence position 0 and the id "n0".
    EXPECT_EQ(moved.value()->id(), "n0");
    // New groups hold nothing but what the job puts in them: the target's element list is not needed.
    EXPECT_EQ(requests(), (std::vector<std::string>{"POST /libraries/T1/elements", "PATCH /libraries/T1",
                                                    "PATCH /libraries/S1"}));
    // Index 2 is the third request, the source's batch, and its first entry is the removal of "a"
    // with its contents.
    const auto removal = parsedBody(session->sent()[2].data);
    EXPECT_EQ(std::string(removal[0]["path"].GetString()), "groups/a?include_contents=true&permanent=true");
    // Read straight after the answer, without settling: the move answers only once the group has
    // left the source's tree too.
    EXPECT_FALSE(inSource("a"));
    EXPECT_FALSE(onMain([&] { return source->children.contains("e1"); })) << "moved to the target";
    // "c1" is the responder's id for the copy of e1; the original id does not appear in the
    // target.
    EXPECT_TRUE(onMain([&] { return target->children.contains("c1"); }));
}

TEST_F(LibraryGroupCopyingTest, AFailureHalfWayLeavesTheSourceAndTheCopiedElementsAndClosesTheJobsBatch) {
    struct Case {
        const char* what;
        bool refuseGroups;
        std::function<ValueOrError<std::shared_ptr<orvexLumoLib::Group>>()> call;
        int32_t code;
        std::vector<std::string> sent;
    };
    // The first case fails after the elements were copied, so it sends the POST and then a plain
    // read of the library instead of a batch. The second leaves out contents, so its only request
    // is the batch in which the service answers the new group with a 409 error. Neither list holds
    // a PATCH to S1.
    const Case cases[] = {
        {"a reference group of another classifier",
         false,
         [&] { return await(lib().copyGroup(source->group("a"), target->group("t"), true)); },
         kErrorDifferentClassifiers,
         {"POST /libraries/T1/elements", "GET /libraries/T1"}},
        {"the service refuses the new group",
         true,
         [&] { return await(lib().moveGroup(source->group("a"), nullptr, false)); },
         kErrorUnexpectedHTTPResponse,
         {"PATCH /libraries/T1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases share one session, so the count taken here cuts off the requests of the case
        // before.
        const auto before = requests().size();
        serveCopies(c.refuseGroups);
        EXPECT_EQ(codeOf(c.call()), c.code);
        settle();
        const auto all = requests();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), c.sent)
            << "the source is not touched";
        EXPECT_TRUE(inSource("a"));
        EXPECT_FALSE(target->_isBatchingChanges());
        // Only "t" remains, so the group the job had already put in the tree was taken back.
        EXPECT_EQ(onMain([&] { return target->groupMap.size(); }), 1u) << "no new group stays";
    }
    // "c1" comes from the first case and is looked for after both, so the second failure must not
    // remove it either.
    EXPECT_TRUE(onMain([&] { return target->children.contains("c1"); })) << "copied elements stay";
}

// Runs the same move twice, first with the batch discarded and then with it sent. The contents
// flag is false because copies of elements cannot join a batch, while a move of the bare group
// can.
TEST_F(LibraryGroupCopyingTest, AMoveInsideTheCallersBatchRemovesItsSourceOnlyOnceTheBatchWasTaken) {
    serveCopies();
    auto sentTo = [&](const std::string& line) {
        const auto all = requests();
        return std::count(all.begin(), all.end(), line);
    };
    ASSERT_EQ(lib().beginChanges(), nullptr);
    // The answer arrives while the batch is still open, so a valid result here does not yet mean
    // that the service has the group.
    ASSERT_TRUE(await(lib().moveGroup(source->group("a"), nullptr, false)).isValid());
    ASSERT_TRUE(await(lib().discardChanges()).isValid());
    settle();
    EXPECT_EQ(sentTo("PATCH /libraries/S1"), 0) << "a discarded batch takes nothing: the source stays";
    // The second round depends on this: "a" must still be in the source to be moved again.
    EXPECT_TRUE(inSource("a"));

    ASSERT_EQ(lib().beginChanges(), nullptr);
    ASSERT_TRUE(await(lib().moveGroup(source->group("a"), nullptr, false)).isValid());
    settle();
    EXPECT_EQ(sentTo("PATCH /libraries/S1"), 0) << "nothing goes before the batch is taken";
    ASSERT_TRUE(await(lib().endChanges()).isValid());
    // The answer to endChanges does not promise that the source's removal is finished, so the tree
    // is polled rather than read once.
    EXPECT_TRUE(eventually([&] { return !inSource("a"); }));
    EXPECT_EQ(requests().back(), "PATCH /libraries/S1");
}

TEST_F(LibraryGroupCopyingTest, AnElementInTwoCollectedGroupsKeepsBothMembershipsInTheCopy) {
    // Q lies under P, so copying P alone collects both groups and meets e5 twice, once in each.
    auto both = makeLibrary({.id = "S4",
                             .groups = {{.id = "p", .name = "P"}, {.id = "q", .name = "Q", .parent = "p"}},
                             .elements = {{.id = "e5", .groups = {{"p", "n"}, {"q", "n"}}}}});
    serveCopies();
    auto copied = await(lib().copyGroup(both->group("p"), nullptr, true));
    ASSERT_TRUE(copied.isValid()) << copied.error()->description();
    EXPECT_EQ(copiesMade.size(), 1u) << "copied once";
    // A copy removes nothing from a source, so the last request sent is the target's batch.
    const auto batch = parsedBody(session->sent().back().data);
    ASSERT_TRUE(batch.IsArray());
    std::string lastOrder;
    // Each match overwrites the one before, so only the last order request for the element counts;
    // an earlier one may name a single group. With no such request the string stays empty and the
    // check fails.
    for (const auto& entry : batch.GetArray()) {
        if (std::string(entry["method"].GetString()) == "PUT" &&
            std::string(entry["path"].GetString()).starts_with("elements/")) {
            lastOrder = entry["body"]["groups"]["$default"].GetArray().Size() == 2 ? "both" : "one";
        }
    }
    EXPECT_EQ(lastOrder, "both") << "the copy's last order request names both new groups";
    // The request alone would not show that the tree agrees, so the memberships of the copied
    // element are counted there as well.
    const auto held = onMain([&] {
        auto copy = target->children.at("c1");
        return copy->groupOrders.groups().size();
    });
    EXPECT_EQ(held, 2u);
}

TEST_F(LibraryGroupCopyingTest, AJobThatFailsInsideTheCallersBatchTakesBackWhatItPutThere) {
    serveCopies();
    // The copies' answer waits on the callback queue while the caller opens a batch and removes the
    // copy in it: the job then fills that batch, and fails to place the copy.
    testsupport::Signal gate;
    testsupport::Signal held;
    // Blocks the callback queue until the gate opens. Waiting for held makes sure the queue is
    // really occupied before the copy starts; otherwise the job could run on before the caller has
    // opened its batch.
    sharedData->callbackQueue.enqueue([&] {
        held.set();
        gate.wait();
    });
    ASSERT_TRUE(held.wait());
    auto copied = lib().copyGroup(source->group("a"), nullptr, true);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The copied element shows up in the tree before its answer passes the blocked queue, and that
    // is the moment to step in. The bound of five seconds keeps a job that never gets there from
    // hanging the test.
    while (!onMain([&] { return target->children.contains("c1"); }) &&
           std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(lib().beginChanges(), nullptr);
    // Holds a shared pointer of its own, so the element stays alive when the removal takes it out
    // of the tree.
    auto copy = onMain([&] { return std::shared_ptr<orvexLumoLib::Element>(target->children.at("c1")); });
    // Called before the gate opens, so the caller's DELETE is in the batch ahead of anything the
    // job adds.
    auto removal = lib().removeElement(copy, false);
    gate.set();
    // Only some failure is required here, whichever code it has; the test is about what stays in
    // the batch.
    EXPECT_NE(codeOf(await(copied)), 0);
    EXPECT_TRUE(await(removal).isValid());
    settle();
    EXPECT_EQ(onMain([&] { return target->groupMap.size(); }), 1u) << "the job's half-made group left";
    // The caller's batch must still be open and usable after the job's failure, and sending it
    // shows what it holds.
    ASSERT_TRUE(await(lib().endChanges()).isValid());
    const auto sent = session->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().method, "PATCH");
    const auto entries = parsedBody(sent.back().data);
    ASSERT_EQ(entries.Size(), 2u) << "the caller's removal and the closing read, nothing of the job: "
                                  << sent.back().data;
    EXPECT_EQ(std::string(entries[0]["method"].GetString()), "DELETE");
}

// With Q under P and R under Q: the groups given, of which some hold others, and what the job makes.
// The target's new groups are numbered by position, so each case runs against a fresh target.
void LibraryGroupCopyingTest::copyOrMoveNestedGroups(bool move, const std::vector<std::string>& given,
                                                     const std::vector<std::string>& names) {
    // The only element sits in R, the deepest group, so the job has to go down two levels from P
    // to find it.
    auto nested = makeLibrary({.id = "S5",
                               .groups = {{.id = "p", .name = "P"},
                                          {.id = "q", .name = "Q", .parent = "p"},
                                          {.id = "r", .name = "R", .parent = "q"}},
                               .elements = {{.id = "e6", .groups = {{"r", "n"}}}}});
    serveCopies();
    LibraryInternal::Groups groups;
    // Order and duplicates are passed on as given; sorting out which group holds another is left
    // to the job.
    for (const auto& id : given) {
        groups.push_back(nested->group(id.c_str()));
    }
    auto made =
        await(move ? lib().moveGroups(groups, nullptr, true) : lib().copyGroups(groups, nullptr, true));
    ASSERT_TRUE(made.isValid()) << made.error()->description();
    settle();
    // Counts new groups over all batches sent to the target, so a group made twice shows up even
    // when the two requests are in different batches.
    int posted = 0;
    std::vector<std::string> removed;
    for (const auto& each : session->sent()) {
        if (each.method != "PATCH") {
            continue;
        }
        const auto entries = parsedBody(each.data);
        for (const auto& entry : entries.GetArray()) {
            const std::string method = entry["method"].GetString();
            posted += each.url == "/libraries/T1" && method == "POST";
            if (each.url == "/libraries/S5" && method == "DELETE") {
                removed.push_back(entry["path"].GetString());
            }
        }
    }
    EXPECT_EQ(posted, 3) << "P, Q and R, each once";
    ASSERT_EQ(made.value().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(made.value()[i]->name(), names[i]) << "one answer per given group, in the order given";
    }
    if (move) {
        // The order of the removals is not part of what is checked, so they are sorted before the
        // comparison.
        std::sort(removed.begin(), removed.end());
        EXPECT_EQ(removed, (std::vector<std::string>{"groups/p?include_contents=true&permanent=true",
                                                     "groups/q?include_contents=true&permanent=true",
                                                     "groups/r?include_contents=true&permanent=true"}))
            << "each source group goes once";
    }
}

TEST_F(LibraryGroupCopyingTest, ACopyOfAGroupGivenWithItsParentMakesTheChildOnceInsideTheParentsCopy) {
    // Handled separately, P would bring three groups and Q two, five in all. The helper expects
    // three, because Q and R are made as part of P.
    copyOrMoveNestedGroups(false, {"p", "q"}, {"P", "Q"});
}

TEST_F(LibraryGroupCopyingTest, AMoveOfAGroupGivenBeforeItsGrandparentMakesAndRemovesEachGroupOnce) {
    // Separate handling would make 1 + 3 + 3 = 7 groups. Three are expected, yet there are three
    // answers, one per place in the list: R, then P twice. Q is removed as well, although it was
    // not given, since it lies under P.
    copyOrMoveNestedGroups(true, {"r", "p", "p"}, {"R", "P", "P"});
}

// Tries each cycle alone and in full, copied and moved, and expects the same refusal without a
// batch left open.
TEST_F(LibraryGroupCopyingTest, GroupsNestedInACycleAreRefusedAndNothingIsSent) {
    struct Case {
        const char* what;
        std::vector<GroupJson> groups;
    };
    const Case cases[] = {
        {"a group its own parent", {{.id = "c", .parent = "c"}}},
        {"two groups each under the other", {{.id = "c", .parent = "d"}, {.id = "d", .parent = "c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto looped =
            makeLibrary({.id = "S3", .groups = c.groups, .elements = {{.id = "e9", .groups = {{"c", "n"}}}}});
        const auto before = requests().size();
        // Given alone, and given with every other group of the cycle (each then holds another given).
        LibraryInternal::Groups every;
        for (const auto& group : c.groups) {
            every.push_back(looped->group(group.id.c_str()));
        }
        // For the group that is its own parent both lists hold just "c"; the second list differs
        // only for the pair, where it holds "c" and "d".
        for (const auto& given : {LibraryInternal::Groups{looped->group("c")}, every}) {
            for (const bool move : {false, true}) {
                SCOPED_TRACE(std::to_string(given.size()) + (move ? " moved" : " copied"));
                auto made = await(move ? lib().moveGroups(given, nullptr, true)
                                       : lib().copyGroups(given, nullptr, true));
                // The assertion must stop the test here, because the next check reads the error,
                // which a successful result would not have.
                ASSERT_EQ(codeOf(made), kErrorUnexpectedHTTPResponse);
                // The depth bound would stop a cycle too, with the same code: the message tells them
                // apart.
                EXPECT_NE(made.error()->description().find("cycle"), std::string::npos)
                    << made.error()->description();
            }
        }
        settle();
        const auto all = requests();
        for (auto sent = all.begin() + static_cast<std::ptrdiff_t>(before); sent != all.end(); ++sent) {
            // Reads are allowed, since the job may need them to find the cycle. A POST or PATCH
            // would mean that something was already changed.
            EXPECT_FALSE(sent->starts_with("POST") || sent->starts_with("PATCH")) << *sent;
        }
        EXPECT_FALSE(target->_isBatchingChanges());
    }
}

// A service that keeps what it is told, for libraries of which the test names the first state, and
// answers every request a few milliseconds late: batches with back-references, copies and moves of
// elements, removals of groups with their contents.
class KeepingService {
public:
    // std::move only casts, so library.id is still intact when it is used as the key; the record
    // is moved in the assignment after that. Of two records with the same id the later one stays.
    explicit KeepingService(std::vector<LibraryJson> libraries) {
        for (auto& library : libraries) {
            held[library.id] = std::move(library);
        }
    }

    FakeAnswer answer(const FakeSent& sent) {
        // Held for the whole request, so batches and copies of different jobs are applied one
        // after another. The private helpers rely on this lock and must not take it themselves,
        // since std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(mutex);
        const std::string prefix = "/libraries/";
        const std::string rest = sent.url.substr(prefix.size());
        // For "/libraries/T1/elements" the rest is "T1/elements" and the id "T1". Without a second
        // slash find gives npos and the whole rest is the id.
        const std::string id = rest.substr(0, rest.find('/'));
        LibraryJson& library = held.at(id);
        std::string reply = library.text();
        if (sent.method == "GET" && rest.ends_with("/elements")) {
            reply = elementList(library.elements);
        } else if (sent.method == "POST" && rest.ends_with("/elements")) {
            reply = copies(library, parsedBody(sent.data));
        } else if (sent.method == "PATCH") {
            reply = batch(library, parsedBody(sent.data));
        }
        // The change is made at once and only the reply is late, so requests of other jobs can be
        // applied before this job learns its result.
        return FakeAnswer::reply(200, reply).after(std::chrono::milliseconds(3));
    }

    // Returns a copy taken under the lock, so a test can look through it without holding the
    // mutex.
    LibraryJson library(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex);
        return held.at(id);
    }

private:
    std::string copies(LibraryJson& into, const rapidjson::Document& body) {
        const auto& from = body.MemberBegin();
        // The key "self" marks a move; under any other key the originals stay in their library.
        const bool move = std::string(from->name.GetString()) == "self";
        LibraryJson& source = held.at(from->value["id"].GetString());
        std::vector<ElementJson> made;
        for (const auto& each : from->value["elements"].GetArray()) {
            const std::string id = each.GetString();
            // The number comes from the counter that groups use too, so ids are unique within the
            // service but have gaps within one library. A new copy has no memberships until a
            // batch sets them.
            made.push_back({.id = into.id + "-c" + std::to_string(++count), .name = id});
            into.elements.push_back(made.back());
            if (move) {
                std::erase_if(source.elements, [&](const ElementJson& element) { return element.id == id; });
            }
        }
        return elementList(made);
    }

    std::string batch(LibraryJson& library, const rapidjson::Document& entries) {
        // Holds one id per entry handled so far, so "$0" means the node of the first entry. If
        // that entry made "T-g7", a later path "groups/$0" resolves to "T-g7". A reference to an
        // entry not yet handled makes at() throw.
        std::vector<std::string> ids;
        auto resolve = [&](std::string id) {
            if (id.starts_with("$")) {
                return ids.at(std::stoul(id.substr(1)));
            }
            return id;
        };
        std::string answer = "[";
        for (rapidjson::SizeType i = 0; i + 1 < entries.Size(); ++i) {
            const auto& entry = entries[i];
            const std::string method = entry["method"].GetString();
            const std::string path = entry["path"].GetString();
            // Cuts out what lies between the first slash and the query: "groups/a?x" has them at 6
            // and 8, giving one character from index 7, "a". Without a query the length is huge
            // and substr stops at the end. Without a slash npos + 1 wraps to 0 and the whole path
            // is taken.
            const std::string node =
                resolve(path.substr(path.find('/') + 1, path.find('?') - path.find('/') - 1));
            std::string made = "{}";
            if (method == "POST") {
                // The parent is not read here; a new group gets one only through a later PUT on
                // it.
                GroupJson group{.id = library.id + "-g" + std::to_string(++count),
                                .name = entry["body"]["name"].GetString(),
                                .order = entry["body"]["order"].GetString(),
                                .classifier = entry["body"]["classifier"].GetString()};
                library.groups.push_back(group);
                made = group.text();
            } else if (method == "PUT" && path.starts_with("groups/")) {
                for (auto& group : library.groups) {
                    if (group.id == node) {
                        group.order = entry["body"]["order"].GetString();
                        const auto& parent = entry["body"]["parent_id"];
                        // A parent_id that is not a string, such as null, puts the group at the
                        // top level.
                        group.parent = parent.IsString() ? resolve(parent.GetString()) : "";
                    }
                }
            } else if (method == "PUT") {
                for (auto& element : library.elements) {
                    if (element.id != node) {
                        continue;
                    }
                    // The request replaces all memberships, so one that names a single group drops
                    // the element from the others.
                    element.groups.clear();
                    for (const auto& kind : entry["body"]["groups"].GetObject()) {
                        for (const auto& member : kind.value.GetArray()) {
                            element.groups.push_back({resolve(member["id"].GetString()),
                                                      member["order"].GetString(), kind.name.GetString()});
                        }
                    }
                }
            } else if (method == "DELETE") {
                // Removes just the named group, not groups below it, and every element with a
                // membership in it, even if the element is in other groups too. The query of the
                // path plays no part.
                std::erase_if(library.groups, [&](const GroupJson& group) { return group.id == node; });
                std::erase_if(library.elements, [&](const ElementJson& element) {
                    return std::any_of(element.groups.begin(), element.groups.end(),
                                       [&](const auto& entryOf) { return entryOf.group == node; });
                });
            }
            // Runs for each entry, also those that make nothing, so that positions and references
            // stay in step. For a POST the new group is the last in the list.
            ids.push_back(made == "{}" ? node : library.groups.back().id);
            answer += made + ",";
        }
        // The record is written after all entries were applied, so the closing read shows the
        // finished batch.
        return answer + library.text() + "]";
    }

    // Guards both the libraries and the counter below.
    std::mutex mutex;
    std::map<std::string, LibraryJson> held;
    int count = 0;
};

// The keeping service behind the SDK's own queues, and libraries made from its records.
struct KeptLibraries {
    KeptLibraries(std::vector<LibraryJson> libraries, bool serialBackground)
        : service(std::make_shared<KeepingService>(std::move(libraries)))
        , session(FakeHTTPSession::make())
        , data(makeTestSharedData({}, false, serialBackground)) {
        // The responder owns a share of the service, so the service lives as long as the session
        // may still call it.
        session->setResponder([kept = service](const FakeSent& sent) { return kept->answer(sent); });
        data->setHttpSession(SharedData::ServiceSession(std::shared_ptr<OrvexMox::HTTPSession>(session)));
    }
    std::shared_ptr<LibraryImpl> make(const LibraryJson& json) const {
        return std::dynamic_pointer_cast<LibraryImpl>(
            factoryCreateLibraryFromBackEndInfo(data, json.record(), true));
    }

    // The groups and elements that stay in the source library, at the service and in the tree.
    void expectLeftInSource(const LibraryImpl& from, std::size_t count) const {
        const auto left = service->library(from.id());
        EXPECT_EQ(left.groups.size(), count) << "the moved groups left";
        EXPECT_EQ(left.elements.size(), count);
        EXPECT_EQ(executeFunctionNoParams<std::size_t>(data->mainQueue, [&] { return from.groupMap.size(); }),
                  count);
    }

    std::shared_ptr<KeepingService> service;
    std::shared_ptr<FakeHTTPSession> session;
    std::shared_ptr<SharedData> data;
};

// Group "gI" of `from`, with its contents, copied into `into(I)` for even I and moved for odd I, all at
// once; each job answers, without error.
template <class Into>
void copyEvenMoveOdd(LibraryImpl& from, int jobs, Into into) {
    // All jobs are started before the first is waited for; waiting inside the first loop would run
    // them one by one.
    std::vector<std::future<ValueOrError<std::shared_ptr<orvexLumoLib::Group>>>> answers;
    for (int i = 0; i < jobs; ++i) {
        orvexLumoLib::Library& target = into(i);
        auto group = from.group(("g" + std::to_string(i)).c_str());
        answers.push_back(i % 2 == 0 ? target.copyGroup(group, nullptr, true)
                                     : target.moveGroup(group, nullptr, true));
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // The bound turns a job that never answers into a failure instead of a hang. ASSERT leaves
        // only this helper, so the calling test goes on with its own checks.
        ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(5)), std::future_status::ready) << "job " << i;
        auto made = answers[i].get();
        EXPECT_TRUE(made.isValid()) << "job " << i << ": " << made.error()->description();
    }
}

// Gives each of the 32 jobs its own target while all share one source, from which the 16 odd jobs
// also remove groups at the same time.
TEST(GroupJobsTest, ManyJobsAtOnceAllAnswerAndTheTreeAgreesWithTheService) {
    constexpr int kJobs = 32;
    for (const bool serialBackground : {false, true}) {
        SCOPED_TRACE(serialBackground ? "serial background queue" : "background pool");
        LibraryJson source{.id = "S"};
        std::vector<LibraryJson> libraries;
        for (int i = 0; i < kJobs; ++i) {
            const std::string n = std::to_string(i);
            source.groups.push_back({.id = "g" + n, .name = "G" + n, .order = "m" + n});
            source.elements.push_back({.id = "e" + n, .groups = {{"g" + n, "n"}}});
            libraries.push_back({.id = "T" + n});
        }
        // Added after the targets, so libraries[i] is still the record of target i when the trees
        // are made below.
        libraries.push_back(source);
        KeptLibraries world(libraries, serialBackground);
        // The names bind by position to the struct's members, so they must follow the order in
        // which it declares them.
        auto& [service, session, data] = world;
        auto make = [&world](const LibraryJson& json) { return world.make(json); };
        auto from = make(source);
        std::vector<std::shared_ptr<LibraryImpl>> targets;
        for (int i = 0; i < kJobs; ++i) {
            targets.push_back(make(libraries[i]));
        }
        copyEvenMoveOdd(*from, kJobs, [&](int i) -> orvexLumoLib::Library& { return *targets[i]; });
        // The futures are ready before all queued work is done, so the queues are emptied before
        // tree and service are compared.
        settleQueues(*data);
        for (int i = 0; i < kJobs; ++i) {
            const auto kept = service->library("T" + std::to_string(i));
            ASSERT_EQ(kept.groups.size(), 1u) << i;
            ASSERT_EQ(kept.elements.size(), 1u) << i;
            ASSERT_EQ(kept.elements[0].groups.size(), 1u) << i;
            // Ids depend on the order in which the jobs reached the service, so the element's
            // membership is compared with the kept group's id and not with a fixed one.
            EXPECT_EQ(kept.elements[0].groups[0].group, kept.groups[0].id) << i;
            auto inTree = executeFunctionNoParams<std::pair<std::size_t, std::string>>(data->mainQueue, [&] {
                // A group missing from the tree gives an empty list, so the test reports a wrong
                // id rather than following a null pointer.
                auto group = targets[i]->_group(kept.groups[0].id);
                const auto& nodes = group ? group->_ensureOrderedNodesCache() : OrderedNodeList();
                return std::make_pair(targets[i]->groupMap.size(),
                                      nodes.size() == 1 ? nodes[0]->asElement()->sharedFromThis()->_storedId()
                                                        : "");
            });
            EXPECT_EQ(inTree.first, 1u) << i;
            EXPECT_EQ(inTree.second, kept.elements[0].id) << i;
        }
        // Of 32 groups the 16 even ones were copied and stay; the 16 odd ones were moved away.
        world.expectLeftInSource(*from, kJobs / 2);
        session->abandonPending();
    }
}

// Jobs of both kinds into one library at once: each opens its own batch while others' are in flight.
TEST(GroupJobsTest, ManyJobsIntoOneLibraryAllAnswerAndTheTreeAgreesWithTheService) {
    constexpr int kJobs = 32;
    for (const bool serialBackground : {false, true}) {
        SCOPED_TRACE(serialBackground ? "serial background queue" : "background pool");
        LibraryJson source{.id = "S"};
        for (int i = 0; i < kJobs; ++i) {
            const std::string n = std::to_string(i);
            source.groups.push_back({.id = "g" + n, .name = "G" + n, .order = "m" + n});
            source.elements.push_back({.id = "e" + n, .groups = {{"g" + n, "n"}}});
        }
        const LibraryJson into{.id = "T"};
        KeptLibraries world({source, into}, serialBackground);
        auto& [service, session, data] = world;
        auto make = [&world](const LibraryJson& json) { return world.make(json); };
        auto from = make(source);
        auto target = make(into);
        copyEvenMoveOdd(*from, kJobs, [&](int) -> orvexLumoLib::Library& { return *target; });
        settleQueues(*data);
        const auto kept = service->library("T");
        ASSERT_EQ(kept.groups.size(), static_cast<std::size_t>(kJobs));
        ASSERT_EQ(kept.elements.size(), static_cast<std::size_t>(kJobs));
        // With 32 elements in one group each, 32 different ids mean that no two elements ended up
        // in the same new group.
        std::set<std::string> groupsHeld;
        for (const auto& element : kept.elements) {
            ASSERT_EQ(element.groups.size(), 1u) << element.id;
            groupsHeld.insert(element.groups[0].group);
        }
        EXPECT_EQ(groupsHeld.size(), static_cast<std::size_t>(kJobs)) << "one element in each new group";
        const auto inTree =
            executeFunctionNoParams<std::pair<std::size_t, std::size_t>>(data->mainQueue, [&] {
                std::size_t filled = 0;
                for (const auto& group : kept.groups) {
                    auto held = target->_group(group.id);
                    // Counts a group only if it is in the tree and holds exactly one node, so a
                    // missing, empty or doubly filled group lowers the sum.
                    filled += held && held->_ensureOrderedNodesCache().size() == 1 ? 1 : 0;
                }
                return std::make_pair(target->groupMap.size(), filled);
            });
        EXPECT_EQ(inTree.first, static_cast<std::size_t>(kJobs));
        EXPECT_EQ(inTree.second, static_cast<std::size_t>(kJobs));
        world.expectLeftInSource(*from, kJobs / 2);
        session->abandonPending();
    }
}

// A group given twice is one group: copied or moved once, with or without its contents, and each place
// it was given answered with that one copy.
TEST_F(LibraryGroupCopyingTest, AGroupGivenTwiceIsCopiedOrMovedOnce) {
    for (const bool move : {false, true}) {
        for (const bool withContents : {false, true}) {
            SCOPED_TRACE(std::string(move ? "move" : "copy") + (withContents ? " with contents" : ""));
            // A new target for each of the four rounds brings the tree back to "t" alone, which
            // the final size of 2 relies on.
            target = makeLibrary({.id = "T1", .groups = {{.id = "t", .classifier = "kind"}}});
            auto twice = makeLibrary({.id = "S5", .groups = {{.id = "p", .name = "P"}}});
            serveCopies();
            // The session keeps the requests of earlier rounds, so counting starts from here.
            const auto before = session->sent().size();
            LibraryInternal::Groups groups{twice->group("p"), twice->group("p")};
            auto made = await(move ? lib().moveGroups(groups, nullptr, withContents)
                                   : lib().copyGroups(groups, nullptr, withContents));
            ASSERT_TRUE(made.isValid()) << made.error()->description();
            settle();
            int posted = 0;
            int removed = 0;
            const auto sent = session->sent();
            for (auto each = sent.begin() + before; each != sent.end(); ++each) {
                if (each->method != "PATCH") {
                    continue;
                }
                const auto entries = parsedBody(each->data);
                for (const auto& entry : entries.GetArray()) {
                    const std::string method = entry["method"].GetString();
                    posted += each->url == "/libraries/T1" && method == "POST";
                    removed += each->url == "/libraries/S5" && method == "DELETE";
                }
            }
            EXPECT_EQ(posted, 1) << "P once";
            EXPECT_EQ(removed, move ? 1 : 0);
            ASSERT_EQ(made.value().size(), 2u);
            // Compares the pointers, so two separate copies with equal names would not pass.
            EXPECT_EQ(made.value()[0], made.value()[1]) << "both places answered with the one copy";
            EXPECT_EQ(onMain([&] { return target->groupMap.size(); }), 2u) << "t and the copy";
        }
    }
}

} // namespace
} // namespace librarytest
