// The host layer end to end: one start-up of the SDK for the whole suite, which launches the library
// process on a data folder of its own, then the exported functions as a host calls them.

#include <LumoLibManager/LumoLibManager.h>
#include <TestSupport.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace host_road_test {
namespace {

using namespace std::chrono_literals;
using namespace LumoLibManager;
namespace fs = std::filesystem;

// Bounds no answer of a working system comes near.
constexpr auto kAnswerBound = 30s;

// A file that is missing or cannot be opened reads as an empty string, with no error. The stop
// request relies on this to tell that no port was ever written. Binary mode keeps the bytes as
// they are, so contents can be compared exactly on Windows too.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so it is flushed and closed at the end of this statement. The content
// is therefore on disk before the path goes to the library. An existing file is replaced.
void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The exported functions take paths as UTF-8 in a std::string. Going through u8string gives that
// on Windows too, where path::string() would use the process's narrow code page and could spoil
// other characters.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A path the blocking functions gave, opened as it stands: backslashes on Windows, the native form
// elsewhere.
fs::path openable(const std::string& hostPath) {
#if !defined(_WIN32)
    EXPECT_EQ(hostPath.find('\\'), std::string::npos) << hostPath;
#endif
    return fs::u8path(hostPath);
}

// Four draws written as hex without padding: leading zeros of a draw are dropped, so the length
// varies. That does not matter here, as the text is only ever used whole, as a token.
std::string randomHex() {
    std::random_device random;
    std::ostringstream text;
    text << std::hex << random() << random() << random() << random();
    return text.str();
}

// The library process's own stop request, over loopback with its token.
void askLibraryProcessToStop(const fs::path& portFile, const std::string& token) {
    // An empty text means the library process never got as far as writing its port, so there is
    // nothing to stop.
    const std::string port = readFile(portFile);
    if (port.empty()) {
        return;
    }
#if defined(_WIN32)
    // On Windows no socket call works before WSAStartup.
    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    using Socket = SOCKET;
    auto closeSocket = [](Socket s) { closesocket(s); };
#else
    using Socket = int;
    auto closeSocket = [](Socket s) { ::close(s); };
#endif
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // stoi reads the leading digits, so a line end after the port does no harm, but text that
    // starts with no number throws. htons puts the port in network order: 8080 is 0x1F90 and goes
    // out as the bytes 1F 90.
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If nobody listens on the port any more, connect fails and the request is left out; the
    // socket is closed either way.
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "POST /_test/stop HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\ntoken: " + token +
            "\r\nx-client-version: 3\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(s, request.data(), static_cast<int>(request.size()), 0);
        char answer[512];
        // The answer itself is ignored. Reading until recv gives 0 or an error holds the function
        // back until the other side has closed the connection, which the request asks for with
        // "Connection: close".
        while (::recv(s, answer, sizeof answer, 0) > 0) {
        }
    }
    closeSocket(s);
}

// What a callback of the host layer was called with, and on which thread.
template <typename... Args>
class Answers {
public:
    // The callback holds a bare pointer to this object, so the object must outlive the last call
    // made through it. The tests keep it on the stack and wait with first(), or check count() for
    // functions that answer before they return.
    std::shared_ptr<std::function<void(Args...)>> callback() {
        return std::make_shared<std::function<void(Args...)>>([this](Args... args) {
            std::lock_guard lock(_mutex);
            // References are stored as copies: an argument passed as const LibraryElementData& is
            // kept as a LibraryElementData, since what it refers to need not outlive the call.
            _answers.emplace_back(std::decay_t<Args>(args)...);
            _threads.push_back(std::this_thread::get_id());
            _changed.notify_all();
        });
    }
    /// The first answer, once it came.
    std::tuple<std::decay_t<Args>...> first() {
        // Waits up to kAnswerBound. With no answer by then it records a failure and returns a
        // default-constructed tuple, so the caller can still unpack it. EXPECT is needed here
        // because ASSERT can only be used in functions that return void.
        std::unique_lock lock(_mutex);
        EXPECT_TRUE(_changed.wait_for(lock, kAnswerBound, [&] { return !_answers.empty(); })) << "no answer";
        return _answers.empty() ? std::tuple<std::decay_t<Args>...>() : _answers.front();
    }
    // Does not wait, unlike first(). Called right after an exported function returns, a count of 1
    // shows that the callback had already run by then.
    size_t count() {
        std::lock_guard lock(_mutex);
        return _answers.size();
    }
    // With no answer yet this is the default id, which equals that of no running thread, so a
    // comparison with the current thread fails as it should.
    std::thread::id firstThread() {
        std::lock_guard lock(_mutex);
        return _threads.empty() ? std::thread::id() : _threads.front();
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::tuple<std::decay_t<Args>...>> _answers;
    std::vector<std::thread::id> _threads;
};

// Counts what the host's library-change listener hears; a call still under way keeps it alive.
class ChangeCounter : public std::enable_shared_from_this<ChangeCounter> {
public:
    // shared_from_this needs a shared_ptr that already owns the object; on a plain local object it
    // would throw. The suite makes its counter with make_shared for that reason.
    std::shared_ptr<LibraryChangeListener> listener() {
        return std::make_shared<LibraryChangeListener>([self = shared_from_this()] {
            std::lock_guard lock(self->_mutex);
            ++self->_changes;
            self->_changed.notify_all();
        });
    }
    int changes() {
        std::lock_guard lock(_mutex);
        return _changes;
    }
    // Pass the count read before the action under test. A change that arrives before the wait
    // begins is then not lost: with seen = 3 and the count already at 4, the condition holds at
    // once. A false result means the bound ran out.
    bool waitForMoreThan(int seen) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, kAnswerBound, [&] { return _changes > seen; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _changes = 0;
};

// The start-up, the library process and its data are shared by the tests of this suite, so what
// one test adds is still there for the next. New tests should use names of their own, and one that
// adds a library must mind the exact library list expected in the first test.
class HostRoad : public ::testing::Test {
protected:
    // The token and the registry must be in place before Initialize, because the library process
    // is launched from them. If an ASSERT here fails, the function returns early and leaves
    // defaultLibrary empty, which is what SetUp looks at to skip the tests.
    static void SetUpTestSuite() {
        home = new standins_test::ScopedMessagingHome;
        token = randomHex();
        standins_test::setEnvironment("ORVEX_LIBS_SERVICE_TOKEN", token);
        const fs::path data = home->path() / "library-data";
        home->writeRegistry(
            "{\"LIBS\": {\"program\": " +
            standins_test::jsonString(standins_test::helperProgram("LumoLibraryProcess").string()) +
            ", \"arguments\": [\"--data\", " + standins_test::jsonString(data.string()) +
            ", \"--port-file\", " + standins_test::jsonString(portFile().string()) + ", \"--log-file\", " +
            standins_test::jsonString((home->path() / "library-process.log").string()) +
            ", \"--poll-timeout-ms\", \"2000\", \"--fault-mode\"]}}");
        // The listener is set before Initialize so that the first notification, taken below as the
        // sign that the SDK is up, cannot be missed.
        counter = std::make_shared<ChangeCounter>();
        SetLibraryChangeListener(counter->listener());
        Initialize();
        // The SDK comes up in the background; the host is told once it is.
        ASSERT_TRUE(counter->waitForMoreThan(0)) << "the SDK did not come up";
        // Being up does not yet mean that the service answers: until it does, the id comes back
        // empty. The loop asks again every 100 ms until the bound is reached.
        const auto end = std::chrono::steady_clock::now() + kAnswerBound;
        while ((defaultLibrary = GetDefaultLibraryID()).empty() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(defaultLibrary.empty());
    }

    // The order matters. The listener goes first, so the host hears nothing during shutdown, and
    // the SDK is stopped before the process it talks to. The messaging home goes last, since
    // portFile() reads its path from it.
    static void TearDownTestSuite() {
        ResetLibraryChangeListener();
        Terminate();
        askLibraryProcessToStop(portFile(), token);
        standins_test::unsetEnvironment("ORVEX_LIBS_SERVICE_TOKEN");
        counter.reset();
        delete home;
    }

    // Gives each test a folder named after it inside the messaging home, so files of the same name
    // in two tests do not meet.
    void SetUp() override {
        if (defaultLibrary.empty()) {
            GTEST_SKIP() << "the SDK did not come up";
        }
        work = home->path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(work);
    }

    // Uses home, so it may be called only after SetUpTestSuite has created it and before
    // TearDownTestSuite deletes it.
    static fs::path portFile() { return home->path() / "library-port"; }

    // The one element of the library of that type and name.
    static std::string elementNamed(const std::string& libraryId, const std::string& type,
                                    const std::string& name) {
        // Only the ids of the type are listed, so each name is asked for separately. The loop runs
        // to the end even after a match, so that a second element of the same name is noticed.
        // With no match the result is empty, which callers check.
        std::vector<std::string> ids;
        GetElementIDsForElementType(libraryId, type, ids);
        std::string found;
        for (const std::string& id : ids) {
            if (GetElementName(libraryId, id) == name) {
                EXPECT_TRUE(found.empty()) << "two elements named " << name;
                found = id;
            }
        }
        return found;
    }

    // A pointer, not an object, so that the home is created and removed with the suite and not
    // with the program's static objects.
    static inline standins_test::ScopedMessagingHome* home = nullptr;
    static inline std::string token;
    static inline std::shared_ptr<ChangeCounter> counter;
    static inline std::string defaultLibrary;
    fs::path work;
};

TEST_F(HostRoad, LibrariesAreListedByNameAndAddedOncePerName) {
    EXPECT_EQ(GetLibraryNameFromLibraryID(defaultLibrary), "Your Library");
    EXPECT_EQ(GetDefaultLibraryID(), defaultLibrary);

    // Added in the reverse of the expected order, so the sorted list below cannot come from the
    // order of insertion.
    const std::string beta = AddNewLibrary("beta");
    const std::string alpha = AddNewLibrary("Alpha");
    ASSERT_FALSE(beta.empty());
    ASSERT_FALSE(alpha.empty());
    EXPECT_NE(alpha, beta);
    EXPECT_EQ(AddNewLibrary("Alpha"), alpha) << "a name that exists gives its library";
    EXPECT_EQ(GetLibraryNameFromLibraryID(alpha), "Alpha");
    EXPECT_EQ(GetLibraryNameFromLibraryID("no-such-library"), "");

    // The entry put in beforehand shows whether the function clears the list or appends to it; the
    // loop below starts at 1 to step over it.
    std::vector<std::string> ids{"kept"};
    GetLibraryList(ids);
    std::vector<std::string> names;
    for (size_t i = 1; i < ids.size(); ++i) {
        names.push_back(GetLibraryNameFromLibraryID(ids[i]));
    }
    EXPECT_EQ(ids.front(), "kept") << "the list is appended to";
    // The order ignores case. Comparing bytes would put "Your Library" before "beta", because 'Y'
    // is 0x59 and 'b' is 0x62.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Your Library"}));

    // No library here is read-only, so the list must come back just as it went in.
    std::vector<std::string> readOnly{"kept"};
    GetReadOnlyLibraryList(readOnly);
    EXPECT_EQ(readOnly, std::vector<std::string>{"kept"});
}

TEST_F(HostRoad, ACapsuleKeepsItsFilesInTheirRolesAndItsDescriptionIsReplaced) {
    // Each of the four files gets a different content, so a file stored in the wrong role shows up
    // when it is read back.
    const fs::path package = work / "scene.vugraphic";
    const fs::path json = work / "scene.json";
    const fs::path png = work / "scene.png";
    const fs::path mp4 = work / "scene.mp4";
    writeFile(package, "the package");
    writeFile(json, "{\"version\": 1}");
    writeFile(png, "the image");
    writeFile(mp4, "the video");

    // Read before the call, because the notification may come while CreateCapsule is still
    // running.
    const int changesBefore = counter->changes();
    Answers<bool> added;
    CreateCapsule(defaultLibrary, "Road capsule", utf8(package), utf8(json), utf8(png), utf8(mp4), 7, true,
                  added.callback());
    ASSERT_EQ(added.count(), 1u) << "the callback runs before CreateCapsule returns";
    EXPECT_TRUE(std::get<0>(added.first()));
    // Beyond the timing, this pins the thread: the callback runs on the caller's own, not on one
    // of the SDK's.
    EXPECT_EQ(added.firstThread(), std::this_thread::get_id());
    EXPECT_TRUE(counter->waitForMoreThan(changesBefore)) << "the listener hears of the new capsule";

    // The callback gives only a bool, so the new capsule's id has to be looked up by its name.
    const std::string capsule = elementNamed(defaultLibrary, kElementType_Capsule, "Road capsule");
    ASSERT_FALSE(capsule.empty());
    std::vector<std::string> ofEitherType;
    GetElementIDsForElementTypes(defaultLibrary, {kElementType_Audio, kElementType_Capsule}, ofEitherType);
    EXPECT_NE(std::find(ofEitherType.begin(), ofEitherType.end(), capsule), ofEitherType.end());
    // An empty list of types selects nothing; it does not mean every type.
    std::vector<std::string> ofNoType;
    GetElementIDsForElementTypes(defaultLibrary, {}, ofNoType);
    EXPECT_TRUE(ofNoType.empty());

    // The service took the files over: each path names its own copy in the service's store.
    struct Expected {
        std::string path;
        std::string content;
    };
    const std::vector<Expected> paths{
        {GetPrimaryPath(defaultLibrary, capsule), "the package"},
        {GetAlternatePath(defaultLibrary, capsule), "{\"version\": 1}"},
        {GetRenditionPath(defaultLibrary, capsule, kMimeType_ImagePNG), "the image"},
        {GetRenditionPath(defaultLibrary, capsule, kMimeType_VideoMP4), "the video"},
    };
    for (const Expected& expected : paths) {
#ifdef _WIN32
        EXPECT_EQ(expected.path.find('/'), std::string::npos) << expected.path;
#endif
        EXPECT_EQ(readFile(openable(expected.path)), expected.content) << expected.path;
    }
    // A rendition the capsule does not have and an element that does not exist both give an empty
    // path.
    EXPECT_EQ(GetRenditionPath(defaultLibrary, capsule, kMimeType_AudioMP3), "");
    EXPECT_EQ(GetPrimaryPath(defaultLibrary, "no-such-element"), "");

    const fs::path newJson = work / "scene-2.json";
    writeFile(newJson, "{\"version\": 2}");
    // Counted anew, so that a notification from the creation already counted here cannot pass for
    // one about the update.
    const int changesBeforeUpdate = counter->changes();
    Answers<bool> replaced;
    UpdateCapsuleJson(defaultLibrary, capsule, utf8(newJson), replaced.callback());
    ASSERT_EQ(replaced.count(), 1u);
    EXPECT_TRUE(std::get<0>(replaced.first()));
    EXPECT_TRUE(counter->waitForMoreThan(changesBeforeUpdate));
    // The path is asked for again after the update, since the replaced description may be stored
    // under another one. The package must be unchanged.
    EXPECT_EQ(readFile(openable(GetAlternatePath(defaultLibrary, capsule))), "{\"version\": 2}");
    EXPECT_EQ(readFile(openable(GetPrimaryPath(defaultLibrary, capsule))), "the package");

    // An unknown element still gets its one callback, with false, before the function returns.
    Answers<bool> refused;
    UpdateCapsuleJson(defaultLibrary, "no-such-element", utf8(newJson), refused.callback());
    ASSERT_EQ(refused.count(), 1u);
    EXPECT_FALSE(std::get<0>(refused.first()));
}

TEST_F(HostRoad, StockAudioElementsAreFoundByTheirAddressAndTheirPrimariesDownloaded) {
    const fs::path previewFile = work / "preview-1.mp3";
    writeFile(previewFile, "the preview");
    const StockAudioAssetData licensed("Road song", 4711, "stock-4711", "calm piano", "An Artist", "An Album",
                                       false, true, 93, 120, 2, "pcm", kMimeType_AudioWAV, 1411, 44100,
                                       "https://stock.invalid/previews/4711.mp3", 22050, utf8(previewFile),
                                       Extended, "https://stock.invalid/licensed/4711.wav");
    Answers<ErrorCode, const LibraryElementData&> made;
    CreateStockAudioElement(defaultLibrary, licensed, made.callback());
    // first() returns a tuple by value, so element is a copy that stays valid for the rest of the
    // test, where its id and reference are used again.
    const auto [code, element] = made.first();
    ASSERT_EQ(code, Success);
    EXPECT_FALSE(element.id.empty());
    EXPECT_EQ(element.name, "Road song");
    EXPECT_EQ(element.type, kElementType_Audio);
    // rfind with position 0 can match only at the very start, so this checks that the reference
    // begins with the prefix.
    EXPECT_EQ(element.elementRef.rfind("cloud-asset://", 0), 0u) << element.elementRef;
    EXPECT_GT(element.createdDate, 0);

    // Found by the address of its primary (the licensed file) and of its preview alike.
    for (const std::string& address : {licensed.licensedUrl, licensed.previewUrl}) {
        Answers<ErrorCode, const LibraryElementData&> found;
        FindStockElement(defaultLibrary, address, found.callback());
        const auto [foundCode, foundElement] = found.first();
        EXPECT_EQ(foundCode, Success) << address;
        EXPECT_EQ(foundElement.id, element.id) << address;
        EXPECT_EQ(foundElement.elementRef, element.elementRef) << address;
    }
    // An unknown address in a known library gives ElementNotFound; an unknown library gives
    // LibraryNotFound, whatever the address.
    Answers<ErrorCode, const LibraryElementData&> notFound;
    FindStockElement(defaultLibrary, "https://stock.invalid/previews/0.mp3", notFound.callback());
    EXPECT_EQ(std::get<0>(notFound.first()), ElementNotFound);
    Answers<ErrorCode, const LibraryElementData&> noLibrary;
    FindStockElement("no-such-library", licensed.previewUrl, noLibrary.callback());
    ASSERT_EQ(noLibrary.count(), 1u) << "an unknown library is reported before the function returns";
    EXPECT_EQ(std::get<0>(noLibrary.first()), LibraryNotFound);

    // Without a licence the preview's address is the primary.
    const fs::path otherPreview = work / "preview-2.mp3";
    writeFile(otherPreview, "another preview");
    // The copy still carries the licensedUrl of the first asset, so licenseType None is what marks
    // it as unlicensed.
    StockAudioAssetData unlicensed = licensed;
    unlicensed.name = "Road song, preview";
    unlicensed.contentId = 4712;
    unlicensed.previewUrl = "https://stock.invalid/previews/4712.mp3";
    unlicensed.previewFilePath = utf8(otherPreview);
    unlicensed.licenseType = None;
    Answers<ErrorCode, const LibraryElementData&> preview;
    CreateStockAudioElement(defaultLibrary, unlicensed, preview.callback());
    const auto [previewCode, previewElement] = preview.first();
    ASSERT_EQ(previewCode, Success);
    Answers<ErrorCode, const LibraryElementData&> previewFound;
    FindStockElement(defaultLibrary, unlicensed.previewUrl, previewFound.callback());
    EXPECT_EQ(std::get<1>(previewFound.first()).id, previewElement.id);

    // A primary that is only an address has no local content to download.
    Answers<ErrorCode, const std::string&> remote;
    // The element's primary is the licensed web address. Any code but Success is accepted, and the
    // path must be empty.
    DownloadElementPrimaryRepresentation(element.elementRef, remote.callback());
    const auto [remoteCode, remotePath] = remote.first();
    EXPECT_NE(remoteCode, Success);
    EXPECT_EQ(remotePath, "");

    // A capsule's primary is a file of the service's store, handed over as the SDK gives it.
    const fs::path package = work / "tune.zip";
    writeFile(package, "a package");
    writeFile(work / "tune.json", "{}");
    writeFile(work / "tune.png", "an image");
    Answers<bool> added;
    // The empty path leaves the video out; a capsule can be made without one.
    CreateCapsule(defaultLibrary, "Road tune", utf8(package), utf8(work / "tune.json"),
                  utf8(work / "tune.png"), "", 0, false, added.callback());
    ASSERT_TRUE(std::get<0>(added.first()));
    // The id is needed for the reference built below: the audio element's reference is kept up to
    // and including the six characters of ";node=", and the capsule's id is put after them.
    const std::string capsule = elementNamed(defaultLibrary, kElementType_Capsule, "Road tune");
    ASSERT_FALSE(capsule.empty());
    // References of one library differ in their node alone.
    const std::string capsuleRef =
        element.elementRef.substr(0, element.elementRef.rfind(";node=") + 6) + capsule;
    Answers<ErrorCode, const std::string&> downloaded;
    DownloadElementPrimaryRepresentation(capsuleRef, downloaded.callback());
    const auto [downloadCode, downloadPath] = downloaded.first();
    ASSERT_EQ(downloadCode, Success) << capsuleRef;
    EXPECT_EQ(readFile(fs::u8path(downloadPath)), "a package") << downloadPath;
    // Compared as paths and not as strings, because on Windows a path with slashes equals the same
    // one with backslashes.
    EXPECT_EQ(openable(GetPrimaryPath(defaultLibrary, capsule)), openable(downloadPath));
}

TEST_F(HostRoad, ARefusedStockAssetIsReportedAndAddsNothing) {
    // The earlier tests may have left audio elements behind, so the list is compared with its own
    // state before the call and not with an empty one.
    const std::vector<std::string> before = [&] {
        std::vector<std::string> ids;
        GetElementIDsForElementType(defaultLibrary, kElementType_Audio, ids);
        return ids;
    }();
    // The preview's address must be a web address; this one names a file of the machine.
    const StockAudioAssetData asset("Refused song", 1, "stock-1", "", "", "", false, false, 1, 1, 1, "", "",
                                    0, 0, "file:///etc/passwd.mp3", 0, utf8(work / "p.mp3"), None, "");
    Answers<ErrorCode, const LibraryElementData&> refused;
    CreateStockAudioElement(defaultLibrary, asset, refused.callback());
    const auto [code, element] = refused.first();
    EXPECT_EQ(code, UnknownError);
    // A failed creation still passes an element to the callback, one with an empty id.
    EXPECT_EQ(element.id, "");
    std::vector<std::string> after;
    GetElementIDsForElementType(defaultLibrary, kElementType_Audio, after);
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace host_road_test
