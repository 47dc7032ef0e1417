// Change batches against the library process, with answers it is scripted to give: a batch opened
// while the last one is still out keeps its own groups, an accepted entry whose body cannot be read
// fails the batch, and a library list older than a group the library made does not take it out.

#include "FaultsOverStandIns.h"

#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/Library.h>

namespace {

using namespace integration_test;
using orvexLumoLib::Group;
using orvexLumoLib::Library;

class BatchFaults : public FaultsOverStandIns {
protected:
    void SetUp() override {
        registerFaultyLibraryProcess();
        initialize();
    }

    std::vector<std::string> groupNames(const Library& library) {
        lumo::test::HttpClient http = service();
        return namesListed(http, "/libraries/" + library.id(), "groups");
    }
};

TEST_F(BatchFaults, ABatchOpenedWhileTheLastOneIsOutKeepsItsOwnGroups) {
    const std::shared_ptr<Library> library = newLibrary("Overlapping");
    ASSERT_TRUE(library);
    const std::string path = "/libraries/" + library->id();
    addFault(R"({"method":"PATCH","path":")" + path + R"(","action":"delay","delayMs":600})");

    ASSERT_EQ(library->beginChanges(), nullptr);
    auto first = await(library->addGroup("First", nullptr, nullptr));
    ASSERT_TRUE(first.isValid()) << codeOf(first);
    auto firstEnd = library->endChanges();
    ASSERT_TRUE(faultMet("delay", "PATCH", path));

    ASSERT_EQ(library->beginChanges(), nullptr);
    auto second = await(library->addGroup("Second", nullptr, nullptr));
    ASSERT_TRUE(second.isValid()) << codeOf(second);
    EXPECT_NE(second.value(), first.value());
    EXPECT_EQ(first.value()->name(), "First");
    auto secondEnd = library->endChanges();

    EXPECT_TRUE(await(std::move(firstEnd)).isValid());
    EXPECT_TRUE(await(std::move(secondEnd)).isValid());
    EXPECT_EQ(groupNames(*library), (std::vector<std::string>{"First", "Second"}));
    ASSERT_FALSE(first.value()->id().empty());
    ASSERT_FALSE(second.value()->id().empty());
    EXPECT_NE(first.value()->id(), second.value()->id());
    auto held = library->group(second.value()->id().c_str());
    ASSERT_TRUE(held);
    EXPECT_EQ(held, second.value());
    EXPECT_EQ(held->name(), "Second");
}

// A host that ends a batch without waiting and edits the new nodes at once, while the batch is still
// out: outside any batch, and inside the next one. The edits reach the service.
TEST_F(BatchFaults, EditsOfNodesWhoseBatchIsStillOutReachTheService) {
    const std::shared_ptr<Library> library = newLibrary("Eager");
    ASSERT_TRUE(library);
    const std::string path = "/libraries/" + library->id();
    addFault(R"({"method":"PATCH","path":")" + path + R"(","action":"delay","delayMs":300})");

    ASSERT_EQ(library->beginChanges(), nullptr);
    auto one = await(library->addGroup("One", nullptr, nullptr));
    auto two = await(library->addGroup("Two", nullptr, nullptr));
    ASSERT_TRUE(one.isValid() && two.isValid());
    auto firstEnd = library->endChanges();
    ASSERT_TRUE(faultMet("delay", "PATCH", path));

    auto renamed = one.value()->setName("One renamed");
    ASSERT_EQ(library->beginChanges(), nullptr);
    auto renamedInBatch = two.value()->setName("Two renamed");
    auto secondEnd = library->endChanges();

    EXPECT_TRUE(await(std::move(firstEnd)).isValid());
    EXPECT_TRUE(await(std::move(renamed)).isValid());
    EXPECT_TRUE(await(std::move(renamedInBatch)).isValid());
    EXPECT_TRUE(await(std::move(secondEnd)).isValid());
    EXPECT_EQ(groupNames(*library), (std::vector<std::string>{"One renamed", "Two renamed"}));
}

// A group name that reads as a back-reference: inside a batch the service would name the group with
// another group's id, so the batch refuses it; outside a batch it reaches the service as written.
TEST_F(BatchFaults, ANameThatReadsAsABackReferenceIsRefusedInABatchAndKeptOutsideOne) {
    const std::shared_ptr<Library> library = newLibrary("Literal");
    ASSERT_TRUE(library);
    ASSERT_EQ(library->beginChanges(), nullptr);
    ASSERT_TRUE(await(library->addGroup("A", nullptr, nullptr)).isValid());
    auto literal = await(library->addGroup("$0.id", nullptr, nullptr));
    ASSERT_TRUE(literal.isValid()) << codeOf(literal);
    auto ended = await(library->endChanges());
    EXPECT_EQ(codeOf(ended), kErrorInvalidArgument);
    EXPECT_EQ(groupNames(*library), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(literal.value()->isDeleted());

    auto outside = await(library->addGroup("$0.id", nullptr, nullptr));
    ASSERT_TRUE(outside.isValid()) << codeOf(outside);
    EXPECT_EQ(outside.value()->name(), "$0.id");
    EXPECT_EQ(groupNames(*library), (std::vector<std::string>{"$0.id", "A"}));
}

TEST_F(BatchFaults, AnAcceptedEntryWhoseBodyCannotBeReadFailsTheBatch) {
    const std::shared_ptr<Library> library = newLibrary("Unreadable");
    ASSERT_TRUE(library);
    const std::string path = "/libraries/" + library->id();
    const std::string record = service().send("GET", path).body;
    addFault(R"({"method":"PATCH","path":")" + path + R"(","action":"status","status":200,"body":[{},)" +
             record + "]}");

    ASSERT_EQ(library->beginChanges(), nullptr);
    auto made = await(library->addGroup("Lost", nullptr, nullptr));
    ASSERT_TRUE(made.isValid()) << codeOf(made);
    auto ended = await(library->endChanges());
    EXPECT_FALSE(ended.isValid()) << "the group left the tree: the batch did not succeed";
    EXPECT_TRUE(made.value()->isDeleted());
    EXPECT_TRUE(library->groups(nullptr, false).empty());

    addFault(R"({"method":"PATCH","path":")" + path + R"(","action":"status","status":200,"body":[{},)" +
             record + "]}");
    auto added = await(library->addGroups({"One"}, nullptr, nullptr));
    EXPECT_FALSE(added.isValid()) << "no group that left the tree is handed out";
}

TEST_F(BatchFaults, AListOlderThanAGroupTheLibraryMadeDoesNotTakeItOut) {
    const std::shared_ptr<Library> library = newLibrary("Stale");
    ASSERT_TRUE(library);
    // The list as the service gave it before the group was made, answered after it was.
    const std::string stale = service().send("GET", "/libraries").body;
    auto made = await(library->addGroup("Made", nullptr, nullptr));
    ASSERT_TRUE(made.isValid()) << codeOf(made);
    addFault(R"({"method":"GET","path":"/libraries","action":"status","status":200,"body":)" + stale + "}");

    ASSERT_TRUE(await(manager->libraries({}, {})).isValid());
    EXPECT_FALSE(made.value()->isDeleted());
    EXPECT_EQ(library->groups(nullptr, false).size(), 1u);
}

} // namespace
