// The service's notifications end to end: what another client of the library service does to the
// libraries reaches the SDK's change listener, in both version modes, and so do the service's syncs.

#include "../support/RecordingChangeListener.h"
#include "ManagerOverStandIns.h"

namespace {

using namespace integration_test;

// Gives an empty string when the body does not parse, is no object or has no string "id", so the
// caller's `ASSERT_FALSE(id.empty())` covers all these cases. The type checks must come before
// `GetString()`, which rapidjson allows only on a string value.
std::string idOf(const lumo::test::HttpAnswer& answer) {
    rapidjson::Document record;
    record.Parse(answer.body.c_str());
    return record.IsObject() && record.HasMember("id") && record["id"].IsString() ? record["id"].GetString()
                                                                                  : "";
}

class ManagerNotificationsInBothModes : public ManagerOverStandIns,
                                        public ::testing::WithParamInterface<int64_t> {
protected:
    // The process must be ready before `initialize()`, so that the manager finds this one, with
    // its fault mode and chosen version, instead of launching another. The library list is then
    // fetched to force the connection; only after it can `apiVersion` be compared with the
    // parameter.
    void SetUp() override {
        process = std::make_unique<lumo::test::LibraryProcess>(
            data.path(),
            std::vector<std::string>{"--poll-timeout-ms", "1000", "--api-version", std::to_string(GetParam()),
                                     "--fault-mode"},
            true);
        process->waitUntilReady();
        registerLibraryProcess();
        initialize();
        ASSERT_EQ(manager->registerChangeListener(listener), nullptr);
        ASSERT_TRUE(await(manager->libraries({}, {})).isValid());
        ASSERT_EQ(manager->currentSharedData()->apiVersion, GetParam());
    }

    std::string nameOf(const std::string& id) {
        const auto found = await(manager->library(id.c_str(), {}));
        return found.isValid() && found.value() ? found.value()->name() : "<none>";
    }

    // As a member of the derived class it is destroyed before the base's `data` folder, on which
    // the process runs, and after `TearDown()` has shut the manager down.
    std::unique_ptr<lumo::test::LibraryProcess> process;
    std::shared_ptr<testsupport::RecordingChangeListener> listener =
        std::make_shared<testsupport::RecordingChangeListener>();
};

// Each answer of the poll comes at once after a change, and the next poll follows a second later.
constexpr auto kPollBound = 10s;

TEST_P(ManagerNotificationsInBothModes, ALibraryAddedChangedAndRemovedElsewhereIsReported) {
    lumo::test::HttpClient elsewhere = process->client();
    const std::string id = idOf(elsewhere.send("POST", "/libraries", R"({"name":"Remote"})"));
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(standins_test::eventually([&] { return listener->count("added " + id) == 1; }, kPollBound));
    EXPECT_EQ(nameOf(id), "Remote");

    ASSERT_EQ(elsewhere.send("PUT", "/libraries/" + id, R"({"name":"Renamed"})").status, 200);
    // The 200 above tells only that the service took the new name. The lookup is repeated because
    // the manager may learn of it later.
    EXPECT_TRUE(standins_test::eventually([&] { return nameOf(id) == "Renamed"; }, kPollBound));
    // Unlike the added and removed reports, which must come exactly once, a change may be reported
    // more than once.
    EXPECT_TRUE(standins_test::eventually([&] { return listener->count("updated " + id) >= 1; }, kPollBound));

    ASSERT_EQ(elsewhere.send("DELETE", "/libraries/" + id).status, 200);
    EXPECT_TRUE(standins_test::eventually([&] { return listener->count("removed " + id) == 1; }, kPollBound));
    EXPECT_EQ(nameOf(id), "<none>");
    EXPECT_EQ(listener->count("added " + id), 1u);
}

TEST_P(ManagerNotificationsInBothModes, AServiceSyncIsInitiatedAndCompleted) {
    // The stand-in has nothing to sync with; it is told to report one sync under way.
    lumo::test::HttpClient control = process->client();
    ASSERT_EQ(
        control
            .send("POST", "/_test/faults",
                  R"({"method":"POST","path":"/notifications/libraries/sync","action":"status","status":200,)"
                  R"("body":{"state":"syncing","timestamp":1}})")
            .status,
        200);
    EXPECT_TRUE(standins_test::eventually([&] { return listener->count("syncInitiated") == 1; }, kPollBound));
    EXPECT_TRUE(standins_test::eventually([&] { return listener->count("syncFinished") == 1; }, kPollBound));
    // Copied only after "syncFinished" was seen, so the whole sequence is in it.
    const std::vector<std::string> calls = listener->calls();
    const auto started = std::find(calls.begin(), calls.end(), "syncStarted");
    ASSERT_NE(started, calls.end());
    // Compares from the first "syncStarted" to the end of the list: calls before it are ignored,
    // but a stray call in between or after, such as a second "syncStarted", fails the test.
    EXPECT_EQ(
        std::vector<std::string>(started, calls.end()),
        (std::vector<std::string>{"syncStarted", "syncInitiated", "syncCompleted - 0 0", "syncFinished"}));
    EXPECT_FALSE(manager->isSyncInProgress());
    EXPECT_EQ(manager->lastSyncError(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(DateAndEtag, ManagerNotificationsInBothModes,
                         ::testing::Values(int64_t{3}, int64_t{15}),
                         [](const ::testing::TestParamInfo<int64_t>& mode) {
                             // Parameter 3 gives the suffix "Date" and 15 gives "Etag". GoogleTest
                             // needs unique names within a suite, so another value would need a
                             // name of its own here.
                             return mode.param >= 15 ? std::string("Etag") : std::string("Date");
                         });

} // namespace
