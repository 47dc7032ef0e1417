/*
 * Runs the library service as a separate process and checks its HTTP interface from a client's
 * side. The fixture classes start a process on a fresh data folder in SetUp and then go through
 * call(), which checks the status and parses the answer; the plain TEST cases make their own
 * process because they look at its start, refusal or end. Results are judged from the JSON
 * answers, from files in the data folder and from the process log. The log also orders the
 * long-poll tests: a test waits for the line that says a poll is held before it makes the change
 * meant to release it.
 */
#include "ServiceFixture.h"

#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <thread>

namespace lumo::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// GoogleTest builds a new fixture object for each test, so no library or file carries over from
// one test to the next. The poll time-out is cut to 700 ms, and tests that expect a held poll ask
// for at least 600 ms, which leaves 100 ms for timer differences. A change to one of these numbers
// needs a look at the other.
class ServiceTest : public ServiceFixture {
protected:
    void SetUp() override { start({"--poll-timeout-ms", "700"}); }
};

// The harness's port and log files lie beside the data folder; nothing of them stays there.
TEST(LibraryProcessHarness, LeavesNoFileBesideTheDataFolderWhetherItStartedOrNot) {
    TempFolder folder;
    // Looks at the direct entries of the folder and picks them by extension, so the data folder
    // itself and whatever lies inside it are not counted.
    auto besideData = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (entry.path().extension() == ".port" || entry.path().extension() == ".log") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    };
    {
        // The inner block ends the process's lifetime before the next check, so the clean-up
        // tested there is that of the destructor.
        LibraryProcess started(folder.path() / "data");
        ASSERT_NE(started.port(), 0);
        // Without this check the test would also pass if the harness put its files somewhere else
        // or gave them other extensions.
        EXPECT_FALSE(besideData().empty()) << "the files this checks for are those the harness makes";
    }
    EXPECT_EQ(besideData(), std::vector<std::string>{});
    // A process that ends at once, refusing its arguments.
    EXPECT_THROW(LibraryProcess(folder.path() / "refused", {"--no-such-argument"}), std::runtime_error);
    // When a constructor throws, the object's destructor does not run, so here the constructor
    // itself must have removed the files it had made by then.
    EXPECT_EQ(besideData(), std::vector<std::string>{});
}

TEST_F(ServiceTest, RefusesRequestsWithoutTheTokenAndLogsThemWithoutIt) {
    // Changing the first letter keeps the length, so a comparison of lengths alone or of the ends
    // alone would let this token through. The case needs a real token that does not begin with X,
    // or it would be the valid one.
    std::string oneLetterOff = LibraryProcess::kToken;
    oneLetterOff[0] = 'X';
    // An absent token and an empty one are different requests, hence the optional: nullopt sends
    // none, while "" is a token of no characters.
    struct Case {
        std::optional<std::string> token;
        int status;
    };
    for (const Case& c :
         {Case{std::nullopt, 401}, Case{std::string(""), 401}, Case{std::string("wrong"), 401},
          // Same length as the real one, one letter off.
          Case{oneLetterOff, 401}, Case{std::string(LibraryProcess::kToken), 200}}) {
        HttpAnswer a = http->sendWithToken(c.token, "GET", "/libraries");
        EXPECT_EQ(a.status, c.status) << (c.token ? *c.token : "<none>");
    }
    // The GET cases above could not show whether a refused request still acts, so this one would
    // create a library if the token were checked too late.
    HttpAnswer a = http->sendWithToken(std::string("wrong"), "POST", "/libraries", R"({"name":"x"})");
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 0u) << "a refused request changed nothing";
    std::string log = process->log();
    EXPECT_NE(log.find("refused GET /libraries: no token"), std::string::npos) << log;
    EXPECT_NE(log.find("refused POST /libraries: wrong token"), std::string::npos) << log;
    EXPECT_EQ(log.find(LibraryProcess::kToken), std::string::npos) << log;
    // The log rightly contains "wrong token", so a search for "wrong" alone would fail here. With
    // the line end added, it finds the sent token where it closes a log line.
    EXPECT_EQ(log.find("wrong\n"), std::string::npos) << "a sent token is never logged";
}

// Takes one library through its whole life, with two more beside it to check the listing, the null
// values and the final count.
TEST_F(ServiceTest, CreatesRenamesAndRemovesLibraries) {
    auto made = call("POST", "/libraries", R"({"name":"Toolkit","custom_data":{"toolkit#id":"tk1"}})");
    std::string id = str(made, "id");
    EXPECT_EQ(str(made, "name"), "Toolkit");
    EXPECT_GT(made["created_date"].GetInt64(), 0);
    EXPECT_GT(made["modified_date"].GetInt64(), 0);
    EXPECT_EQ(str(made, "ownership"), "private");
    EXPECT_EQ(str(made["custom_data"], "toolkit#id"), "tk1");

    // The client writes "unknown" in place of an empty member.
    auto unnamed = call("POST", "/libraries", R"({"unknown":"","unknown":{"toolkit#id":""}})");
    // An empty name must be present as a string: str() would give "<missing name>" if the member
    // were left out, which differs from "".
    EXPECT_EQ(str(unnamed, "name"), "");

    auto list = call("GET", "/libraries");
    ASSERT_EQ(list["libraries"].Size(), 2u);
    // The listing keeps the order of creation, so the library made first is at index 0.
    EXPECT_EQ(str(list["libraries"][0], "id"), id);

    // The rename follows the creation at once, yet the date must be strictly greater. A service
    // that took a coarse clock reading as it stands could give both the same value.
    int64_t before = made["modified_date"].GetInt64();
    auto renamed = call("PUT", "/libraries/" + id, R"({"name":"Renamed"})");
    EXPECT_EQ(str(renamed, "name"), "Renamed");
    // RapidJSON's getters assert on a value of another type, so the type is checked first with an
    // ASSERT that ends this test alone.
    ASSERT_TRUE(renamed["modified_date"].IsUint64());
    EXPECT_GT(renamed["modified_date"].GetInt64(), before);

    int64_t renamedAt = renamed["modified_date"].GetInt64();
    // With preserve_modified=true the change is stored but the date stays that of the rename. The
    // name is not in the body and must be left as it was.
    auto kept =
        call("PUT", "/libraries/" + id + "?preserve_modified=true", R"({"custom_data":{"ns#a":[1,2]}})");
    EXPECT_EQ(kept["modified_date"].GetInt64(), renamedAt);
    auto record = call("GET", "/libraries/" + id);
    EXPECT_EQ(str(record, "name"), "Renamed");
    EXPECT_TRUE(record["custom_data"]["ns#a"].IsArray());
    EXPECT_NE(str(record, "etag"), str(made, "etag")) << "every change moves the etag";

    // Null is a value, as the SDK keeps it, not a removal; it survives a restart as well.
    call("PUT", "/libraries/" + id, R"({"custom_data":{"ns#a":null}})");
    EXPECT_TRUE(at(call("GET", "/libraries/" + id)["custom_data"], "ns#a").IsNull());
    // The line before cannot tell a stored null from a missing member, because at() answers null
    // for both. HasMember settles it.
    EXPECT_TRUE(call("GET", "/libraries/" + id)["custom_data"].HasMember("ns#a"));
    auto withNull = call("POST", "/libraries", R"({"name":"N","custom_data":{"ns#n":null,"ns#m":1}})");
    EXPECT_TRUE(withNull["custom_data"].HasMember("ns#n"));
    // start() ends the old process before it launches the next on the same data folder, so what is
    // read from here on came from disk.
    start({"--poll-timeout-ms", "700"});
    EXPECT_TRUE(call("GET", "/libraries/" + id)["custom_data"].HasMember("ns#a"));
    EXPECT_TRUE(call("GET", "/libraries/" + str(withNull, "id"))["custom_data"].HasMember("ns#n"));
    // Three libraries exist by now. This one goes here and the renamed one below, which leaves the
    // unnamed one for the count of 1 at the end.
    call("DELETE", "/libraries/" + str(withNull, "id"));

    // For a library of one's own, leaving removes it: reading it and deleting it again both answer
    // 404.
    call("DELETE", "/libraries/" + id + "?action=leave");
    call("GET", "/libraries/" + id, "", 404);
    call("DELETE", "/libraries/" + id, "", 404);
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 1u);
}

// Following takes the id from the request instead of making a new one, so the test can use 5f1c-77
// in its paths straight away.
TEST_F(ServiceTest, FollowedLibrariesArePublicAndReadOnly) {
    auto followed = call("POST", "/libraries",
                         R"({"id":"5f1c-77","url":"https://assets.example/libraries/Shared","follow":true})");
    EXPECT_EQ(str(followed, "id"), "5f1c-77");
    EXPECT_EQ(str(followed, "ownership"), "public");
    call("PUT", "/libraries/5f1c-77", R"({"name":"mine now"})", 400);
    call("POST", "/libraries/5f1c-77/groups", R"({"name":"g","order":"k"})", 400);
    // Since the id comes from the client here, one that contains a path step has to be refused
    // when the library is added.
    call("POST", "/libraries", R"({"id":"../x","url":"https://a/b","follow":true})", 400);
    call("DELETE", "/libraries/5f1c-77?action=unfollow");
    call("GET", "/libraries/5f1c-77", "", 404);
}

// Covers unknown paths, bodies that are not JSON or of the wrong shape, and unknown ids. The first
// two kinds must not be confused: what is not found gives 404, what is malformed gives 400.
TEST_F(ServiceTest, RefusesMalformedRequests) {
    std::string lib = makeLibrary("L");
    struct Case {
        const char* method;
        std::string target;
        const char* body;
        int status;
    };
    for (
        const Case& c : {
            Case{"GET", "/nothing", "", 404},
            Case{"POST", "/libraries", "{not json", 400},
            Case{"POST", "/libraries", "[1]", 400},
            Case{"PATCH", "/libraries/" + lib, R"({"method":"GET"})", 400},
            Case{"PUT", "/libraries/" + lib, R"({"name":7})", 400},
            Case{"POST", "/libraries/" + lib + "/elements", R"({"name":"","type":"t"})", 400},
            Case{
                "POST", "/libraries/" + lib + "/elements",
                R"({"name":"n","type":"t","representations":[{"type":"image/png","relationship":"sideways"}]})",
                400},
            Case{"GET", "/libraries/" + lib + "/elements/nope", "", 404},
            Case{"DELETE", "/libraries/" + lib + "/groups/nope", "", 404},
            Case{"POST", "/notifications/libraries", "[]", 400},
            Case{"GET", "/libraries/" + lib + "/unknown", "", 404},
        }) {
        HttpAnswer a = http->send(c.method, c.target, c.body);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.target << " " << c.body;
        // Refusals must be JSON objects as well, so that a client can parse any of these answers
        // in the same way.
        EXPECT_TRUE(parseJson(a.body).IsObject()) << a.body;
    }
    // A body nested deeper than any request is refused, not followed down the stack; within the limit
    // it is taken.
    const auto withCustomData = [](size_t depth) {
        // Puts depth arrays inside the two enclosing objects, so 500 gives 502 levels. A depth of
        // 1,000,000 makes a body of about 2 MB, far below the length refused with 413 in the test
        // of the body limit, so the 400 comes from the nesting and not from the size.
        return R"({"name":"deep","custom_data":{"k":)" + std::string(depth, '[') + std::string(depth, ']') +
               "}}";
    };
    EXPECT_EQ(http->send("POST", "/libraries", withCustomData(1'000'000)).status, 400);
    EXPECT_EQ(http->send("POST", "/libraries", withCustomData(500)).status, 200);
    // An ordinary request after the deep one shows that the process is still running and
    // answering.
    call("GET", "/libraries");
}

// Sends one member of the wrong type per case and then compares the library with its state before
// them. A request that applied its good members before it found the bad one would be noticed
// there.
TEST_F(ServiceTest, RefusesMembersOfTheWrongTypeAndAppliesNothing) {
    std::string lib = makeLibrary("L");
    std::string group =
        str(call("POST", "/libraries/" + lib + "/groups", R"({"name":"G","order":"k"})"), "id");
    std::string element = str(makeElement(lib, "e", "1"), "id");
    // Kept as raw text, so the comparison at the end covers the whole record, including the
    // modified date and the etag. This needs the service to write an unchanged record the same way
    // each time.
    const std::string before = http->send("GET", "/libraries/" + lib).body;
    const std::string elements = "/libraries/" + lib + "/elements";
    // Puts the given members into a single representation whose other parts are in order, so that
    // the refusal can be put down to the member under test.
    auto withRepresentation = [](const std::string& members) {
        return R"({"name":"n","type":"t","representations":[{"type":"image/png",)" + members + "}]}";
    };
    struct Case {
        const char* method;
        std::string target;
        std::string body;
    };
    for (const Case& c : {
             Case{"POST", "/libraries", R"({"name":5})"},
             Case{"POST", "/libraries", R"({"name":"n","custom_data":[1]})"},
             Case{"POST", "/libraries", R"({"follow":"yes","id":"x","url":"https://a/b"})"},
             Case{"POST", "/libraries", R"({"follow":true,"id":7,"url":"https://a/b"})"},
             Case{"POST", elements, R"({"name":"n","type":"t","source":5})"},
             Case{"POST", elements, R"({"self":[]})"},
             Case{"POST", elements, R"({"source":{"id":5,"elements":[]}})"},
             Case{"POST", elements, withRepresentation(R"("width":"10")")},
             Case{"POST", elements, withRepresentation(R"("height":1.5)")},
             Case{"POST", elements, withRepresentation(R"("is_full_size":"yes")")},
             Case{"POST", elements, withRepresentation(R"("relationship":5)")},
             Case{"POST", elements, withRepresentation(R"("children":{})")},
             Case{"POST", elements, withRepresentation(R"("source":"file")")},
             Case{"POST", elements, withRepresentation(R"("source":{"path":5})")},
             Case{"POST", elements, withRepresentation(R"("source":{"url":"u","createLink":1})")},
             Case{"PUT", elements + "/" + element, R"({"name":5})"},
             Case{"PUT", elements + "/" + element,
                  R"({"groups":{"$default":[{"id":")" + group + R"(","order":5}]}})"},
             Case{"PUT", elements + "/" + element, R"({"representations":[{"id":5}]})"},
             Case{"POST", "/libraries/" + lib + "/groups", R"({"name":5,"order":"k"})"},
             Case{"POST", "/libraries/" + lib + "/groups", R"({"name":"g","classifier":false})"},
             Case{"POST", "/libraries/" + lib + "/groups", R"({"name":"g","parent_id":5})"},
             Case{"PUT", "/libraries/" + lib + "/groups/" + group, R"({"order":5})"},
             Case{"POST", "/notifications/libraries/sync", R"({"state":5})"},
         }) {
        HttpAnswer a = http->send(c.method, c.target, c.body);
        EXPECT_EQ(a.status, 400) << c.method << " " << c.target << " " << c.body << " -> " << a.body;
        EXPECT_TRUE(parseJson(a.body).HasMember("error")) << a.body;
    }
    // In a batch the entry is refused in its place.
    auto answer =
        call("PATCH", "/libraries/" + lib, R"([{"method":"POST","path":"groups","body":{"name":5}}])");
    ASSERT_TRUE(answer.IsArray());
    // The batch as a whole answers 200, which call() has checked; the refusal shows up only in the
    // entry's own place in the array.
    EXPECT_EQ(str(answer[0], "error"), "name must be a string");

    // Checks the refused POSTs to /libraries, which the record of this one library could not
    // reveal.
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 1u);
    // An element stored by mistake would show here too, since adding one moves the library's
    // modified date, as the library poll test relies on.
    EXPECT_EQ(http->send("GET", "/libraries/" + lib).body, before) << "a refused request changed nothing";
}

TEST_F(ServiceTest, AnswersABodyBeyondTheLimitWith413BeforeClosing) {
    namespace asio = boost::asio;
    // Uses a bare socket because the request has to announce a length that it never sends.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), process->port()});
    // The announced length is 64 * 1024 * 1024 + 1 bytes, but a single byte of body follows. The
    // service must therefore decide from the header; if it waited for the body, no answer would
    // come.
    const std::string head = std::string("POST /libraries HTTP/1.1\r\nHost: 127.0.0.1\r\ntoken: ") +
                             LibraryProcess::kToken + "\r\nContent-Length: 67108865\r\n\r\n{";
    asio::write(socket, asio::buffer(head));
    std::string received;
    boost::system::error_code ec;
    // Reads until the other side closes, and the end must be a clean eof. A connection reset would
    // end the read with another error and could lose the answer before the client has read it. A
    // service that kept the connection open would leave this read waiting.
    asio::read(socket, asio::dynamic_buffer(received), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(received.rfind("HTTP/1.1 413 ", 0), 0u) << received;
    // The header ends at the first blank line, four characters long, and the JSON body starts
    // right after it.
    const size_t body = received.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << received;
    EXPECT_TRUE(parseJson(received.substr(body + 4)).HasMember("error")) << received;
    EXPECT_EQ(call("GET", "/libraries")["libraries"].Size(), 0u);
}

// Follows two elements, one made by copying a file and one by moving it, through storage,
// replacement of their representations and removal, and looks at the files on disk after each
// step.
TEST_F(ServiceTest, KeepsRepresentationContentInItsDataFolder) {
    std::string lib = makeLibrary("L");
    auto copied = makeElement(lib, "copied", "copied bytes");
    auto moved = makeElement(lib, "moved", "moved bytes", true);
    EXPECT_TRUE(fs::exists(temp.path() / "copied.png")) << "a copy leaves the file it was given";
    EXPECT_FALSE(fs::exists(temp.path() / "moved.png")) << "a move takes it";

    for (auto* e : {&copied, &moved}) {
        EXPECT_EQ(str(*e, "type"), kGraphic);
        EXPECT_FALSE((*e)["is_auto_named"].GetBool());
        EXPECT_EQ(str(*e, "element_ref"),
                  "cloud-asset://localhost/assets/orvex-libraries/" + lib + ";node=" + str(*e, "id"));
        EXPECT_EQ((*e)["custom_data"]["ns#k"]["v"].GetInt(), 1);
        ASSERT_EQ((*e)["representations"].Size(), 1u);
        auto& rep = (*e)["representations"][0];
        EXPECT_EQ(str(rep, "relationship"), "primary");
        std::string path = str(rep, "path");
        // rfind with position 0 tests for a prefix: the stored path must be absolute and lie under
        // the content folder.
        EXPECT_EQ(path.rfind(wire(fs::absolute(data() / "content")), 0), 0u) << path;
        // The path can be had from the record or from this route, and both must name the same
        // file.
        auto pathAnswer = call("GET", "/libraries/" + lib + "/elements/" + str(*e, "id") +
                                          "/representations/" + str(rep, "id") + "/path");
        EXPECT_EQ(str(pathAnswer, "path"), path);
        EXPECT_EQ(readFile(fs::u8path(path)), e == &copied ? "copied bytes" : "moved bytes");
        // The length is that of the stored bytes: "copied bytes" has 12 characters and "moved
        // bytes" has 11.
        EXPECT_EQ(rep["content_length"].GetUint64(), e == &copied ? 12u : 11u);
    }

    // The rendition of an image element is its image, whatever the size.
    std::string id = str(copied, "id");
    auto rendition = call("GET", "/libraries/" + lib + "/elements/" + id + "/renditions/256/path");
    EXPECT_EQ(str(rendition, "path"), str(copied["representations"][0], "path"));
    call("GET", "/libraries/" + lib + "/elements/" + id + "/renditions/full/path");
    // The size is part of the path, so a value that is neither a number nor a known word must end
    // in 404 and not in a lookup.
    call("GET", "/libraries/" + lib + "/elements/" + id + "/renditions/../path", "", 404);
    call("POST",
         "/libraries/" + lib + "/elements/" + id + "/representations/" +
             str(copied["representations"][0], "id") + "/report_usage",
         R"({"optName":"open"})");

    // Replacing the set keeps a representation named by id and drops the other's file.
    std::string oldPath = str(copied["representations"][0], "path");
    auto json = temp.path() / "alt.json";
    writeFile(json, "{}");
    // Three kinds of entry in one set: an id alone keeps the existing representation, a path
    // brings in a new file, and a URL with createLink becomes an external link. The answer keeps
    // the order of the request, which the indexes below depend on.
    auto replaced = call(
        "PUT", "/libraries/" + lib + "/elements/" + str(moved, "id"),
        R"({"representations":[{"id":")" + str(moved["representations"][0], "id") +
            R"("},{"type":"application/json","custom_data":{},"source":{"path":")" + wire(json) +
            R"("},"relationship":"alternate"},{"type":"text/uri-list","custom_data":{},"source":{"url":"https://x/y","createLink":true},"relationship":"rendition"}]})");
    ASSERT_EQ(replaced["representations"].Size(), 3u);
    EXPECT_EQ(str(replaced["representations"][0], "id"), str(moved["representations"][0], "id"));
    EXPECT_TRUE(replaced["representations"][2]["is_external_link"].GetBool());
    EXPECT_EQ(str(replaced["representations"][2], "url"), "https://x/y");
    // An external link has no file in the store, so there is no path to give.
    call("GET",
         "/libraries/" + lib + "/elements/" + str(moved, "id") + "/representations/" +
             str(replaced["representations"][2], "id") + "/path",
         "", 404);
    // An empty array removes the representations, unlike leaving the member out, which keeps them
    // as the group test's updates do. The null in custom_data is again stored as a value.
    auto dropped = call("PUT", "/libraries/" + lib + "/elements/" + id,
                        R"({"name":"renamed","representations":[],"custom_data":{"ns#k":null}})");
    EXPECT_EQ(str(dropped, "name"), "renamed");
    ASSERT_TRUE(dropped["modified_date"].IsInt64());
    ASSERT_TRUE(dropped["custom_data"].HasMember("ns#k"));
    EXPECT_TRUE(dropped["custom_data"]["ns#k"].IsNull());
    EXPECT_FALSE(fs::exists(fs::u8path(oldPath)));

    // This file belongs to the representation kept by id above, so it must have outlived the
    // replacement and goes only with its element.
    std::string movedPath = str(replaced["representations"][0], "path");
    call("DELETE", "/libraries/" + lib + "/elements/" + str(moved, "id") + "?permanent=true");
    EXPECT_FALSE(fs::exists(fs::u8path(movedPath)));
    // The first element has lost its representations but is still an element, so it stays in the
    // list.
    auto list = elementsOf(lib);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(str(list[0], "id"), id);
}

TEST_F(ServiceTest, IdsAndPathsCannotEscapeTheDataFolder) {
    std::string lib = makeLibrary("L");
    // These targets step upwards with "..", plainly or with an encoded slash, or put a dot into an
    // id. A service that joined them to a folder name could reach files such as state.json.
    for (std::string target : std::vector<std::string>{
             "/libraries/..", "/libraries/../state.json", "/libraries/" + lib + "/elements/..%2F..",
             "/libraries/" + lib + "/groups/a.b", "/libraries/" + lib + "/elements/a/../../x"})
        EXPECT_EQ(http->send("GET", target).status, 404) << target;

    // Tries to make an element from the given path and expects 400. The path goes into the JSON as
    // it is, so it must hold no quotes or backslashes, which wire() sees to by using forward
    // slashes.
    auto refused = [&](const std::string& path, bool move) {
        return call("POST", "/libraries/" + lib + "/elements",
                    R"({"name":"n","type":"t","representations":[{"type":"image/png","source":{"path":")" +
                        path + R"(","moveFile":)" + (move ? "true" : "false") +
                        R"(},"relationship":"primary"}]})",
                    400);
    };
    // With moveFile set, accepting this path would take the service's own state file out of its
    // place.
    refused(wire(fs::absolute(data() / "state.json")), true);
    // As text this path begins with the content folder, but it resolves to state.json. A prefix
    // check without resolving the ".." first would be fooled.
    refused(wire(fs::absolute(data() / "content" / ".." / "state.json")), true);
    refused("relative/file.png", false);
    refused(wire(temp.path() / "missing.png"), false);
    EXPECT_TRUE(fs::exists(data() / "state.json"));
    EXPECT_EQ(elementsOf(lib).Size(), 0u);

    // The library's temporary folder is the one place inside the store a client may hand files from.
    auto tempDir = call("GET", "/libraries/" + lib + "/temp_dir");
    fs::path folder = fs::u8path(str(tempDir, "path"));
    EXPECT_TRUE(fs::is_directory(folder));
    // The name has two dots in a row, a space and an extension in capitals, yet it is a legal file
    // name and must not be mistaken for a path step.
    writeFile(folder / "shot..weird name.PNG", "png");
    auto made =
        call("POST", "/libraries/" + lib + "/elements",
             R"({"name":"n","type":"t","representations":[{"type":"image/png","source":{"path":")" +
                 wire(folder / "shot..weird name.PNG") + R"(","moveFile":true},"relationship":"primary"}]})");
    std::string stored = str(made["representations"][0], "path");
    // The stored name is built from the representation's id, so nothing of the client's name
    // remains: "shot..weird name.PNG" becomes the id followed by ".png".
    EXPECT_EQ(fs::u8path(stored).filename(), fs::u8path(str(made["representations"][0], "id") + ".png"))
        << "stored under the service's own name";
    EXPECT_FALSE(fs::exists(folder / "shot..weird name.PNG"));
}

// Builds a small tree, a parent p with a child c, and places e1 in c and e2 in p. The two ways of
// deleting a group are then told apart by which groups and elements are left.
TEST_F(ServiceTest, KeepsGroupsAndTheirElements) {
    std::string lib = makeLibrary("L");
    auto parent = call("POST", "/libraries/" + lib + "/groups",
                       R"({"name":"Parent","order":"k","classifier":"$default"})");
    std::string p = str(parent, "id");
    EXPECT_EQ(str(parent, "classifier"), "$default");
    auto child = call("POST", "/libraries/" + lib + "/groups",
                      R"({"name":"Child","order":"s","classifier":"$default","parent_id":")" + p + R"("})");
    std::string c = str(child, "id");
    call("POST", "/libraries/" + lib + "/groups", R"({"name":"x","order":"s","parent_id":"nope"})", 400);

    auto renamed = call("PUT", "/libraries/" + lib + "/groups/" + c, R"({"name":"Kid"})");
    EXPECT_EQ(str(renamed, "name"), "Kid");
    ASSERT_TRUE(renamed["modified_date"].IsUint64());
    EXPECT_EQ(str(call("PUT", "/libraries/" + lib + "/groups/" + p, R"({"order":"w"})"), "order"), "w");
    // The child c already hangs under p, so this would close a circle in which neither group has a
    // way up to the top level.
    call("PUT", "/libraries/" + lib + "/groups/" + p, R"({"order":"w","parent_id":")" + c + R"("})", 400);
    // A null parent_id moves the group to the top level. The answer then carries an empty string;
    // had the member been left out, str() would return its "<missing parent_id>" text.
    EXPECT_EQ(str(call("PUT", "/libraries/" + lib + "/groups/" + c, R"({"order":"m","parent_id":null})"),
                  "parent_id"),
              "");
    // Puts the child back under p, since the deletions below need the tree as it was.
    call("PUT", "/libraries/" + lib + "/groups/" + c, R"({"order":"m","parent_id":")" + p + R"("})");

    std::string e1 = str(makeElement(lib, "e1", "1"), "id");
    std::string e2 = str(makeElement(lib, "e2", "2"), "id");
    // The request sorts placements by classifier, while the answer gives them as one flat list of
    // group ids and orders.
    auto placed = call("PUT", "/libraries/" + lib + "/elements/" + e1,
                       R"({"groups":{"$default":[{"id":")" + c + R"(","order":"n"}]}})");
    ASSERT_EQ(placed["groups"].Size(), 1u);
    EXPECT_EQ(str(placed["groups"][0], "id"), c);
    EXPECT_EQ(str(placed["groups"][0], "order"), "n");
    call("PUT", "/libraries/" + lib + "/elements/" + e2,
         R"({"groups":{"$default":[{"id":")" + p + R"(","order":"n"}]}})");
    call("PUT", "/libraries/" + lib + "/elements/" + e2,
         R"({"groups":{"$default":[{"id":"nope","order":"n"}]}})", 400);
    // An empty list clears the placements of its own classifier alone, so e2 keeps its place under
    // $default.
    EXPECT_EQ(
        call("PUT", "/libraries/" + lib + "/elements/" + e2, R"({"groups":{"other":[]}})")["groups"].Size(),
        1u);

    // Without contents the child moves up and its element stays; with contents everything goes.
    auto three = call("POST", "/libraries/" + lib + "/groups",
                      R"({"name":"Three","order":"y","parent_id":")" + c + R"("})");
    // Before this the tree is p, c, Three. With c gone, Three must hang under p, which is what
    // index 1 of the record shows.
    call("DELETE", "/libraries/" + lib + "/groups/" + c);
    auto record = call("GET", "/libraries/" + lib);
    ASSERT_EQ(record["groups"].Size(), 2u);
    EXPECT_EQ(str(record["groups"][1], "parent_id"), p);
    auto elements = elementsOf(lib);
    ASSERT_EQ(elements.Size(), 2u);
    // Child groups move up to the parent but elements do not: e1 ends in no group at all, which is
    // why it survives the next deletion.
    EXPECT_EQ(elements[0]["groups"].Size(), 0u) << "e1 left the removed group";

    // Takes p, the group Three below it and the element e2 placed in p. Only e1 is left.
    call("DELETE", "/libraries/" + lib + "/groups/" + p + "?include_contents=true&permanent=true");
    record = call("GET", "/libraries/" + lib);
    EXPECT_EQ(record["groups"].Size(), 0u) << "the descendant went with it";
    elements = elementsOf(lib);
    ASSERT_EQ(elements.Size(), 1u);
    EXPECT_EQ(str(elements[0], "id"), e1);
    (void)three;
}

TEST_F(ServiceTest, RunsABatchInOrderResolvingBackReferences) {
    std::string lib = makeLibrary("L");
    std::string kept = str(makeElement(lib, "kept", "k"), "id");
    // Entries count from 0, and $0.id stands for the id in the answer to entry 0. Entry 1 uses it
    // as its parent, entry 2 places the element in the group made by entry 1, and an empty path
    // means the library itself.
    std::string batch =
        R"([)"
        R"({"method":"POST","path":"groups","body":{"name":"A","order":"s","classifier":"$default"}},)"
        R"({"method":"POST","path":"groups","body":{"name":"B","order":"w","classifier":"$default","parent_id":"$0.id"}},)"
        R"({"method":"PUT","path":"elements/)" +
        kept +
        R"(","body":{"groups":{"$default":[{"id":"$1.id","order":"n"}]}}},)"
        R"({"method":"PUT","path":"groups/$0.id","body":{"order":"z"}},)"
        R"({"method":"DELETE","path":"groups/$7.id?include_contents=true"},)"
        R"({"method":"PUT","path":"","body":{"name":"Batched"}},)"
        R"({"method":"PUT","path":"?preserve_modified=true","body":{"custom_data":{"ns#b":true}}},)"
        R"({"method":"PATCH","path":"","body":[]},)"
        R"({"method":"GET","path":""}])";
    auto answer = call("PATCH", "/libraries/" + lib, batch);
    ASSERT_TRUE(answer.IsArray());
    ASSERT_EQ(answer.Size(), 9u);
    std::string a = str(answer[0], "id"), b = str(answer[1], "id");
    EXPECT_EQ(str(answer[1], "parent_id"), a);
    EXPECT_EQ(str(answer[2]["groups"][0], "id"), b);
    EXPECT_EQ(str(answer[3], "order"), "z");
    // Entry 4 refers to entry 7, which has not run yet. Its error neither stops the batch nor
    // undoes it, as entry 5 still renames the library.
    EXPECT_TRUE(answer[4].HasMember("error")) << "a reference to a later entry does not resolve";
    EXPECT_EQ(str(answer[5], "name"), "Batched");
    EXPECT_TRUE(answer[6]["modified_date"].IsUint64());
    EXPECT_TRUE(answer[7].HasMember("error")) << "no batch inside a batch";
    // The last entry reads the library after the others have run, so it must already show the new
    // name, the custom data and both groups.
    auto& record = answer[8];
    EXPECT_EQ(str(record, "id"), lib);
    EXPECT_EQ(str(record, "name"), "Batched");
    EXPECT_TRUE(record["custom_data"]["ns#b"].GetBool());
    ASSERT_EQ(record["groups"].Size(), 2u);
    EXPECT_FALSE(record.HasMember("elements")) << "the closing record is the library's record alone";
    auto elements = elementsOf(lib);
    ASSERT_EQ(elements.Size(), 1u);
    EXPECT_EQ(str(elements[0]["groups"][0], "id"), b);

    // The stored state is what the answer said.
    auto again = call("GET", "/libraries/" + lib);
    EXPECT_EQ(again["groups"].Size(), 2u);
    // Group A is still first although its order "z" now sorts after B's "w". The list is not
    // sorted by order; a client has to do that itself.
    EXPECT_EQ(str(again["groups"][0], "order"), "z");

    // An empty batch changes nothing.
    EXPECT_EQ(call("PATCH", "/libraries/" + lib, "[]").Size(), 0u);
}

// "source" copies elements and "self" moves them. Both give the elements of the target library in
// the answer, and the counts at the end tell the two apart.
TEST_F(ServiceTest, CopiesAndMovesElementsBetweenLibraries) {
    std::string from = makeLibrary("From"), to = makeLibrary("To");
    auto e1 = makeElement(from, "one", "first");
    auto e2 = makeElement(from, "two", "second");
    // Names the second element first, so an answer in order of creation would be noticed.
    auto copies = call("POST", "/libraries/" + to + "/elements",
                       R"({"source":{"id":")" + from + R"(","elements":[")" + str(e2, "id") + R"(",")" +
                           str(e1, "id") + R"("]}})");
    ASSERT_EQ(copies["elements"].Size(), 2u);
    EXPECT_EQ(str(copies["elements"][0], "name"), "two") << "in the order asked";
    EXPECT_NE(str(copies["elements"][0], "id"), str(e2, "id"));
    std::string copyPath = str(copies["elements"][0]["representations"][0], "path");
    // The copy must have a file of its own; with a shared one, removing either element would take
    // the content from the other.
    EXPECT_NE(copyPath, str(e2["representations"][0], "path"));
    EXPECT_EQ(readFile(fs::u8path(copyPath)), "second");

    auto moved = call("POST", "/libraries/" + to + "/elements",
                      R"({"self":{"id":")" + from + R"(","elements":[")" + str(e1, "id") + R"("]}})");
    ASSERT_EQ(moved["elements"].Size(), 1u);
    EXPECT_EQ(readFile(fs::u8path(str(moved["elements"][0]["representations"][0], "path"))), "first");
    // The source library had two elements and lost one to the move, while the target has two
    // copies and the moved one, which makes three.
    EXPECT_EQ(elementsOf(from).Size(), 1u);
    EXPECT_EQ(elementsOf(to).Size(), 3u);
    call("POST", "/libraries/" + to + "/elements",
         R"({"source":{"id":")" + from + R"(","elements":["nope"]}})", 400);
}

// Reads the file straight after each answer without waiting, so the service must have written it
// before it answers.
TEST_F(ServiceTest, WritesTheLookupFile) {
    std::string lib = makeLibrary("Looked up");
    std::string e = str(makeElement(lib, "pic", "x"), "id");
    auto lookup =
        parseJson(readFile(data() / "Orvex" / "Lumosphere Libraries" / "LIBS" / "librarylookupfile"));
    ASSERT_TRUE(lookup["elementTypes"].IsArray());
    EXPECT_EQ(std::string(lookup["elementTypes"][0].GetString()), kGraphic);
    auto& entry = lookup["libraries"][lib.c_str()];
    EXPECT_EQ(str(entry, "name"), "Looked up");
    EXPECT_EQ(str(entry, "domain"), "localhost");
    auto& element = entry["elements"][e.c_str()];
    // The type is stored as a position in the elementTypes list: 0 leads to the graphic type
    // checked above.
    EXPECT_EQ(element["type"].GetInt(), 0);
    EXPECT_EQ(str(element, "name"), "pic");
    EXPECT_EQ(readFile(fs::u8path(str(element["reps"][0], "path"))), "x");

    call("DELETE", "/libraries/" + lib);
    // The file has to be read and parsed again, since the earlier document is a copy in memory.
    lookup = parseJson(readFile(data() / "Orvex" / "Lumosphere Libraries" / "LIBS" / "librarylookupfile"));
    EXPECT_FALSE(lookup["libraries"].HasMember(lib.c_str()));
}

// ---- Notification long polls ------------------------------------------------------------------

// The reply as the next request's body, which is how the client sends what it knows.
std::string versionsBody(const rapidjson::Value& reply) {
    // The Writer adds no white space, and RapidJSON keeps members in the order they were parsed.
    // Texts made here can therefore be compared directly, as the library poll test does.
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    reply.Accept(w);
    return b.GetString();
}

// Covers both sides of the long poll: an answer at once when the client's versions differ from the
// service's, and a wait when they agree.
TEST_F(ServiceTest, LibraryPollAnswersAChangeByAnotherClientAndHoldsOtherwise) {
    std::string lib = makeLibrary("Watched");
    // What the client does not know yet is answered at once, without holding the poll.
    const size_t heldAtFirst = process->logLinesContaining("holding a library poll");
    auto first = call("POST", "/notifications/libraries", "{}");
    // Counting log lines shows that the poll was not held, without a limit on the time, which a
    // slow machine could exceed.
    EXPECT_EQ(process->logLinesContaining("holding a library poll"), heldAtFirst);
    ASSERT_TRUE(first[lib.c_str()].IsInt64());
    EXPECT_EQ(first[lib.c_str()].GetInt64(), call("GET", "/libraries/" + lib)["modified_date"].GetInt64());

    // Knowing everything, the poll is held for the poll time-out and answers the same versions.
    std::string known = versionsBody(first);
    auto t0 = Clock::now();
    auto same = call("POST", "/notifications/libraries", known);
    // A lower bound only: a slow machine makes the answer later, never earlier, so the check does
    // not fail under load.
    EXPECT_GE(Clock::now() - t0, milliseconds(600));
    EXPECT_EQ(versionsBody(same), known);
    // The client may also send each version as an object.
    t0 = Clock::now();
    call("POST", "/notifications/libraries",
         R"({")" + lib + R"(":{"modified_date":)" + std::to_string(first[lib.c_str()].GetInt64()) + "}}");
    EXPECT_GE(Clock::now() - t0, milliseconds(600));

    // A change made by one client answers the polls that every other client holds.
    auto hold = [&] {
        // The async policy forces a thread of its own. A deferred call would not start before
        // get(), so the wait for the log lines below would never see these polls. The captured
        // text must outlive the futures, which holds because they are declared after it and wait
        // for their threads when destroyed.
        return std::async(std::launch::async, [&] {
            // Each thread makes its own client, as the main thread goes on using the fixture's
            // one.
            HttpClient other = process->client();
            return other.send("POST", "/notifications/libraries", known);
        });
    };
    const size_t heldBefore = process->logLinesContaining("holding a library poll");
    auto poll1 = hold();
    auto poll2 = hold();
    // Both polls must be held before the change is made. Otherwise one could arrive after it, be
    // answered at once, and pass without having tested the release. The count starts from
    // heldBefore because earlier polls left such lines too.
    ASSERT_TRUE(process->waitForLogLines("holding a library poll", heldBefore + 2));
    makeElement(lib, "new", "n");
    rapidjson::Document changed;
    for (auto* poll : {&poll1, &poll2}) {
        const HttpAnswer answer = poll->get();
        EXPECT_EQ(answer.status, 200);
        // A poll answered at its time-out would carry the versions it was sent.
        changed = parseJson(answer.body);
        EXPECT_GT(at(changed, lib).GetInt64(), first[lib.c_str()].GetInt64())
            << "answered on the change, not at the time-out";
    }

    // A removed library is missing from the answer; a new one is in it.
    std::string other = makeLibrary("Other");
    call("DELETE", "/libraries/" + lib);
    // The versions sent still name the deleted library and lack the new one. The answer is the
    // full current set, so a client learns of a removal from the missing member.
    auto after = call("POST", "/notifications/libraries", versionsBody(changed));
    EXPECT_FALSE(after.HasMember(lib.c_str()));
    EXPECT_TRUE(after.HasMember(other.c_str()));
}

TEST_F(ServiceTest, SyncPollHoldsWhileTheStateIsKnown) {
    auto t0 = Clock::now();
    auto held = call("POST", "/notifications/libraries/sync", R"({"state":"ok"})");
    EXPECT_GE(Clock::now() - t0, milliseconds(600));
    EXPECT_EQ(str(held, "state"), "ok");
    EXPECT_TRUE(held["timestamp"].IsInt64());
    // The client sends the last answer back; and a state the service is not in is answered at once.
    t0 = Clock::now();
    // The last answer goes back complete, with its timestamp, and the poll is still held: the
    // state decides, not the rest of the body.
    call("POST", "/notifications/libraries/sync", versionsBody(held));
    EXPECT_GE(Clock::now() - t0, milliseconds(600));
    const size_t heldBefore = process->logLinesContaining("holding a sync poll");
    // The service is in state "ok", so a client that believes "error" is out of date and must not
    // be kept waiting.
    auto answered = call("POST", "/notifications/libraries/sync",
                         R"({"state":"error","error":{"code":"EXCEEDS_QUOTA"}})");
    EXPECT_EQ(process->logLinesContaining("holding a sync poll"), heldBefore) << "answered at once";
    EXPECT_EQ(str(answered, "state"), "ok");
}

// The same short poll time-out as in ServiceTest, with API version 15, under which the library
// poll answers with etags in place of dates.
class EtagServiceTest : public ServiceFixture {
protected:
    void SetUp() override { start({"--poll-timeout-ms", "700", "--api-version", "15"}); }
};

TEST_F(EtagServiceTest, LibraryPollUsesEtagsFromVersionFifteen) {
    std::string lib = makeLibrary("E");
    // A client that knows the library but has no etag for it sends an empty one and receives the
    // current etag.
    auto first = call("POST", "/notifications/libraries", R"({")" + lib + R"(":""})");
    ASSERT_TRUE(first[lib.c_str()].IsString());
    std::string etag = first[lib.c_str()].GetString();
    EXPECT_EQ(etag, str(call("GET", "/libraries/" + lib), "etag"));
    auto t0 = Clock::now();
    call("POST", "/notifications/libraries", R"({")" + lib + R"(":{"etag":")" + etag + R"("}})");
    EXPECT_GE(Clock::now() - t0, milliseconds(600));
    // A change that keeps the modification date still moves the etag.
    call("PUT", "/libraries/" + lib + "?preserve_modified=true", R"({"custom_data":{"a#b":1}})");
    auto moved = call("POST", "/notifications/libraries", R"({")" + lib + R"(":")" + etag + R"("})");
    EXPECT_NE(std::string(moved[lib.c_str()].GetString()), etag);
}

// ---- Statuses the client tells apart ----------------------------------------------------------

TEST(ServiceStatusTest, AnswersForbiddenWithAndWithoutTheUser) {
    struct Case {
        std::vector<std::string> args;
        bool withUser;
    };
    // Two ways to be refused: the first case names a user, which the answer must repeat as userId,
    // and in the second there is none to name.
    for (const Case& c : {Case{{"--no-access", "--user", "u-17"}, true}, Case{{"--no-user"}, false}}) {
        // Declared before the process and so destroyed after it, when the process no longer uses
        // the folder.
        TempFolder temp;
        LibraryProcess process(temp.path() / "data", c.args);
        HttpClient http = process.client();
        HttpAnswer a;
        // The service answers 503 while it starts, so this repeats until another status comes.
        // 2000 tries with 5 ms between them give it at least 10 seconds, and the last answer stays
        // in a for the checks below.
        for (int i = 0; i < 2000 && (a = http.send("GET", "/libraries")).status == 503; ++i)
            std::this_thread::sleep_for(milliseconds(5));
        EXPECT_EQ(a.status, 403);
        auto body = parseJson(a.body);
        EXPECT_EQ(body.HasMember("userId"), c.withUser) << a.body;
        if (c.withUser) {
            EXPECT_EQ(str(body, "userId"), "u-17");
        }
        // The long poll must be refused as well, and not held, or the client would wait for
        // changes it may not see.
        EXPECT_EQ(http.send("POST", "/notifications/libraries", "{}").status, 403);
    }
}

TEST(ServiceStatusTest, AnswersUnavailableWhileStartingAndStopping) {
    TempFolder temp;
    // The start-up delay of 1500 ms leaves time for the first request to find the service still
    // starting, and the grace of 1000 ms leaves time for one more after the stop.
    LibraryProcess process(temp.path() / "data",
                           {"--startup-delay-ms", "1500", "--stop-grace-ms", "1000", "--fault-mode"});
    HttpClient http = process.client();
    EXPECT_EQ(http.send("GET", "/libraries").status, 503);
    process.waitUntilReady();
    auto poll = std::async(std::launch::async, [&] {
        HttpClient other = process.client();
        return other.send("POST", "/notifications/libraries/sync", R"({"state":"ok"})", milliseconds(20000));
    });
    // Stopping before the poll is held would test a new request during the stop, not the release
    // of a waiting one.
    ASSERT_TRUE(process.waitForLogLines("holding a sync poll", 1));
    EXPECT_EQ(http.send("POST", "/_test/stop").status, 200);
    EXPECT_EQ(poll.get().status, 503) << "a held poll is answered when the service stops";
    // Has to run within the grace period, while the process still listens; after it there would be
    // no answer at all.
    EXPECT_EQ(http.send("GET", "/libraries").status, 503);
    EXPECT_TRUE(process.waitForExit(milliseconds(10000)));
    // The log is read after the process has ended, so its last line must have been written out by
    // then.
    EXPECT_NE(process.log().find("stopped"), std::string::npos);
}

} // namespace
} // namespace lumo::test
