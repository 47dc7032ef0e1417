#include "ServiceFixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumo::test {
namespace {

namespace fs = std::filesystem;

class DurabilityTest : public ServiceFixture {};

TEST_F(DurabilityTest, KeepsEverythingAcknowledgedAcrossAKill) {
    start();
    std::string lib = makeLibrary("Durable");
    auto group = call("POST", "/libraries/" + lib + "/groups", R"({"name":"G","order":"k"})");
    auto element = makeElement(lib, "kept", "content bytes");
    call("PUT", "/libraries/" + lib, R"({"custom_data":{"toolkit#id":"tk"}})");
    auto before = call("GET", "/libraries/" + lib);

    process->kill();
    start();
    auto after = call("GET", "/libraries/" + lib);
    EXPECT_EQ(str(after, "name"), "Durable");
    EXPECT_EQ(after["modified_date"].GetInt64(), before["modified_date"].GetInt64());
    EXPECT_EQ(str(after, "etag"), str(before, "etag"));
    EXPECT_EQ(str(after["custom_data"], "toolkit#id"), "tk");
    ASSERT_EQ(after["groups"].Size(), 1u);
    EXPECT_EQ(str(after["groups"][0], "id"), str(group, "id"));
    ASSERT_EQ(after["elements"].Size(), 1u);
    auto& e = after["elements"][0];
    EXPECT_EQ(str(e, "id"), str(element, "id"));
    EXPECT_EQ(e["custom_data"]["ns#k"]["v"].GetInt(), 1);
    EXPECT_EQ(readFile(fs::u8path(str(e["representations"][0], "path"))), "content bytes");

    // Changes after the restart move dates forward from what was stored.
    auto renamed = call("PUT", "/libraries/" + lib, R"({"name":"Again"})");
    EXPECT_GT(renamed["modified_date"].GetInt64(), before["modified_date"].GetInt64());
}

TEST_F(DurabilityTest, LosesNothingAcknowledgedWhenKilledMidStream) {
    start();
    std::string lib = makeLibrary("Busy");
    std::vector<std::string> acknowledged;
    std::mutex mutex;
    std::condition_variable progressed;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        HttpClient client = process->client();
        for (int i = 0; !done; ++i) {
            HttpAnswer a = client.send("POST", "/libraries/" + lib + "/elements",
                                       R"({"name":"e)" + std::to_string(i) + R"(","type":"t"})");
            if (a.status != 200)
                break;
            std::lock_guard lock(mutex);
            acknowledged.push_back(str(parseJson(a.body), "id"));
            progressed.notify_all();
        }
    });
    // Killed while it writes: once a good number of elements are acknowledged, with more on the way.
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(
            progressed.wait_for(lock, std::chrono::seconds(20), [&] { return acknowledged.size() >= 20; }));
    }
    process->kill();
    done = true;
    writer.join();
    ASSERT_GT(acknowledged.size(), 0u);

    start();
    auto stored = call("GET", "/libraries/" + lib + "/elements");
    std::set<std::string> ids;
    for (auto& e : stored["elements"].GetArray())
        ids.insert(str(e, "id"));
    for (auto& id : acknowledged)
        EXPECT_TRUE(ids.count(id)) << "acknowledged element " << id << " lost";
    EXPECT_LE(ids.size(), acknowledged.size() + 1) << "at most the one in flight may have been kept";
}

TEST_F(DurabilityTest, DropsContentFilesNoStateRefersTo) {
    start();
    std::string lib = makeLibrary("L");
    std::string path = str(makeElement(lib, "e", "x")["representations"][0], "path");
    process->kill();
    writeFile(data() / "content" / "orphan.png", "left over from a killed copy");
    start();
    EXPECT_FALSE(fs::exists(data() / "content" / "orphan.png"));
    EXPECT_TRUE(fs::exists(fs::u8path(path)));
}

TEST_F(DurabilityTest, RefusesToStartOnAStateFileItCannotRead) {
    fs::create_directories(data());
    writeFile(data() / "state.json", "{\"format\":1,\"libraries\":[{\"name\":\"no id\"}]");
    LibraryProcess broken(data());
    EXPECT_TRUE(broken.waitForExit(std::chrono::milliseconds(10000)));
    EXPECT_NE(broken.log().find("cannot run"), std::string::npos) << broken.log();
    EXPECT_EQ(readFile(data() / "state.json").substr(0, 10), "{\"format\":") << "left as it was";
}

} // namespace
} // namespace lumo::test
