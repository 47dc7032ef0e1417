/*
 * Kills the library process at chosen moments, starts it again on the same data folder, and
 * compares what the new process answers with what the old one had acknowledged. The tests change
 * the service over HTTP and look at the two files behind it, state.json and the journal beside it.
 * Several edit the folder between the kill and the next start, to leave there what a crash or a
 * person might. That order matters: only a start reads such an edit, and a process still running
 * could write over it.
 */
#include "ServiceFixture.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace lumo::test {
namespace {

namespace fs = std::filesystem;

class DurabilityTest : public ServiceFixture {
protected:
    fs::path journal() const { return data() / "state.journal"; }

    // Every library with its groups and elements, and the lookup file: all a restart must bring back.
    std::string everything() {
        // The answers are kept as raw text in the order the list gives them, so two results are
        // equal only if the order of libraries and members and every value in the answers agree.
        std::string text;
        const auto list = call("GET", "/libraries");
        for (auto& lib : list["libraries"].GetArray()) {
            HttpAnswer a = http->send("GET", "/libraries/" + std::string(lib["id"].GetString()));
            text += a.body + "\n";
        }
        return text + readFile(data() / "Orvex" / "Lumosphere Libraries" / "LIBS" / "librarylookupfile");
    }

    // Counts newlines, not pieces of text: "a\nb" gives 1, so an entry cut off before its newline
    // is not counted.
    static size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }
};

// An answer is a promise that the change is on disk. The kill gives the process no chance to write
// anything on its way out, so what the second start finds was stored by the time of the last
// answer.
TEST_F(DurabilityTest, KeepsEverythingAcknowledgedAcrossAKill) {
    start();
    std::string lib = makeLibrary("Durable");
    auto group = call("POST", "/libraries/" + lib + "/groups", R"({"name":"G","order":"k"})");
    auto element = makeElement(lib, "kept", "content bytes");
    call("PUT", "/libraries/" + lib, R"({"custom_data":{"toolkit#id":"tk"}})");
    // Read after the last change, so its date and etag are the ones the restarted process has to
    // give back unchanged.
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
    auto elements = elementsOf(lib);
    ASSERT_EQ(elements.Size(), 1u);
    auto& e = elements[0];
    EXPECT_EQ(str(e, "id"), str(element, "id"));
    EXPECT_EQ(e["custom_data"]["ns#k"]["v"].GetInt(), 1);
    EXPECT_EQ(readFile(fs::u8path(str(e["representations"][0], "path"))), "content bytes");

    // Changes after the restart move dates forward from what was stored.
    auto renamed = call("PUT", "/libraries/" + lib, R"({"name":"Again"})");
    EXPECT_GT(renamed["modified_date"].GetInt64(), before["modified_date"].GetInt64());
}

// A writer thread adds elements one after another while the main thread waits for 20 of them and
// then kills the process. The ids the writer got back are compared with those a new process lists.
TEST_F(DurabilityTest, LosesNothingAcknowledgedWhenKilledMidStream) {
    start();
    std::string lib = makeLibrary("Busy");
    std::vector<std::string> acknowledged;
    std::mutex mutex;
    std::condition_variable progressed;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // A client of the thread's own, so the fixture's client is not shared between two threads.
        HttpClient client = process->client();
        for (int i = 0; !done; ++i) {
            HttpAnswer a = client.send("POST", "/libraries/" + lib + "/elements",
                                       R"({"name":"e)" + std::to_string(i) + R"(","type":"t"})");
            // The usual way out of the loop: once the process is killed the request fails, and its
            // element is not counted as acknowledged.
            if (a.status != 200)
                break;
            // Taken only after the request has been answered, so the waiting thread is never held
            // up by a request under way.
            std::lock_guard lock(mutex);
            acknowledged.push_back(str(parseJson(a.body), "id"));
            progressed.notify_all();
        }
    });
    // Killed while it writes: once a good number of elements are acknowledged, with more on the way.
    {
        std::unique_lock lock(mutex);
        // EXPECT and not ASSERT: an ASSERT would return from the test with the writer still
        // joinable, and destroying such a std::thread ends the whole test program.
        EXPECT_TRUE(
            progressed.wait_for(lock, std::chrono::seconds(20), [&] { return acknowledged.size() >= 20; }));
    }
    // The kill comes before the flag. Set the other way round, the writer could stop between two
    // requests and nothing would be in flight when the process dies.
    process->kill();
    done = true;
    writer.join();
    // The writer has been joined, so the list is read without the mutex from here on.
    ASSERT_GT(acknowledged.size(), 0u);

    start();
    const auto stored = elementsOf(lib);
    std::set<std::string> ids;
    for (auto& e : stored.GetArray())
        ids.insert(str(e, "id"));
    for (auto& id : acknowledged)
        EXPECT_TRUE(ids.count(id)) << "acknowledged element " << id << " lost";
    // The writer has one request open at a time. With 25 acknowledged, the store may hold 25, or
    // 26 if the last element was stored but the kill came before its answer.
    EXPECT_LE(ids.size(), acknowledged.size() + 1) << "at most the one in flight may have been kept";
}

// Every kind of change, replayed from the journal after a kill, and read back from the state file once a
// change has folded the journal into it.
TEST_F(DurabilityTest, ReplaysEveryKindOfChangeAsItWasMade) {
    start();
    std::string from = makeLibrary("From");
    std::string to = makeLibrary("To");
    std::string gone = makeLibrary("Gone");
    makeElement(gone, "with it", "g");
    std::string group =
        str(call("POST", "/libraries/" + from + "/groups", R"({"name":"G","order":"k"})"), "id");
    std::vector<std::string> elements;
    for (int i = 0; i < 6; ++i)
        elements.push_back(
            str(makeElement(from, "e" + std::to_string(i), "content " + std::to_string(i)), "id"));
    // Changes name, tags, custom data and group in one request, so a single change has to bring
    // all four back.
    call("PUT", "/libraries/" + from + "/elements/" + elements[1],
         R"({"name":"renamed","tags":["a","b"],"custom_data":{"ns#x":[1,2]},"groups":{"$default":[{"id":")" +
             group + R"(","order":"m"}]}})");
    call("DELETE", "/libraries/" + from + "/elements/" + elements[2]);
    call("POST", "/libraries/" + to + "/elements",
         R"({"self":{"id":")" + from + R"(","elements":[")" + elements[3] + R"("]}})");
    call("POST", "/libraries/" + to + "/elements",
         R"({"source":{"id":")" + from + R"(","elements":[")" + elements[4] + R"("]}})");
    // "$0.id" and "$1.id" stand for the ids in the answers to the batch's first and second
    // entries: the third entry puts the new element into the new group, though neither id is known
    // when the request is written.
    call(
        "PATCH", "/libraries/" + to,
        R"([{"method":"POST","path":"groups","body":{"name":"B","order":"s"}},)"
        R"({"method":"POST","path":"elements","body":{"name":"batched","type":"t2"}},)"
        R"({"method":"PUT","path":"elements/$1.id","body":{"groups":{"$default":[{"id":"$0.id","order":"a"}]}}}])");
    // The inner call runs first, as its answer supplies the id: the group is made and then
    // deleted, two changes that must be replayed in that order.
    call("DELETE",
         "/libraries/" + to + "/groups/" +
             str(call("POST", "/libraries/" + to + "/groups", R"({"name":"doomed","order":"z"})"), "id"));
    call("DELETE", "/libraries/" + gone);
    call("POST", "/libraries",
         R"({"follow":true,"id":"followed-1","url":"https://example.invalid/l/Shared"})");
    call("PUT", "/libraries/" + from + "?preserve_modified=true", R"({"custom_data":{"toolkit#id":"t"}})");
    call("PUT", "/libraries/" + from, R"({"name":"From, renamed"})");
    // Taken after the last change, since the comparison after the restart is with the final state.
    const std::string before = everything();

    process->kill();
    // The requests above make at least 22 changes, from the three libraries to the last rename, so
    // 20 lines show that they were not folded into the state file on the way.
    ASSERT_GE(lines(readFile(journal())), 20u) << "the changes are in the journal only";
    start();
    EXPECT_EQ(everything(), before) << "replayed from the journal";

    // A change larger than the state folds everything into the state file.
    call("PUT", "/libraries/" + from + "?preserve_modified=true",
         R"({"custom_data":{"ns#large":")" + std::string(1 << 21, 'l') + R"("}})");
    const std::string folded = everything();
    process->kill();
    // The one line left holds no change, so the next start can only take its answers from the
    // state file.
    ASSERT_EQ(lines(readFile(journal())), 1u) << "nothing left to replay";
    start();
    EXPECT_EQ(everything(), folded) << "read from the state file";
}

// What a kill or a power loss can leave at the journal's end is dropped, and later changes are kept
// after it.
TEST_F(DurabilityTest, DropsATornLastEntry) {
    // Three tails: JSON cut off in the middle, whole JSON without its newline, and zero bytes that
    // do end in one. The length 5 is given because a string built from the bare literal would end
    // at its first zero byte and be empty.
    for (const std::string& tail :
         {std::string(R"({"libraries":[{"library":{"id":"torn")"),
          std::string(R"({"libraries":[],"deletedLibraries":[]})"), std::string("\0\0\0\0\n", 5)}) {
        SCOPED_TRACE(tail);
        start();
        std::string lib = makeLibrary("Kept");
        makeElement(lib, "kept", "k");
        const std::string before = everything();
        process->kill();
        std::ofstream(journal(), std::ios::binary | std::ios::app) << tail;

        start();
        EXPECT_EQ(everything(), before);
        // Written after the bad tail was met. If the tail were still there, this entry would
        // follow it in the journal, and the next start could lose it or refuse to run; two
        // elements show that neither happened.
        makeElement(lib, "later", "l");
        process->kill();
        start();
        EXPECT_EQ(elementsOf(lib).Size(), 2u);
        // Leaves no library behind, as the next tail is tried on the same folder.
        call("DELETE", "/libraries/" + lib);
    }
}

// The bad line ends in a newline and another entry follows it, so it can't be a write cut short by
// a kill. Dropping it would lose a change without a word, so the start has to fail instead.
TEST_F(DurabilityTest, RefusesToStartOnAJournalWithAnUnreadableEntryBeforeItsEnd) {
    start();
    makeLibrary("L");
    process->kill();
    std::ofstream(journal(), std::ios::binary | std::ios::app) << "not an entry\n{\"libraries\":[]}\n";
    // Built directly and not asked to become ready, since this process is expected to end by
    // itself.
    LibraryProcess broken(data());
    EXPECT_TRUE(broken.waitForExit(std::chrono::milliseconds(10000)));
    EXPECT_NE(broken.log().find("cannot run"), std::string::npos) << broken.log();
}

// A state file put in place by hand (as a large store is seeded) is never continued by the journal
// left beside the state it replaces.
TEST_F(DurabilityTest, ReplaysNoJournalOntoAStateItDoesNotContinue) {
    // Were the old journal replayed onto the new state, "Old" would come back and the list would
    // hold two libraries instead of one.
    start();
    makeLibrary("Old");
    process->kill();
    writeFile(
        data() / "state.json",
        R"({"format":1,"elementTypes":[],"libraries":[{"id":"seeded","name":"Seeded","elements":[]}]})");
    start();
    auto list = call("GET", "/libraries");
    ASSERT_EQ(list["libraries"].Size(), 1u);
    EXPECT_EQ(str(list["libraries"][0], "name"), "Seeded");
}

// The journal is written into the state file once it has grown past it (and past a floor that keeps a
// small store from being written anew for every change), so that a start replays no more than one
// state's worth.
TEST_F(DurabilityTest, FoldsTheJournalOnceItOutgrowsTheState) {
    start();
    std::string lib = makeLibrary("Growing");
    const std::string large = std::string(100000, 'x');
    constexpr uintmax_t kFloor = 1 << 20;
    for (int i = 0; i < 40; ++i) {
        // Measured before the request, because the request may itself fold the journal and make
        // the state file larger.
        const uintmax_t state = fs::file_size(data() / "state.json");
        call("POST", "/libraries/" + lib + "/elements",
             R"({"name":"e)" + std::to_string(i) + R"(","type":"t","custom_data":{"ns#v":")" + large +
                 R"("}})");
        // While the state is small the limit is the floor of 1,048,576 bytes plus 200,000. The
        // extra leaves room for the entry that crosses the limit, which is about 100,000 bytes
        // long.
        EXPECT_LE(fs::file_size(journal()), std::max(state, kFloor) + 2 * large.size()) << i;
    }
    // The 40 elements carry 4,000,000 bytes between them, so the floor is passed on the way and
    // more than 1,000,000 must have reached the state file.
    EXPECT_GT(fs::file_size(data() / "state.json"), 10 * large.size())
        << "the elements went into the state file";
}

TEST_F(DurabilityTest, DropsContentFilesNoStateRefersTo) {
    start();
    std::string lib = makeLibrary("L");
    std::string path = str(makeElement(lib, "e", "x")["representations"][0], "path");
    process->kill();
    // Written while no process runs, so it is the next start that has to find and remove it. The
    // element's own file must survive that same sweep.
    writeFile(data() / "content" / "orphan.png", "left over from a killed copy");
    start();
    EXPECT_FALSE(fs::exists(data() / "content" / "orphan.png"));
    EXPECT_TRUE(fs::exists(fs::u8path(path)));
}

// The text lacks the brace that closes its outer object, and its library has no id. The process
// must end with an error and not begin an empty store over the file.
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
