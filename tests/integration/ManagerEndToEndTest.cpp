// The manager end to end: initialised with the real messaging facade and resolver, it launches the
// stand-in library process (or finds one running), connects to its service and sends its requests;
// when the process dies, what waits fails with the SDK's codes, and the manager has the process
// launched again and connects to it.

#include "ManagerOverStandIns.h"

namespace {

using namespace integration_test;
using ManagerEndToEnd = ManagerOverStandIns;

TEST_F(ManagerEndToEnd, LaunchesTheLibraryProcessConnectsAndFetchesTheLibraries) {
    registerLibraryProcess();
    initialize();
    EXPECT_EQ(backEndState(), State::kInitializedButNotConnected);
    EXPECT_FALSE(ipcc->isEndpointRunning("LIBS")) << "initialising connects to nothing";

    const LibrariesResult first = await(fetchLibraries());
    ASSERT_TRUE(first.isValid()) << codeOf(first);
    EXPECT_EQ(backEndState(), State::kConnected);
    EXPECT_EQ(manager->currentSharedData()->apiMaxVersion, 15);

    const LibraryResult added = await(addLibrary("End To End"));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    EXPECT_EQ(added.value().name(), "End To End");
    const LibrariesResult listed = await(fetchLibraries());
    EXPECT_TRUE(containsLibrary(listed, added.value().id()));
    const LibraryResult fetched = await(fetchLibrary(added.value().id()));
    ASSERT_TRUE(fetched.isValid()) << codeOf(fetched);
    EXPECT_EQ(fetched.value().name(), "End To End");
    // The service refuses an id it does not know, and the manager says so.
    EXPECT_EQ(codeOf(await(fetchLibrary("no-such-library"))), 23);
    EXPECT_EQ(libraryProcessesHeard().size(), 1u);
}

TEST_F(ManagerEndToEnd, AKilledProcessFailsWhatWaitsAndTheManagerConnectsToTheNextOne) {
    // Running before the manager asks: it is found, not launched.
    auto process = std::make_unique<lumo::test::LibraryProcess>(
        data.path(), std::vector<std::string>{"--fault-mode"}, true);
    process->waitUntilReady();
    registerLibraryProcess();
    initialize();
    const LibraryResult added = await(addLibrary("Survivor"));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    EXPECT_EQ(backEndState(), State::kConnected);

    // A request the service holds while the process dies.
    lumo::test::HttpClient http = process->client();
    ASSERT_EQ(http.send("POST", "/_test/faults",
                        R"({"method":"GET","path":"/libraries/held","action":"withhold","holdMs":60000})")
                  .status,
              200);
    auto held = fetchLibrary("held");
    std::this_thread::sleep_for(300ms);
    const auto killedAt = std::chrono::steady_clock::now();
    process->kill();
    const LibraryResult failed = await(std::move(held), 10s);
    EXPECT_EQ(codeOf(failed), 21);
    EXPECT_LT(std::chrono::steady_clock::now() - killedAt, 10s);
    EXPECT_EQ(backEndState(), State::kConnected);

    // The long polls broke with the connection: the manager has the library process launched again and
    // takes the new address and token; nothing the service kept is lost.
    LibraryResult again(predefinedError(kErrorNone));
    EXPECT_TRUE(standins_test::eventually([&] {
        again = await(fetchLibrary(added.value().id()), 10s);
        return again.isValid();
    }));
    ASSERT_TRUE(again.isValid()) << codeOf(again);
    EXPECT_EQ(again.value().name(), "Survivor");
    EXPECT_EQ(backEndState(), State::kConnected);
    EXPECT_EQ(libraryProcessesHeard().size(), 2u) << "the one killed, and the one the manager launched";
}

// A service that is still starting answers 503: the list is asked for again until it comes.
TEST_F(ManagerEndToEnd, TheListIsAskedForAgainWhileTheServiceStarts) {
    registerLibraryProcess({"--startup-delay-ms", "1500"});
    initialize();
    const LibrariesResult listed = await(fetchLibraries());
    EXPECT_TRUE(listed.isValid()) << codeOf(listed);
}

// Shutting down never waits for the list's next try: the caller hears 16 at once.
TEST_F(ManagerEndToEnd, ShutdownDoesNotWaitForARetryOfTheList) {
    registerLibraryProcess({"--startup-delay-ms", "20000"});
    initialize();
    auto waiting = fetchLibraries();
    EXPECT_TRUE(standins_test::eventually([&] { return backEndState() == State::kConnected; }));
    std::this_thread::sleep_for(300ms);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->shutdown(), nullptr);
    EXPECT_EQ(codeOf(await(std::move(waiting), 5s)), 16);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

} // namespace
