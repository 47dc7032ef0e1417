/*
 * Follows what the service says over messaging, from its first message to its last. The test joins
 * as an end point of its own with a listener that records what it hears, makes changes over HTTP,
 * and waits for the message that tells of each. The listener has to be in place before the process
 * starts, or the first messages could be missed. The record is cleared between steps, so that an
 * earlier message of the same type can't satisfy a later wait.
 */
#include "ServiceFixture.h"

#include <TestSupport.h>

namespace lumo::test {
namespace {

namespace corvid = orvex::corvid::api5;
using standins_test::Received;
using std::chrono::milliseconds;

const std::string kPrefix = "corvid.SuiteMessage.lumolibraries.";

// The program as end point "LIBS" on a messaging home of its own, heard by a dispatcher of this test.
class MessagingTest : public ServiceFixture {
protected:
    // Starts no process: the test does that through startProcess(), with arguments of its own,
    // once the dispatcher is ready.
    void SetUp() override {
        corvid::ICorvidMessageDispatcher::SetConfig("lumo-test-host", "1");
        ASSERT_EQ(corvid::ICorvidMessageDispatcher::GetInstance(&dispatcher), corvid::kCorvidMessageNoError);
        dispatcher->AddListener(&heard);
        ASSERT_TRUE(standins_test::eventually([&] { return dispatcher->IsReady(); }));
    }

    // The process goes before the listener and the dispatcher, so both are still there for
    // whatever it sends as it ends.
    void TearDown() override {
        http.reset();
        process.reset();
        dispatcher->RemoveListener(&heard);
        corvid::ICorvidMessageDispatcher::ReleaseInstance();
    }

    void startProcess(std::vector<std::string> args) {
        process = std::make_unique<LibraryProcess>(data(), std::move(args), true);
        http = std::make_unique<HttpClient>(process->client());
    }

    // Both type and sender must match. The caller has to check the optional before reading the
    // payload.
    std::optional<Received> fromLibs(const std::string& suffix, milliseconds limit = milliseconds(20000)) {
        return heard.waitFor(
            [&](const Received& r) { return r.type == kPrefix + suffix && r.sourceName == "LIBS"; }, limit);
    }

    // Declared first, so it is set up before the dispatcher is used and destroyed after the
    // listener.
    standins_test::ScopedMessagingHome home;
    corvid::ICorvidMessageDispatcher* dispatcher = nullptr;
    standins_test::RecordingListener heard;
};

TEST_F(MessagingTest, AnswersQueriesAndAnnouncesItsLifeAndLibraryChanges) {
    startProcess({"--fault-mode", "--api-version", "15", "--update-required", "server"});
    ASSERT_TRUE(fromLibs("service.Initialized")) << process->log();
    EXPECT_TRUE(fromLibs("service.LibrariesLoaded"));

    // Version 3 lies below the minimum of 6 that the answer names; the query is answered all the
    // same, with the service's own version.
    ASSERT_EQ(standins_test::sendText(dispatcher, kPrefix + "api.QueryRequest", R"({"apiVersion": 3})"), 0);
    auto answer = fromLibs("api.QueryResponse");
    ASSERT_TRUE(answer);
    auto info = parseJson(answer->payload);
    EXPECT_EQ(str(info, "serviceHostname"), "http://127.0.0.1:" + std::to_string(process->port()));
    EXPECT_EQ(str(info, "serviceToken"), LibraryProcess::kToken);
    EXPECT_EQ(str(info, "updateRequired"), "server");
    EXPECT_EQ(info["apiVersion"].GetInt(), 15);
    EXPECT_EQ(info["apiMinVersion"].GetInt(), 6);
    EXPECT_EQ(info["apiMaxVersion"].GetInt(), 15);
    heard.clear();
    // Other messages go unanswered.
    standins_test::sendText(dispatcher, kPrefix + "api.SomethingElse", "{}");

    std::string lib = makeLibrary("Announced");
    auto added = fromLibs("service.LibraryChangedLocal");
    ASSERT_TRUE(added);
    EXPECT_EQ(str(at(parseJson(added->payload), lib), "name"), "Announced") << added->payload;
    heard.clear();

    std::string element = str(makeElement(lib, "pic", "x"), "id");
    auto changed = fromLibs("service.LibraryChangedLocal");
    ASSERT_TRUE(changed);
    auto payload = parseJson(changed->payload);
    auto& entry = at(payload, lib);
    EXPECT_EQ(str(entry, "domain"), "localhost") << changed->payload;
    auto& e = at(at(entry, "elements"), element);
    EXPECT_EQ(str(e, "name"), "pic");
    EXPECT_EQ(e["type"].GetInt(), 0);
    ASSERT_TRUE(at(e, "reps").IsArray());
    EXPECT_EQ(readFile(std::filesystem::u8path(str(at(e, "reps")[0], "path"))), "x");
    heard.clear();

    call("DELETE", "/libraries/" + lib + "/elements/" + element);
    auto removed = fromLibs("service.LibraryChangedLocal");
    ASSERT_TRUE(removed);
    auto gone = parseJson(removed->payload);
    // A deleted element is announced as a member with a null value. Its presence is checked first,
    // because leaving it out would not tell a listener that it is gone.
    ASSERT_TRUE(at(at(gone, lib), "elements").HasMember(element.c_str())) << removed->payload;
    EXPECT_TRUE(at(at(at(gone, lib), "elements"), element).IsNull());

    call("DELETE", "/libraries/" + lib);
    auto deleted = fromLibs("service.LibraryDeleted");
    ASSERT_TRUE(deleted);
    // The payload is the bare id, not JSON.
    EXPECT_EQ(deleted->payload, lib);
    // Two since the last clear(): one for the deleted element and one for the deleted library.
    EXPECT_EQ(heard.all().size(), 2u) << "no answer to the unknown message";

    // This path exists only in a process started with --fault-mode, which is why the test passes
    // that flag.
    call("POST", "/_test/stop");
    EXPECT_TRUE(fromLibs("service.ShutdownNotification"));
    EXPECT_TRUE(fromLibs("service.LibrariesUnloaded"));
    EXPECT_TRUE(process->waitForExit(milliseconds(10000)));
}

} // namespace
} // namespace lumo::test
