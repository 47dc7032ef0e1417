// Copying and moving groups: what is refused before any job starts, and a caller's open batch, which a
// failed copy leaves to the caller.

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
    std::shared_ptr<LibraryImpl> target = makeLibrary({.id = "T1"});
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

} // namespace
} // namespace librarytest
