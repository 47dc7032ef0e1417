/*
 * Runs the host's library queries against the fake manager: the two lists, the name behind an id,
 * adding by name, and the default library. A test fills the fake, asks, then compares the answer
 * with `librariesAdded`, which tells a library that was found from one that was made. Gates hold
 * back the manager's answers so that a query runs into the short bound; they are opened again
 * before the test ends.
 */
#include "HostTestFixture.h"

#include <clocale>

namespace host_test {
namespace {

using namespace LumoLibManager;

class LibraryQueriesTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        // In the "C" locale only A to Z change case, so the orders expected below do not hang on
        // the machine's settings.
        std::setlocale(LC_CTYPE, "C"); // `tolower` follows the process's locale
    }
};

// `manager()` is used here rather than `readyManager()`, so `initialized` stays unset. The gate
// makes the time meaningful: a single query that asked for the list would wait out the 300 ms, and
// `took` would no longer be below the bound.
TEST_F(LibraryQueriesTest, BeforeTheSdkIsReadyEveryQueryAnswersEmptyAtOnce) {
    manager().addFakeLibrary("l1", "Photos");
    manager().librariesGate = std::make_shared<testsupport::Signal>(); // would time out if asked
    std::vector<std::string> ids;
    const auto took = timed([&] {
        GetLibraryList(ids);
        GetReadOnlyLibraryList(ids);
        EXPECT_EQ(GetLibraryNameFromLibraryID("l1"), "");
        EXPECT_EQ(AddNewLibrary("Photos"), "");
        EXPECT_EQ(GetDefaultLibraryID(), "");
    });
    EXPECT_TRUE(ids.empty());
    EXPECT_LT(took, kShortBound);
    EXPECT_EQ(manager().librariesAdded, 0);
    manager().librariesGate->set();
}

// Folded, the names run alpha, alpha2, beta, lib, library. The new ids are sorted among themselves
// and put behind what the caller's vector already holds, so "kept" stays first.
TEST_F(LibraryQueriesTest, TheListIsSortedByNameWithoutRegardToCaseAndAppended) {
    readyManager().addFakeLibrary("b", "beta");
    manager().addFakeLibrary("A", "Alpha");
    manager().addFakeLibrary("a2", "alpha2");
    manager().addFakeLibrary("lib", "library");
    manager().addFakeLibrary("Lib", "Lib");
    std::vector<std::string> ids{"kept"};
    GetLibraryList(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "A", "a2", "b", "Lib", "lib"}));
    GetLibraryList(ids);
    // One id kept by the caller and five from each call: 1 + 5 + 5 = 11.
    EXPECT_EQ(ids.size(), 11u) << "a second call appends the ids again";
}

// "AB" and "ab" are equal once folded, so the order between them is left open and the first two
// ids are compared as a set; only "b" has a fixed place.
TEST_F(LibraryQueriesTest, NamesThatFoldAlikeEndUpSideBySide) {
    readyManager().addFakeLibrary("1", "AB");
    manager().addFakeLibrary("2", "b");
    manager().addFakeLibrary("3", "ab");
    std::vector<std::string> ids;
    GetLibraryList(ids);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[2], "2");
    EXPECT_EQ((std::set<std::string>{ids[0], ids[1]}), (std::set<std::string>{"1", "3"}));
}

// Sorted by name, "a" would come before "z"; the expected order is that of the additions, without
// the writable "m".
TEST_F(LibraryQueriesTest, ReadOnlyLibrariesKeepTheManagersOrder) {
    readyManager().addFakeLibrary("z", "Zeta", true);
    manager().addFakeLibrary("m", "Mine", false);
    manager().addFakeLibrary("a", "Alpha", true);
    std::vector<std::string> ids;
    GetReadOnlyLibraryList(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "a"}));
}

// Each of the two calls waits out its own bound, so together they take about 600 ms. The lower
// limit of 580 ms allows for coarse timers, the upper one of 1600 ms for a slow machine.
TEST_F(LibraryQueriesTest, AListThatDoesNotComeInTimeAddsNothing) {
    readyManager().addFakeLibrary("l1", "Photos");
    manager().librariesGate = std::make_shared<testsupport::Signal>();
    std::vector<std::string> ids;
    const auto took = timed([&] {
        GetLibraryList(ids);
        GetReadOnlyLibraryList(ids);
    });
    manager().librariesGate->set();
    EXPECT_TRUE(ids.empty());
    EXPECT_GE(took, 2 * kShortBound - 20ms);
    EXPECT_LT(took, 2 * kShortBound + 1s);
}

TEST_F(LibraryQueriesTest, TheNameOfALibrary) {
    readyManager().addFakeLibrary("l1", "Photos");
    EXPECT_EQ(GetLibraryNameFromLibraryID("l1"), "Photos");
    EXPECT_EQ(GetLibraryNameFromLibraryID("nope"), "");
    EXPECT_EQ(GetLibraryNameFromLibraryID(""), "");
}

// Looking up comes before adding, so the count stays at 0 for "Photos" and reaches 1 for "photos",
// however often that is asked for.
TEST_F(LibraryQueriesTest, AddingANameThatExistsGivesTheExistingLibrary) {
    readyManager().addFakeLibrary("p", "Photos");
    EXPECT_EQ(AddNewLibrary("Photos"), "p");
    EXPECT_EQ(manager().librariesAdded, 0);
    // The names compare byte for byte.
    const std::string other = AddNewLibrary("photos");
    EXPECT_EQ(other, "new-1");
    EXPECT_EQ(GetLibraryNameFromLibraryID(other), "photos");
    EXPECT_EQ(AddNewLibrary("photos"), "new-1");
    EXPECT_EQ(manager().librariesAdded, 1);
}

// White space at both ends is cut before the look-up as well as before storing. If only the stored
// name were cut, "\n Name  " would match nothing and a second "Name" would be made.
TEST_F(LibraryQueriesTest, ANameIsComparedAsItWillBeStored) {
    readyManager();
    const std::string id = AddNewLibrary("  Name \t");
    EXPECT_EQ(GetLibraryNameFromLibraryID(id), "Name");
    EXPECT_EQ(AddNewLibrary("Name"), id);
    EXPECT_EQ(AddNewLibrary("\n Name  "), id);
    EXPECT_EQ(manager().librariesAdded, 1);
}

// The first call gives up, yet its addition goes on as "new-1". Since that library is removed, the
// next call has to make "new-2" rather than hand out the id of the late answer.
TEST_F(LibraryQueriesTest, ALateAdditionWhoseLibraryHasGoneIsNotTheAnswer) {
    readyManager().addLibraryGate = std::make_shared<testsupport::Signal>();
    EXPECT_EQ(AddNewLibrary("Late"), "") << "not answered within the bound";
    // Removed elsewhere before its answer comes.
    manager().removeFakeLibrary("new-1");
    manager().addLibraryGate->set();
    EXPECT_EQ(AddNewLibrary("Late"), "new-2");
    EXPECT_EQ(manager().librariesAdded, 2);

    // A late addition whose library stays is found, not made again.
    manager().addLibraryGate = std::make_shared<testsupport::Signal>();
    // This addition is the third. Its library is still there when the name is asked for again, so
    // the look-up finds "new-3" and the count does not reach 4.
    EXPECT_EQ(AddNewLibrary("Later"), "");
    manager().addLibraryGate->set();
    EXPECT_EQ(AddNewLibrary("Later"), "new-3");
    EXPECT_EQ(manager().librariesAdded, 3);
}

TEST_F(LibraryQueriesTest, NothingIsMadeWhileTheListIsUnknown) {
    readyManager().addFakeLibrary("p", "Photos");
    manager().librariesFailure =
        std::make_shared<orvexLumoLib::ValueOrError<orvexLumoLib::Manager::Libraries>>(sdkError(21));
    EXPECT_EQ(AddNewLibrary("Photos"), "");
    // Cleared so that the second half can fail only through the gate: first the list ends in an
    // error, then it does not come in time.
    manager().librariesFailure = nullptr;
    manager().librariesGate = std::make_shared<testsupport::Signal>();
    EXPECT_EQ(AddNewLibrary("Photos"), "");
    manager().librariesGate->set();
    EXPECT_EQ(manager().librariesAdded, 0)
        << "a list that could not be had must not lead to a second library";
}

// The manager's own answer wins whatever the library's name is. Once that answer is null,
// "Anything" no longer matches and the look-up by name picks "y".
TEST_F(LibraryQueriesTest, TheDefaultLibraryIsTheManagersOrTheOneOfTheManagersDefaultName) {
    readyManager().defaultLibraryAnswer = manager().addFakeLibrary("d", "Anything");
    EXPECT_EQ(GetDefaultLibraryID(), "d");

    // Without the manager's, the library named as the manager names its default library is found ...
    manager().defaultLibraryAnswer = nullptr;
    manager().addFakeLibrary("y", "Your Library");
    EXPECT_EQ(GetDefaultLibraryID(), "y");
    EXPECT_EQ(manager().librariesAdded, 0);
}

TEST_F(LibraryQueriesTest, WithoutADefaultLibraryOneIsMadeUnderTheManagersName) {
    readyManager().addFakeLibrary("m", "My Library");
    const std::string id = GetDefaultLibraryID();
    EXPECT_EQ(id, "new-1");
    EXPECT_EQ(GetLibraryNameFromLibraryID(id), "Your Library");
    EXPECT_EQ(GetDefaultLibraryID(), id) << "found, not made again";
}

// No answer within the bound is not the same as the answer that there is none; only the latter
// lets a library be made.
TEST_F(LibraryQueriesTest, WhileTheManagerIsStillLookingNoSecondDefaultLibraryIsMade) {
    readyManager().defaultLibraryGate = std::make_shared<testsupport::Signal>();
    EXPECT_EQ(GetDefaultLibraryID(), "");
    manager().defaultLibraryGate->set();
    EXPECT_EQ(manager().librariesAdded, 0);
}

// The list is sorted by name, so one unreadable name empties the whole list instead of dropping
// that library. Both queries log their failure, with the SDK's code as the first property.
TEST_F(LibraryQueriesTest, AReaderThatThrowsEndsTheQueryEmpty) {
    readyManager().addFakeLibrary("l1", "Photos")->nameError = sdkError(16);
    std::vector<std::string> ids;
    GetLibraryList(ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(GetLibraryNameFromLibraryID("l1"), "");
    const auto failures = sinks.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(std::get<int64_t>(failures[0].properties[0].second), 16);
}

} // namespace
} // namespace host_test
