// Edit requests: which are taken, their acknowledgement and the callback that follows it.

#include "AccessorFixture.h"

#include <OrvexMox/JSONTextReader.h>
#include <cctype>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

using namespace accessor_test;

namespace {

using Edits = std::vector<std::pair<orvexLumoLib::eElementAction, std::string>>;

// Members of a request; a member set to nullptr is left out, one named in `raw` is written as that
// JSON text instead.
struct Request {
    // The defaults together make a request that is accepted: this application, this executable,
    // and an element with a PNG, which the fixture registers for graphics. A test changes one
    // member to see what that member alone decides.
    const char* appCode = kAppId;
    std::string path = currentExecutablePath();
    const char* action = nullptr;
    const char* requestId = "req-1";
    const char* elementRef = kRefA1;
    std::vector<std::pair<std::string, std::string>> raw;

    // Writes the five known members in a fixed order. An entry in raw takes the place of the
    // member with the same key; a key that is none of the five is ignored.
    std::string text() const {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        const auto member = [&](const char* key, const char* value) {
            for (const auto& [rawKey, json] : raw) {
                if (rawKey == key) {
                    writer.Key(key);
                    // The text goes out unquoted and unescaped, so "1" becomes a number, where
                    // String would write the text "1". The type argument is not written and does
                    // not have to match the JSON given.
                    writer.RawValue(json.c_str(), json.size(), rapidjson::kObjectType);
                    return;
                }
            }
            // Leaving the member out is different from writing null, which is done through raw.
            if (value) {
                writer.Key(key);
                writer.String(value);
            }
        };
        member("appCode", appCode);
        member("path", path.c_str());
        member("action", action);
        member("requestID", requestId);
        member("elementRef", elementRef);
        writer.EndObject();
        return buffer.GetString();
    }
};

class EditRequestsTest : public AccessorTest {
protected:
    // The order matters: the lookup file must exist before the start, so that the elements are
    // known when a request arrives. The executable path is checked first because each default
    // request carries it.
    void SetUp() override {
        ASSERT_FALSE(currentExecutablePath().empty());
        writeLookupFile(kLookupFile);
        ASSERT_EQ(initialize(), nullptr);
    }
    // From another application's own end point, as the requests come.
    void request(const std::string& payload,
                 const orvexLumoLib::MessageSender& sender = orvexLumoLib::MessageSender("EDITOR")) {
        deliver(kEditElementRequestMessageType, payload, sender);
    }
    // Filtering by type keeps the AppReady message sent during SetUp out of the count.
    std::vector<std::string> acknowledged() const { return ipcc->sentPayloads(kEditAcceptedMessageType); }
};

TEST_F(EditRequestsTest, AnAcceptedRequestIsAcknowledgedThenHandedOn) {
    struct Case {
        const char* action;
        orvexLumoLib::eElementAction expected;
    };
    const Case cases[] = {{nullptr, orvexLumoLib::kElementActionEdit},
                          {"edit", orvexLumoLib::kElementActionEdit},
                          {"openStock", orvexLumoLib::kElementActionOpenStock},
                          {"sendTo", orvexLumoLib::kElementActionSendTo}};
    Edits expected;
    for (const Case& c : cases) {
        // The quotes in the id are escaped in the request's JSON. The acknowledgement must carry
        // the plain id again, not its escaped form and not wrapped in JSON.
        request(Request{.action = c.action, .requestId = "the \"id\" as it came"}.text());
        expected.emplace_back(c.expected, kRefA1);
    }
    // Waits for the callback queue to run dry; without that, the edits could still be incomplete
    // when they are compared.
    const Heard after = heard();
    EXPECT_EQ(after.edits, expected);
    EXPECT_FALSE(after.offTheCallbackQueue);
    EXPECT_EQ(acknowledged(), std::vector<std::string>(4, "the \"id\" as it came"));
    // Each request was acknowledged before the application heard of it.
    ASSERT_EQ(after.acknowledgedBeforeEdit.size(), 4u);
    for (size_t edit = 0; edit < 4; ++edit) {
        // At least, not exactly: the callbacks run on their own queue while the loop goes on
        // sending. The first callback sees 1 acknowledgement or more, up to all 4.
        EXPECT_GE(after.acknowledgedBeforeEdit[edit], edit + 1) << edit;
    }
}

TEST_F(EditRequestsTest, ADeeplyNestedRequestIsDroppedWithoutExhaustingTheStack) {
    const auto withExtra = [](size_t depth) {
        std::string text = Request{}.text();
        // Position 1 is just behind the opening brace, so the nested arrays come before the
        // members that matter and have to be read past to reach them.
        return text.insert(1, R"("extra": )" + nestedArrays(depth) + ",");
    };
    ASSERT_SURVIVES_ON_SMALL_STACK(request(withExtra(kOverflowingDepth)));
    request(withExtra(kOverflowingDepth));
    EXPECT_TRUE(acknowledged().empty());
    // Within the limit the same request is taken.
    request(withExtra(OrvexMox::kMaxJSONNestingDepth - 1));
    EXPECT_EQ(acknowledged(), std::vector<std::string>{"req-1"});
    EXPECT_EQ(heard().edits, (Edits{{orvexLumoLib::kElementActionEdit, kRefA1}}));
}

TEST_F(EditRequestsTest, RequestsNotForThisApplicationOrNotWellFormedAreDropped) {
    const std::filesystem::path otherFile = folder / "other.exe";
    std::filesystem::create_directories(folder);
    // The file has to exist, so that this request is refused for naming a different file and not
    // for naming a missing one, which is a case of its own.
    std::ofstream(otherFile) << "x";
    struct Case {
        const char* what;
        std::string payload;
    };
    // Most cases change a single member of an acceptable request, so the refusal can be traced to
    // it. The element kRefA2 is in the tables but has only an svg, which is not among the
    // registered extensions.
    const Case cases[] = {
        {"not JSON", "{"},
        {"not an object", R"(["appCode"])"},
        {"another application", Request{.appCode = "another-app"}.text()},
        {"another executable", Request{.path = otherFile.string()}.text()},
        {"an executable that does not exist", Request{.path = (folder / "none.exe").string()}.text()},
        {"an action in another case", Request{.action = "Edit"}.text()},
        {"an unknown action", Request{.action = "delete"}.text()},
        {"no appCode", Request{.appCode = nullptr}.text()},
        {"no requestID", Request{.requestId = nullptr}.text()},
        {"no elementRef", Request{.elementRef = nullptr}.text()},
        {"a reference that is no element reference", Request{.elementRef = "lib-a;node=e-1"}.text()},
        {"an element this application does not open", Request{.elementRef = kRefA2}.text()},
        {"an element of another library",
         Request{.elementRef = "cloud-asset://example.test/libs/lib-c;node=e-1"}.text()},
        {"members that are not texts", R"({"appCode": 1, "path": [], "requestID": "r", "elementRef": "e"})"},
        {"an appCode that is no text", Request{.raw = {{"appCode", "1"}}}.text()},
        {"a path that is no text", Request{.raw = {{"path", "[]"}}}.text()},
        {"a requestID that is no text", Request{.raw = {{"requestID", "5"}}}.text()},
        {"an elementRef that is no text", Request{.raw = {{"elementRef", "null"}}}.text()},
        {"an action that is no text", Request{.raw = {{"action", "1"}}}.text()},
    };
    for (const Case& c : cases) {
        request(c.payload);
        // Acknowledgements add up over the loop, so once one case is taken, the later ones fail
        // too; the first name reported is the one to look at.
        EXPECT_TRUE(acknowledged().empty()) << c.what;
    }
    EXPECT_TRUE(heard().edits.empty());
}

TEST_F(EditRequestsTest, RequestsComeFromAnyOtherEndPointButNotFromThisProcess) {
    using orvexLumoLib::MessageSender;
    struct Case {
        MessageSender sender;
        bool taken;
    };
    // A sender is refused if it is this process, whatever its end point, or if its end point is
    // empty. The application's own id is no reason to refuse, since another instance uses it too.
    const Case cases[] = {{MessageSender("EDITOR"), true},
                          {MessageSender("LIBS"), true},
                          // Another instance of this application.
                          {MessageSender(kAppId), true},
                          {MessageSender(kAppId, true), false},
                          {MessageSender("EDITOR", true), false},
                          {MessageSender(""), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender.endpoint + (c.sender.thisProcess ? " (this process)" : ""));
        // Counted anew for each sender, because earlier rounds have already added
        // acknowledgements.
        const size_t before = acknowledged().size();
        request(Request{.requestId = "from-elsewhere"}.text(), c.sender);
        EXPECT_EQ(acknowledged().size(), before + (c.taken ? 1 : 0));
    }
    EXPECT_EQ(heard().edits.size(), 3u);
}

TEST_F(EditRequestsTest, TheExecutableMayBeNamedByAnotherPathToTheSameFile) {
    const std::filesystem::path executable = std::filesystem::u8path(currentExecutablePath());
    // The added "." makes the text differ while the file stays the same, so a comparison of path
    // strings would fail here.
    std::vector<std::string> names{(executable.parent_path() / "." / executable.filename()).string()};
#if defined(_WIN32)
    // Names differ in case, the file is the same.
    std::string upper = executable.filename().string();
    for (char& c : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold for letters outside ASCII.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    names.push_back((executable.parent_path() / upper).string());
#else
    std::filesystem::create_directories(folder);
    std::error_code failed;
    std::filesystem::create_symlink(executable, folder / "symbolic-link", failed);
    ASSERT_FALSE(failed) << failed.message();
    names.push_back((folder / "symbolic-link").string());
#endif
    for (const std::string& name : names) {
        request(Request{.path = name}.text());
    }
    // One acknowledgement for each name: two names on either platform.
    EXPECT_EQ(acknowledged().size(), names.size());
}

TEST_F(EditRequestsTest, NoAcknowledgementNoCallback) {
    // Set only after SetUp has started the accessor; an earlier failure would have stopped
    // AppReady and with it the start. The double records a message before it returns the result,
    // so the failed attempt is still counted below.
    ipcc->sendResult = 3;
    request(Request().text());
    EXPECT_EQ(acknowledged().size(), 1u) << "it was tried";
    // The callback depends on the acknowledgement having been sent, so the application does not
    // open an element for a requester that was never told.
    EXPECT_TRUE(heard().edits.empty());
}

TEST_F(EditRequestsTest, NothingIsTakenAfterShutdown) {
    // The request is the one accepted elsewhere, so only the shutdown can be the reason it is
    // dropped.
    accessor.shutdown();
    request(Request().text());
    EXPECT_TRUE(acknowledged().empty());
}

TEST(SameFile, OnlyAbsoluteLocalPathsAreLookedAt) {
    const std::string executable = currentExecutablePath();
    ASSERT_FALSE(executable.empty());
    EXPECT_TRUE(isLocalFilePath(executable));
    EXPECT_TRUE(isSameFile(executable, executable));
    EXPECT_FALSE(isSameFile(executable, ""));
    // Two empty paths are equal as text but name no file, so they are not the same file.
    EXPECT_FALSE(isSameFile("", ""));
#if defined(_WIN32)
    // Nothing on another machine, no device and no "\\?\" path is opened.
    for (const std::string& refused :
         std::vector<std::string>{"\\\\server\\share\\a.exe", "//server/share/a.exe", "\\\\?\\" + executable,
                                  "\\\\.\\PhysicalDrive0", "C:\\NUL", "C:\\dir\\con.txt", "C:\\dir\\aux .log",
                                  "C:\\dir\\NUL:", "C:\\dir\\com1 ", "COM1", "a.exe"}) {
        EXPECT_FALSE(isLocalFilePath(refused)) << refused;
        EXPECT_FALSE(isSameFile(executable, refused)) << refused;
        // Both argument positions are tried, since either path may be the one that has to be
        // refused.
        EXPECT_FALSE(isSameFile(refused, executable)) << refused;
    }
    // A device name counts only when it is the whole name before the extension: "con.txt" is
    // refused, "console.txt" is not. As a folder, "com10" is an ordinary name, and so is "lpt"
    // without a digit.
    for (const char* local : {"C:\\dir\\console.txt", "c:/dir/nul-device.txt", "D:\\com10\\lpt.log"}) {
        EXPECT_TRUE(isLocalFilePath(local)) << local;
    }
#else
    EXPECT_FALSE(isLocalFilePath("relative/a.exe"));
    // The bare file name is refused even though it belongs to the executable, because what it
    // names would depend on the working directory.
    EXPECT_FALSE(isSameFile(executable, std::filesystem::path(executable).filename().string()));
    EXPECT_FALSE(isSameFile(executable, "/no/such/file"));
    // The root is absolute and exists, so this is refused because it is a different file, not
    // because of the form of the path.
    EXPECT_FALSE(isSameFile(executable, "/"));
#endif
}

} // namespace
