// One library process serves a data folder at a time: a second start on it is refused, and the lock
// goes with the process that held it, however it ended.
#include "ServiceFixture.h"

#include <TestSupport.h>
#include <atomic>
#include <thread>

namespace lumo::test {
namespace {

using namespace std::chrono_literals;

class DataFolderLockTest : public ServiceFixture {
protected:
    // A second process on the same data folder, run to its end, with files of its own beside the first's.
    std::vector<std::string> secondProcess(const std::string& lockWaitMs) const {
        return {"--data",     wire(data()),      "--no-messaging", "--lock-wait-ms",  lockWaitMs,
                "--log-file", wire(secondLog()), "--port-file",    wire(secondPort())};
    }
    std::filesystem::path secondLog() const { return temp.path() / "second.log"; }
    std::filesystem::path secondPort() const { return temp.path() / "second.port"; }
};

TEST_F(DataFolderLockTest, ASecondProcessOnAServedFolderRefusesToStartAndTheFirstStillServesAndStops) {
    start();
    makeLibrary("kept");
    std::atomic<int> secondStatus{-2};
    std::thread second([&] { secondStatus = runLibraryProcessCommand(secondProcess("0")); });
    // It ends, or it serves, which it must not: then both are stopped, each by a stop command of its own.
    standins_test::eventually([&] { return secondStatus != -2 || !readFile(secondPort()).empty(); }, 20s);
    if (secondStatus == -2) {
        ADD_FAILURE() << "a second process serves the folder: " << readFile(secondLog());
        runLibraryProcessCommand({"--stop", "--data", wire(data())});
        runLibraryProcessCommand({"--stop", "--data", wire(data())});
        second.join();
        return;
    }
    second.join();
    EXPECT_EQ(secondStatus, 1);
    EXPECT_NE(readFile(secondLog()).find("another library process serves the data folder " + wire(data())),
              std::string::npos)
        << readFile(secondLog());

    // The refused start touched nothing of the first's: it serves on, and its stop command still works.
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 1u);
    EXPECT_EQ(runLibraryProcessCommand({"--stop", "--data", wire(data())}), 0) << process->log();
    EXPECT_TRUE(process->waitForExit(5000ms)) << process->log();
}

TEST_F(DataFolderLockTest, AStartAfterTheHolderWasKilledServesTheFolder) {
    start();
    makeLibrary("kept");
    process->kill();
    start();
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 1u);
    EXPECT_EQ(process->logLinesContaining("waiting for another library process"), 0u) << process->log();
}

// A process that stops has told its clients so before it gives the folder up, and they may start the
// next one at once: that one waits for the folder rather than fail.
TEST_F(DataFolderLockTest, AStartWaitsForAHolderThatStops) {
    start();
    makeLibrary("kept");
    int secondStatus = -1;
    std::thread second([&] { secondStatus = runLibraryProcessCommand(secondProcess("60000")); });
    const bool waiting = standins_test::eventually(
        [&] {
            return readFile(secondLog()).find("waiting for another library process") != std::string::npos;
        },
        20s);
    EXPECT_TRUE(waiting) << readFile(secondLog());
    EXPECT_EQ(runLibraryProcessCommand({"--stop", "--data", wire(data())}), 0) << process->log();
    EXPECT_TRUE(process->waitForExit(5000ms)) << process->log();

    EXPECT_TRUE(standins_test::eventually([&] { return !readFile(secondPort()).empty(); }, 20s))
        << readFile(secondLog());
    const std::string port = readFile(secondPort());
    if (!port.empty()) {
        HttpClient client(static_cast<uint16_t>(std::stoi(port)), LibraryProcess::kToken);
        EXPECT_TRUE(
            standins_test::eventually([&] { return client.send("GET", "/libraries").status == 200; }, 20s));
        EXPECT_EQ(parseJson(client.send("GET", "/libraries").body)["libraries"].Size(), 1u);
    }
    EXPECT_EQ(runLibraryProcessCommand({"--stop", "--data", wire(data())}), 0) << readFile(secondLog());
    second.join();
    EXPECT_EQ(secondStatus, 0) << readFile(secondLog());
}

} // namespace
} // namespace lumo::test
