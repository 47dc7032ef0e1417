#include "ServiceFixture.h"

#include <TestSupport.h>
#include <sstream>

namespace lumo::test {
namespace {

using std::chrono::milliseconds;

class StoppingTest : public ServiceFixture {};

TEST_F(StoppingTest, StopsOnTheStopCommandWhichAnswersOnceItHasStopped) {
    start();
    makeLibrary("kept");
    EXPECT_EQ(runLibraryProcessCommand({"--stop", "--data", wire(data())}), 0) << process->log();
    // The command answers only once the process is done, so it has ended by now or within moments.
    EXPECT_TRUE(process->waitForExit(milliseconds(5000))) << process->log();
    EXPECT_EQ(process->logLinesContaining("asked to stop through the data folder"), 1u) << process->log();
    EXPECT_FALSE(std::filesystem::exists(data() / "stop-request"));

    // Nobody serves the folder now: the command says so, and leaves nothing that would stop the next start.
    EXPECT_EQ(runLibraryProcessCommand({"--stop", "--data", wire(data()), "--stop-wait-ms", "100"}), 1);
    EXPECT_FALSE(std::filesystem::exists(data() / "stop-request"));
    // Nor does a folder that does not exist, which the command does not make.
    const std::filesystem::path missing = temp.path() / "no such folder";
    EXPECT_EQ(runLibraryProcessCommand({"--stop", "--data", wire(missing), "--stop-wait-ms", "100"}), 1);
    EXPECT_FALSE(std::filesystem::exists(missing));
    start();
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 1u) << "what was made before the stop is kept";
}

// The program stops by itself once the messaging it was started in has been shut down for good.
class StoppingWithTheMessagingTest : public ServiceFixture {
protected:
    std::optional<standins_test::ScopedMessagingHome> home{std::in_place};
};

TEST_F(StoppingWithTheMessagingTest, StopsWhenItsMessagingHomeIsRemoved) {
    home->writeRegistry("{}");
    process = std::make_unique<LibraryProcess>(data(), std::vector<std::string>{}, true);
    process->waitUntilReady();
    // As its users do when they are all done. Where the broker keeps its files open (Windows), only the
    // registry goes while the library process is connected; elsewhere the whole home.
    std::error_code ec;
    std::filesystem::remove(home->path() / "endpoints.json", ec);
    std::filesystem::remove_all(home->path(), ec);
    EXPECT_TRUE(process->waitForExit(milliseconds(10000))) << process->log();
    home.reset();
    EXPECT_EQ(process->logLinesContaining("the messaging home is gone"), 1u) << process->log();
}

class RequestLogTest : public ServiceFixture {};

TEST_F(RequestLogTest, WritesOneJsonLinePerRequestAndNeverTheToken) {
    const std::filesystem::path file = temp.path() / "requests.jsonl";
    start({"--request-log", wire(file)});
    const std::size_t before = readFile(file).size(); // the start's own readiness checks
    http->send("POST", "/libraries", R"({"name":"logged"})");
    http->sendWithToken(std::string("wrong"), "PUT", "/libraries/x?permanent=true",
                        std::string("\xff\xfe", 2));
    // The HTTP parser lets bytes beyond ASCII through in the path, so they need not be UTF-8 either.
    http->send("GET", "/libraries/\xc3\xa9\xff");

    std::istringstream lines(readFile(file).substr(before));
    std::vector<rapidjson::Document> entries;
    for (std::string line; std::getline(lines, line);)
        entries.push_back(parseJson(line));
    ASSERT_EQ(entries.size(), 3u) << readFile(file);
    EXPECT_EQ(str(entries[0], "method"), "POST");
    EXPECT_EQ(str(entries[0], "path"), "/libraries");
    EXPECT_EQ(str(entries[0], "body"), R"({"name":"logged"})");
    EXPECT_TRUE(at(entries[0], "token").IsTrue());
    EXPECT_TRUE(at(entries[0], "clientVersion").IsTrue());
    EXPECT_EQ(str(entries[1], "path"), "/libraries/x?permanent=true");
    EXPECT_TRUE(at(entries[1], "token").IsFalse());
    EXPECT_EQ(at(entries[1], "bodyBytes").GetUint64(), 2u)
        << "a body that is not text is counted, not written";
    EXPECT_EQ(str(entries[2], "path"), "/libraries/%C3%A9%FF") << "a path that is not UTF-8 is escaped";
    EXPECT_EQ(readFile(file).find(LibraryProcess::kToken), std::string::npos);
}

TEST_F(RequestLogTest, IsOffUnlessAsked) {
    start();
    http->send("GET", "/libraries");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path()))
        EXPECT_EQ(readFile(entry.path()).find(R"("method":)"), std::string::npos) << entry.path();
}

} // namespace
} // namespace lumo::test
