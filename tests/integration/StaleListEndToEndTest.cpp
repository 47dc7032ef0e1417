// A library list asked for before a removal was answered, and answered after it, against the library
// process: the removed group and element stay removed, and no listener hears them added again.

#include "../support/RecordingChangeListener.h"
#include "FaultsOverStandIns.h"

#include <atomic>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/Library.h>

namespace {

using namespace integration_test;

// Counts the groups and elements the tree tells of as added.
class AdditionsHeard : public testsupport::RecordingChangeListener {
public:
    void elementAdded(const std::shared_ptr<orvexLumoLib::Element>&) override { ++elements; }
    void groupAdded(const std::shared_ptr<const orvexLumoLib::Group>&) override { ++groups; }

    std::atomic<int> elements{0};
    std::atomic<int> groups{0};
};

class StaleList : public FaultsOverStandIns {
protected:
    void SetUp() override {
        registerFaultyLibraryProcess();
        initialize();
    }
};

TEST_F(StaleList, AListAskedForBeforeARemovalWasAnsweredBringsNothingBack) {
    const std::shared_ptr<orvexLumoLib::Library> library = newLibrary("Stale");
    ASSERT_TRUE(library);
    auto group = await(library->addGroup("Gone", nullptr, nullptr));
    ASSERT_TRUE(group.isValid()) << codeOf(group);
    const std::string elementId = stringMember(addElementAtService(*library, "Gone"), "id");
    auto element = await(library->element(elementId.c_str()));
    ASSERT_TRUE(element.isValid() && element.value()) << codeOf(element);
    auto listener = std::make_shared<AdditionsHeard>();
    ASSERT_EQ(manager->registerChangeListener(listener), nullptr);

    // The list as the service gives it now, answered only after the removals below.
    const std::string stale = service().send("GET", "/libraries").body;
    addFault(R"({"method":"GET","path":"/libraries","action":"status","status":200,"delayMs":1500,"body":)" +
             stale + "}");
    auto listing = manager->libraries({}, {});
    ASSERT_TRUE(faultMet("status", "GET", "/libraries"));
    ASSERT_TRUE(await(library->removeGroups({group.value()}, false, false)).isValid());
    ASSERT_TRUE(await(library->removeElement(element.value(), false)).isValid());
    ASSERT_TRUE(await(std::move(listing)).isValid());

    EXPECT_TRUE(library->groups(nullptr, false).empty());
    EXPECT_EQ(library->group(group.value()->id().c_str()), nullptr);
    auto after = await(library->element(elementId.c_str()));
    ASSERT_TRUE(after.isValid());
    EXPECT_EQ(after.value(), nullptr);
    EXPECT_EQ(listener->groups, 0);
    EXPECT_EQ(listener->elements, 0);
    manager->unregisterChangeListener(listener);
}

} // namespace
