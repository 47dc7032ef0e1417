// At start-up the SDK reads the library list and the first library poll; whichever answers first, no
// library that has not changed since is read again afterwards.

#include "ManagerOverStandIns.h"
#include "SeededStore.h"

#include <fstream>
#include <regex>

namespace {

using namespace integration_test;

// One start-up order to test: the version the service is started with, and the one request whose
// answer is held back.
struct StartUp {
    int64_t apiVersion;
    // The request held back for a while, so that the other answers first.
    const char* delayedMethod;
    const char* delayedPath;
};

// Builds the test name from both fields: 15 and above gives "Etag", less gives "Date". The order
// is named after the request that is not delayed, so {3, "POST", "/notifications/libraries"}
// becomes "DateListFirst". Names must differ within the suite, and the four cases below give four.
std::string nameOf(const StartUp& startUp) {
    return std::string(startUp.apiVersion >= 15 ? "Etag" : "Date") +
           (std::string(startUp.delayedPath) == "/libraries" ? "PollFirst" : "ListFirst");
}

class StartUpReread : public ManagerOverStandIns, public ::testing::WithParamInterface<StartUp> {
protected:
    static constexpr size_t kLibraries = 30;
    // A member rather than a local of the test, so the folder outlives the library process that
    // writes its log there.
    lumo::test::TempFolder logFolder;
};

TEST_P(StartUpReread, NoLibraryIsReadAgainThatHasNotChanged) {
    const lumo::test::SeededStore store =
        lumo::test::seedDataFolder(data.path(), lumo::test::StoreShape{kLibraries, kLibraries * 3, {}, 0});
    const std::filesystem::path log = logFolder.path() / "requests.jsonl";
    lumo::test::LibraryProcess process(data.path(),
                                       {"--poll-timeout-ms", "1000", "--api-version",
                                        std::to_string(GetParam().apiVersion), "--fault-mode",
                                        "--request-log", log.string()},
                                       true);
    process.waitUntilReady();
    lumo::test::HttpClient control = process.client();
    // Set before the SDK knows of the process, so the first such request at start-up meets the
    // delay. With a count of 1 the later polls are answered at their usual pace.
    ASSERT_EQ(control
                  .send("POST", "/_test/faults",
                        std::string(R"({"method":")") + GetParam().delayedMethod + R"(","path":")" +
                            GetParam().delayedPath + R"(","action":"delay","delayMs":1500,"count":1})")
                  .status,
              200);
    registerLibraryProcess();
    initialize();
    const auto listed = await(manager->libraries({}, {}));
    ASSERT_TRUE(listed.isValid());
    ASSERT_EQ(listed.value().size(), kLibraries);

    const auto lines = [&] {
        // The file is opened and read from its start on each call, so lines written since the last
        // call are seen.
        std::ifstream in(log);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    };
    // Counts log lines that match, not matches within a line.
    const auto matching = [&](const std::regex& pattern) {
        size_t n = 0;
        for (const std::string& line : lines())
            n += std::regex_search(line, pattern) ? 1 : 0;
        return n;
    };
    // Two polls answered and a third asked: both the list and the first reply have been merged.
    const std::regex poll(R"re("method":"POST","path":"/notifications/libraries")re");
    // Without this wait, the count of zero below could hold just because the SDK had not yet come
    // to read anything again.
    ASSERT_TRUE(standins_test::eventually([&] { return matching(poll) >= 3; }, 20s));
    // Matches "/libraries/abc" and "/libraries/abc?x=1", but neither the list "/libraries" nor
    // anything deeper such as "/libraries/abc/elements".
    const std::regex libraryRead(R"re("method":"GET","path":"/libraries/[^/"?]+[?"])re");
    EXPECT_EQ(matching(libraryRead), 0u) << "libraries read again although none changed";

    // A library changed elsewhere is still read again.
    ASSERT_EQ(control.send("PUT", "/libraries/" + store.libraryIds[0], R"({"name":"Renamed"})").status, 200);
    // The rename went past the SDK, through the control client, so the SDK has to learn of it from
    // the service and the old name may be seen for a while.
    EXPECT_TRUE(standins_test::eventually(
        [&] {
            const auto found = await(manager->library(store.libraryIds[0].c_str(), {}));
            return found.isValid() && found.value() && found.value()->name() == "Renamed";
        },
        20s));
    // One read for one changed library. This also shows that the pattern does match real reads, so
    // the zero above means something.
    EXPECT_EQ(matching(libraryRead), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    BothModesAndOrders, StartUpReread,
    ::testing::Values(StartUp{3, "GET", "/libraries"}, StartUp{3, "POST", "/notifications/libraries"},
                      StartUp{15, "GET", "/libraries"}, StartUp{15, "POST", "/notifications/libraries"}),
    [](const ::testing::TestParamInfo<StartUp>& startUp) { return nameOf(startUp.param); });

} // namespace
