// Copying and moving groups with their contents against the library process, many jobs at once into one
// library: every job answers, and what the tree holds afterwards is what the service stores.

#include "FaultsOverStandIns.h"

#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/Library.h>

namespace {

using namespace integration_test;
using orvexLumoLib::Group;
using orvexLumoLib::Library;

// Runs each test twice: with the parameter true the SDK gets a serial background queue, with false
// `backgroundQueue` stays as the base fixture left it.
class GroupJobs : public FaultsOverStandIns, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The queue is chosen before `initialize()` is called below.
        if (GetParam()) {
            backgroundQueue = OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
        }
        registerFaultyLibraryProcess();
        initialize();
    }
};

TEST_P(GroupJobs, ManyCopiesAndMovesIntoOneLibraryAllAnswerAndTheTreeAgreesWithTheService) {
    constexpr int kJobs = 32;
    const auto from = newLibrary("From");
    const auto into = newLibrary("Into");
    ASSERT_TRUE(from && into);
    std::vector<const char*> names;
    std::vector<std::string> held;
    for (int i = 0; i < kJobs; ++i) {
        held.push_back("G" + std::to_string(i));
        addElementAtService(*from, "E" + std::to_string(i));
    }
    // A second loop, because `names` points into the strings of `held`: growing `held` may move
    // its strings and leave earlier pointers dangling. `held` must stay unchanged until
    // `addGroups` has answered.
    for (const auto& name : held) {
        names.push_back(name.c_str());
    }
    auto groups = await(from->addGroups(names, nullptr, nullptr));
    ASSERT_TRUE(groups.isValid()) << codeOf(groups);
    auto elements = await(from->elements(nullptr));
    ASSERT_TRUE(elements.isValid()) << codeOf(elements);
    ASSERT_EQ(elements.value().size(), static_cast<std::size_t>(kJobs));
    // One element to each group, so that a lost or doubled element shows later in the counts.
    // Which element lands in which group does not matter.
    for (int i = 0; i < kJobs; ++i) {
        ASSERT_TRUE(
            await(Group::moveElementsToGroup(groups.value()[i], {elements.value()[i]}, nullptr)).isValid());
    }

    // Every job is started before the first is awaited, so that they can overlap. Even indexes
    // copy and odd ones move: 16 of each.
    std::vector<std::future<ValueOrError<std::shared_ptr<Group>>>> jobs;
    for (int i = 0; i < kJobs; ++i) {
        jobs.push_back(i % 2 == 0 ? into->copyGroup(groups.value()[i], nullptr, true)
                                  : into->moveGroup(groups.value()[i], nullptr, true));
    }
    // EXPECT rather than ASSERT, so that one failed job does not hide the answers of the rest.
    for (int i = 0; i < kJobs; ++i) {
        auto made = await(std::move(jobs[i]));
        EXPECT_TRUE(made.isValid()) << "job " << i << ": " << codeOf(made) << " "
                                    << (made.isValid() ? "" : made.error()->description());
    }

    lumo::test::HttpClient http = service();
    std::vector<std::string> moved;
    std::vector<std::string> stayed;
    // Must run before `held` is sorted, while index i still names the group of job i. The copied
    // groups G0, G2 up to G30 stay in the source.
    for (int i = 0; i < kJobs; ++i) {
        (i % 2 == 0 ? stayed : moved).push_back(held[i]);
    }
    // Sorted as text, G10 before G2, for the comparison with the listed names.
    std::sort(held.begin(), held.end());
    std::sort(stayed.begin(), stayed.end());
    EXPECT_EQ(namesListed(http, "/libraries/" + into->id(), "groups"), held);
    // Polled, unlike the target's list: the source may still show a moved group for a while after
    // its job has answered.
    EXPECT_TRUE(standins_test::eventually(
        [&] { return namesListed(http, "/libraries/" + from->id(), "groups") == stayed; }));
    EXPECT_EQ(namesListed(http, "/libraries/" + into->id() + "/elements", "elements").size(),
              static_cast<std::size_t>(kJobs));
    // A copy leaves its element in the source and a move takes it along: 32 - 16 = 16 remain,
    // while the target has all 32.
    EXPECT_EQ(namesListed(http, "/libraries/" + from->id() + "/elements", "elements").size(),
              static_cast<std::size_t>(kJobs / 2));
    auto inTree = into->groups(nullptr, false);
    EXPECT_EQ(inTree.size(), static_cast<std::size_t>(kJobs));
    for (const auto& group : inTree) {
        // Exactly one child each: 0 would be content left behind, 2 content added twice or put
        // under the wrong group.
        auto children = await(group->orderedNodes());
        ASSERT_TRUE(children.isValid()) << group->name();
        EXPECT_EQ(children.value().size(), 1u) << group->name();
    }
    EXPECT_TRUE(standins_test::eventually(
        [&] { return from->groups(nullptr, false).size() == static_cast<std::size_t>(kJobs / 2); }));
}

INSTANTIATE_TEST_SUITE_P(BackgroundQueues, GroupJobs, ::testing::Values(true, false),
                         [](const auto& queue) { return queue.param ? "Serial" : "Pool"; });

} // namespace
