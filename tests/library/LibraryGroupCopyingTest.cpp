// Copying and moving groups: what is refused before any job starts, the order of the job's requests,
// what a failure half-way leaves behind, and a caller's open batch, which a failed copy leaves to the
// caller.

#include "LibraryFixture.h"

#include <orvexLumoLib/Group.h>

namespace librarytest {
namespace {

class LibraryGroupCopyingTest : public LibraryFixture {
protected:
    orvexLumoLib::Library& lib() { return *target; }

    std::shared_ptr<LibraryImpl> source =
        makeLibrary({.id = "S1",
                     .groups = {{.id = "a"}, {.id = "k", .classifier = "kind"}},
                     .elements = {{.id = "e1", .groups = {{"a", "n"}}}}});
    std::shared_ptr<LibraryImpl> target =
        makeLibrary({.id = "T1", .groups = {{.id = "t", .classifier = "kind"}}});

    // The service as the job meets it: copies of elements get ids "c1", "c2", …; a batch's new groups
    // "n0", "n1", … by position, each listed in the batch's closing record, unless `refuseGroups`.
    void serveCopies(bool refuseGroups = false) {
        session->setResponder([this, refuseGroups](const FakeSent& sent) {
            const bool intoTarget = sent.url.starts_with("/libraries/T1");
            if (sent.method == "POST" && sent.url == "/libraries/T1/elements") {
                std::vector<ElementJson> copies;
                const auto body = parsedBody(sent.data);
                for (const auto& id : body.MemberBegin()->value["elements"].GetArray()) {
                    copies.push_back(
                        {.id = "c" + std::to_string(copiesMade.size() + 1), .name = id.GetString()});
                    copiesMade.push_back(copies.back());
                }
                return FakeAnswer::reply(200, elementList(copies));
            }
            if (sent.method == "GET" && sent.url == "/libraries/T1/elements") {
                return FakeAnswer::reply(200, elementList(copiesMade));
            }
            LibraryJson closing{.id = intoTarget ? "T1" : "S1"};
            if (intoTarget) {
                closing.groups.push_back({.id = "t", .classifier = "kind"});
            }
            if (sent.method != "PATCH") {
                return FakeAnswer::reply(200, closing.text());
            }
            auto entries = parsedBody(sent.data);
            std::string answer = "[";
            for (rapidjson::SizeType i = 0; i + 1 < entries.Size(); ++i) {
                const auto& entry = entries[i];
                if (std::string(entry["method"].GetString()) != "POST") {
                    answer += "{},";
                } else if (refuseGroups) {
                    answer += R"({"error":"full","status":409},)";
                } else {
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

    bool inSource(const std::string& groupId) {
        return onMain([&] { return source->groupMap.contains(groupId); });
    }
};

TEST_F(LibraryGroupCopyingTest, GroupsAreCheckedBeforeAnyJobStarts) {
    auto other = makeLibrary({.id = "S2", .groups = {{.id = "x"}}});
    struct Case {
        const char* what;
        std::function<ValueOrError<LibraryInternal::Groups>()> call;
        int32_t code;
    };
    const Case cases[] = {
        {"empty list", [&] { return await(lib().copyGroups({}, nullptr, false)); }, kErrorInvalidArgument},
        {"empty entry",
         [&] {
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
             return await(static_cast<orvexLumoLib::Library&>(*source).copyGroups({source->group("a")},
                                                                                  nullptr, true));
         },
         kErrorInvalidArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codeOf(c.call()), c.code) << c.what;
    }
    EXPECT_EQ(codeOf(await(lib().copyGroup(nullptr, nullptr, false))), kErrorInvalidArgument);
    source->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().moveGroup(source->group("a"), nullptr, false))), kErrorReadOnly);
    target->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().copyGroup(source->group("a"), nullptr, false))), kErrorReadOnly);
    settle();
    EXPECT_TRUE(requests().empty());
}

TEST_F(LibraryGroupCopyingTest, ACopyRefusedInsideTheCallersBatchLeavesThatBatchOpen) {
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto copied = await(lib().copyGroup(source->group("a"), nullptr, true));
    EXPECT_EQ(codeOf(copied), kErrorLogicalError) << "copies of elements never join a batch";
    EXPECT_TRUE(target->_isBatchingChanges()) << "the caller's batch is the caller's to close";
    EXPECT_EQ(target->changeDepth, 1u);
}

TEST_F(LibraryGroupCopyingTest, AMoveTakesTheSourceGroupsOnlyOnceTheTargetsBatchWasTaken) {
    serveCopies();
    auto moved = await(lib().moveGroup(source->group("a"), nullptr, true));
    ASSERT_TRUE(moved.isValid()) << moved.error()->description();
    EXPECT_EQ(moved.value()->id(), "n0");
    // New groups hold nothing but what the job puts in them: the target's element list is not needed.
    EXPECT_EQ(requests(), (std::vector<std::string>{"POST /libraries/T1/elements", "PATCH /libraries/T1",
                                                    "PATCH /libraries/S1"}));
    const auto removal = parsedBody(session->sent()[2].data);
    EXPECT_EQ(std::string(removal[0]["path"].GetString()), "groups/a?include_contents=true&permanent=true");
    EXPECT_FALSE(inSource("a"));
    EXPECT_FALSE(onMain([&] { return source->children.contains("e1"); })) << "moved to the target";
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
        const auto before = requests().size();
        serveCopies(c.refuseGroups);
        EXPECT_EQ(codeOf(c.call()), c.code);
        settle();
        const auto all = requests();
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), c.sent)
            << "the source is not touched";
        EXPECT_TRUE(inSource("a"));
        EXPECT_FALSE(target->_isBatchingChanges());
        EXPECT_EQ(onMain([&] { return target->groupMap.size(); }), 1u) << "no new group stays";
    }
    EXPECT_TRUE(onMain([&] { return target->children.contains("c1"); })) << "copied elements stay";
}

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
        for (const bool move : {false, true}) {
            auto group = looped->group("c");
            auto made =
                await(move ? lib().moveGroup(group, nullptr, true) : lib().copyGroup(group, nullptr, true));
            EXPECT_EQ(codeOf(made), kErrorUnexpectedHTTPResponse);
        }
        settle();
        const auto all = requests();
        for (auto sent = all.begin() + static_cast<std::ptrdiff_t>(before); sent != all.end(); ++sent) {
            EXPECT_FALSE(sent->starts_with("POST") || sent->starts_with("PATCH")) << *sent;
        }
        EXPECT_FALSE(target->_isBatchingChanges());
    }
}

} // namespace
} // namespace librarytest
