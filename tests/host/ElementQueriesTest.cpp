/*
 * Calls the host-facing queries against a fake SDK library and checks the ids, names, paths and
 * element data that come back. The blocking calls return their result directly, and a failure
 * shows there as an empty string or a list left as it was; downloads and stock searches answer
 * through callbacks, which Answered collects together with their error codes. The fixture puts the
 * library "lib" in place, and a test then adds fake elements and may plant a failure or a closed
 * gate before it runs the query. Callback results are read after waitFor, or at once where the
 * callback runs inside the call.
 */
#include "HostTestFixture.h"

#include <thread>

namespace host_test {
namespace {

using namespace LumoLibManager;

// A Windows host is given backslashes; a native one keeps the path as the SDK gives it.
#ifdef _WIN32
constexpr const char* kLocalFolder = "C:/data/content";
constexpr const char* kLocalFolderForHost = "C:\\data\\content";
constexpr const char* kSeparatorForHost = "\\";
#else
constexpr const char* kLocalFolder = "/data/content";
constexpr const char* kLocalFolderForHost = "/data/content";
constexpr const char* kSeparatorForHost = "/";
#endif

// For "a.png" on Windows this gives C:/data/content/a.png, the form the fake SDK hands out, while
// forHost gives C:\data\content\a.png, the form the host expects. On other systems the two results
// are equal.
std::string local(const std::string& leaf) {
    return std::string(kLocalFolder) + "/" + leaf;
}
std::string forHost(const std::string& leaf) {
    return std::string(kLocalFolderForHost) + kSeparatorForHost + leaf;
}

// The path is a ValueOrError, so the same helper builds a representation that answers with a path
// and one that answers with an SDK error.
std::shared_ptr<FakeRepresentation> withPath(const std::string& type,
                                             orvexLumoLib::ValueOrError<std::string> path) {
    auto representation = std::make_shared<FakeRepresentation>(type);
    representation->path = std::move(path);
    return representation;
}

// Gathers callback results that may arrive on another thread. The callbacks write under the mutex,
// but tests read the vectors without it, so the callbacks a test has started must have run before
// it looks.
struct Answered {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<ErrorCode, std::string>> paths;
    std::vector<std::pair<ErrorCode, LibraryElementData>> elements;
    // Overwritten by each callback, so it holds the thread of the latest one.
    std::thread::id thread;

    // The callback captures this object by plain pointer, so the object has to outlive any call
    // that may still answer.
    std::shared_ptr<PathCallback> pathCallback() {
        return std::make_shared<PathCallback>([this](ErrorCode code, const std::string& path) {
            std::lock_guard lock(mutex);
            paths.emplace_back(code, path);
            thread = std::this_thread::get_id();
            changed.notify_all();
        });
    }
    std::shared_ptr<ElementDataCallback> elementCallback() {
        return std::make_shared<ElementDataCallback>([this](ErrorCode code, const LibraryElementData& data) {
            std::lock_guard lock(mutex);
            elements.emplace_back(code, data);
            thread = std::this_thread::get_id();
            changed.notify_all();
        });
    }
    // Counts paths and elements together, from the start of the test and not since the last wait:
    // a test that waited for 3 answers waits for 4 to see one more. Returns false if the count is
    // not reached within five seconds.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so answers that came in before this call are
        // counted too.
        return changed.wait_for(lock, 5s, [&] { return paths.size() + elements.size() >= count; });
    }
};

class ElementQueriesTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        library = readyManager().addFakeLibrary("lib", "Photos");
    }

    // Gives the primary, the rendition and the alternate different file extensions, so the path a
    // query returns shows which of the three lists it was taken from.
    std::shared_ptr<FakeElement> capsule(const std::string& id) {
        auto element = library->addFakeElement(id, kElementType_Capsule, "Scene");
        element->setRepresentations(
            {withPath("application/vnd.orvex.vu.graphic+zip", local("scene.vugraphic"))},
            {withPath(kMimeType_ImagePNG, local("scene.png"))},
            {withPath("application/vnd.orvex.graphic+json", local("scene.json"))});
        return element;
    }

    std::shared_ptr<FakeLibrary> library;
    Answered answered;
};

// Matching ids are appended to the caller's list in the order the library holds its elements,
// whatever order the types are asked in.
TEST_F(ElementQueriesTest, IdsByTypeKeepTheLibrarysOrder) {
    library->addFakeElement("a1", kElementType_Audio);
    library->addFakeElement("c1", kElementType_Capsule);
    library->addFakeElement("v1", kElementType_Video);
    library->addFakeElement("a2", kElementType_Audio);
    // The entry already in the list must survive, which shows that the query appends and does not
    // clear.
    std::vector<std::string> ids{"kept"};
    GetElementIDsForElementType("lib", kElementType_Audio, ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"kept", "a1", "a2"}));

    ids.clear();
    // Video is asked for first, yet "c1" comes before "v1" because the capsule was added to the
    // library first.
    GetElementIDsForElementTypes("lib", {kElementType_Video, kElementType_Capsule}, ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "v1"}));

    ids.clear();
    // No types, a type without elements and an unknown library each add nothing to the list.
    GetElementIDsForElementTypes("lib", {}, ids);
    GetElementIDsForElementType("lib", kElementType_Image, ids);
    GetElementIDsForElementType("nope", kElementType_Audio, ids);
    EXPECT_TRUE(ids.empty());

    // With this set the fake library answers any listing with the error. The query has no error
    // code to return, so the failure looks like a library without matches.
    library->elementsFailure =
        std::make_shared<orvexLumoLib::ValueOrError<orvexLumoLib::Library::Elements>>(sdkError(21));
    GetElementIDsForElementType("lib", kElementType_Audio, ids);
    EXPECT_TRUE(ids.empty());
}

// The result is a bare string, so an unknown element and an unknown library cannot be told apart
// by the caller.
TEST_F(ElementQueriesTest, TheNameOfAnElement) {
    library->addFakeElement("e", kElementType_Audio, "Drums");
    EXPECT_EQ(GetElementName("lib", "e"), "Drums");
    EXPECT_EQ(GetElementName("lib", "nope"), "");
    EXPECT_EQ(GetElementName("nope", "e"), "");
}

TEST_F(ElementQueriesTest, ACapsulesPathsReachTheHostWithBackslashes) {
    capsule("c");
    EXPECT_EQ(GetPrimaryPath("lib", "c"), forHost("scene.vugraphic"));
    EXPECT_EQ(GetAlternatePath("lib", "c"), forHost("scene.json"));
    EXPECT_EQ(GetRenditionPath("lib", "c", kMimeType_ImagePNG), forHost("scene.png"));
    // The capsule has a rendition, but a PNG one; the MIME type has to match, and the query does
    // not fall back to another type.
    EXPECT_EQ(GetRenditionPath("lib", "c", kMimeType_VideoMP4), "");
    EXPECT_EQ(GetPrimaryPath("lib", "nope"), "");
}

// The fake element returns a primary representation when it holds exactly one. With two it returns
// null, and both the path query and the download treat the element as having no primary.
TEST_F(ElementQueriesTest, AnElementWithTwoPrimariesHasNoPrimaryPath) {
    auto element = library->addFakeElement("e", kElementType_Image);
    element->setRepresentations(
        {withPath(kMimeType_ImagePNG, local("a.png")), withPath(kMimeType_ImagePNG, local("b.png"))}, {}, {});
    EXPECT_EQ(GetPrimaryPath("lib", "e"), "");
    // Downloads find their element by reference through this map, not by library and element id,
    // so the element has to be entered here as well.
    manager().elementsByReference["ref"] = element;
    DownloadElementPrimaryRepresentation("ref", answered.pathCallback());
    ASSERT_TRUE(answered.waitFor(1));
    EXPECT_EQ(answered.paths[0], (std::pair<ErrorCode, std::string>{ElementNotFound, ""}));
}

// The search goes through the representations in list order and passes over an SDK error, an empty
// path and a relative path before it takes the first usable one.
TEST_F(ElementQueriesTest, ARepresentationWithoutAUsablePathGivesWayToTheNext) {
    auto element = library->addFakeElement("e", kElementType_Capsule);
    auto failing = withPath("application/json", orvexLumoLib::ValueOrError<std::string>(sdkError(21)));
    auto empty = withPath("application/json", std::string());
    auto relative = withPath("application/json", std::string("content/../../secrets.json"));
    auto good = withPath("application/json", local("second.json"));
    // Placed behind the usable path so that its request count tells whether the search went on
    // after a hit.
    auto unused = withPath("application/json", local("third.json"));
    element->setRepresentations({}, {}, {failing, empty, relative, good, unused});
    EXPECT_EQ(GetAlternatePath("lib", "e"), forHost("second.json"));
    EXPECT_EQ(unused->pathRequests, 0) << "the first usable path ends the search";

    // Renditions of other types are not asked at all.
    auto other = withPath(kMimeType_VideoMP4, local("movie.mp4"));
    auto png = withPath(kMimeType_ImagePNG, local("image.png"));
    element->setRepresentations({}, {other, png}, {});
    EXPECT_EQ(GetRenditionPath("lib", "e", kMimeType_ImagePNG), forHost("image.png"));
    EXPECT_EQ(other->pathRequests, 0);

    // Paths that come late use up the call's bound: the call answers empty at its bound, not a bound
    // later for the second path.
    constexpr auto kBound = 1s;
    detail::setHostWaitBoundForTesting(kBound);
    auto slow = withPath(kMimeType_ImagePNG, local("slow.png"));
    auto slower = withPath(kMimeType_ImagePNG, local("slower.png"));
    // Both representations share one closed gate, so neither path can arrive while the query runs.
    slow->pathGate = slower->pathGate = std::make_shared<testsupport::Signal>();
    element->setRepresentations({}, {slow, slower}, {});
    const auto took = timed([] { EXPECT_EQ(GetRenditionPath("lib", "e", kMimeType_ImagePNG), ""); });
    EXPECT_GE(took, kBound - 20ms);
    // Waiting a full bound for each of the two paths would take 2 s, so staying below that shows
    // the 1 s bound covers the whole call. The 20 ms taken off the lower limit allows for timer
    // inaccuracy.
    EXPECT_LT(took, 2 * kBound);
    // Opened after the measurement, so that path requests still held at the gate can finish.
    slow->pathGate->set();
}

// Unlike GetPrimaryPath, the download does not convert separators: on Windows the callback gets
// forward slashes. On other systems both forms are the same, so the difference shows on Windows
// alone.
TEST_F(ElementQueriesTest, ADownloadGivesThePathAsTheSdkGivesIt) {
    manager().elementsByReference["ref"] = capsule("c");
    DownloadElementPrimaryRepresentation("ref", answered.pathCallback());
    ASSERT_TRUE(answered.waitFor(1));
    EXPECT_EQ(answered.paths[0], (std::pair<ErrorCode, std::string>{Success, local("scene.vugraphic")}));
}

// SDK errors on the path go through the number mapping, for example 47 to UserNotAuthorized and
// the unmapped 20 to UnknownError. A relative or empty path counts as NetworkError although the
// SDK reported a value.
TEST_F(ElementQueriesTest, ADownloadReportsWhatWentWrong) {
    auto element = library->addFakeElement("e", kElementType_Image);
    manager().elementsByReference["ref"] = element;
    manager().elementsByReference["none"] = nullptr;
    const struct {
        orvexLumoLib::ValueOrError<std::string> path;
        ErrorCode code;
    } kPaths[] = {
        {orvexLumoLib::ValueOrError<std::string>(sdkError(21)), NetworkError},
        {orvexLumoLib::ValueOrError<std::string>(sdkError(47)), UserNotAuthorized},
        {orvexLumoLib::ValueOrError<std::string>(sdkError(20)), UnknownError},
        {std::string("relative/path.png"), NetworkError},
        {std::string(), NetworkError},
    };
    // The answers are compared by index further down, so they have to arrive in the order of these
    // calls.
    for (const auto& entry : kPaths) {
        element->setRepresentations({withPath(kMimeType_ImagePNG, entry.path)}, {}, {});
        DownloadElementPrimaryRepresentation("ref", answered.pathCallback());
    }
    // "unknown" has no entry in the map and "none" has a null one; the fake answers both with a
    // null element.
    DownloadElementPrimaryRepresentation("unknown", answered.pathCallback());
    DownloadElementPrimaryRepresentation("none", answered.pathCallback());
    // Five table rows and two lookups make seven answers, with the lookups at indexes 5 and 6.
    ASSERT_TRUE(answered.waitFor(std::size(kPaths) + 2));
    for (size_t i = 0; i < std::size(kPaths); ++i) {
        EXPECT_EQ(answered.paths[i], (std::pair<ErrorCode, std::string>{kPaths[i].code, ""})) << i;
    }
    EXPECT_EQ(answered.paths[std::size(kPaths)].first, ElementNotFound);
    EXPECT_EQ(answered.paths[std::size(kPaths) + 1].first, ElementNotFound);

    // Now the lookup itself fails for any reference. Code 2 would map to UnknownError by number,
    // but the download reports a failed lookup as ElementNotFound.
    manager().elementReferenceError = sdkError(2, "not a reference");
    DownloadElementPrimaryRepresentation("garbage", answered.pathCallback());
    ASSERT_TRUE(answered.waitFor(std::size(kPaths) + 3));
    EXPECT_EQ(answered.paths.back().first, ElementNotFound);
}

// Without an initialized manager there is nothing to wait for, so the callbacks run before the
// calls return and the vectors are read without waitFor. The download reports UnknownError and the
// stock search LibraryNotFound.
TEST_F(ElementQueriesTest, CallbacksBeforeTheSdkIsReadyRunOnTheCallingThread) {
    manager().initialized = false;
    DownloadElementPrimaryRepresentation("ref", answered.pathCallback());
    FindStockElement("lib", "https://stock/a.mp3", answered.elementCallback());
    ASSERT_EQ(answered.paths.size(), 1u);
    EXPECT_EQ(answered.paths[0], (std::pair<ErrorCode, std::string>{UnknownError, ""}));
    ASSERT_EQ(answered.elements.size(), 1u);
    EXPECT_EQ(answered.elements[0].first, LibraryNotFound);
    EXPECT_EQ(answered.thread, std::this_thread::get_id());
    // A callback that is missing, or holds nothing, is not called; the work is done all the same.
    DownloadElementPrimaryRepresentation("ref", nullptr);
    // A non-null pointer to an empty callback is a case of its own, since a check of the pointer
    // alone would let the call through.
    DownloadElementPrimaryRepresentation("ref", std::make_shared<PathCallback>());
    FindStockElement("lib", "x", nullptr);
}

TEST_F(ElementQueriesTest, AnEmptyAddressFindsNoStockElementAndSearchesNothing) {
    // A file representation has an empty address.
    auto file = library->addFakeElement("file", kElementType_Audio);
    // A plain comparison of addresses would match this element against the empty search text.
    file->setRepresentations({std::make_shared<FakeRepresentation>("audio/mpeg", "")}, {}, {});
    FindStockElement("lib", "", answered.elementCallback());
    // A search would answer with the library's failure.
    library->elementsFailure =
        std::make_shared<orvexLumoLib::ValueOrError<orvexLumoLib::Library::Elements>>(sdkError(24));
    FindStockElement("lib", "", answered.elementCallback());
    ASSERT_TRUE(answered.waitFor(2));
    for (const auto& [code, data] : answered.elements) {
        // Had the second call searched, SDK code 24 would have come back as ReadOnly.
        EXPECT_EQ(code, ElementNotFound);
        EXPECT_EQ(data.id, "");
    }
}

// The first element in library order wins, even though it matches through a rendition and the
// later one through its primary. An element without representations in front of them does not
// disturb the search.
TEST_F(ElementQueriesTest, AStockElementIsFoundByTheAddressOfAnyOfItsRepresentations) {
    const std::string address = "https://stock.example/track.mp3";
    library->addFakeElement("plain", kElementType_Audio);
    auto first = library->addFakeElement("first", kElementType_Audio, "Track");
    first->setRepresentations(
        {std::make_shared<FakeRepresentation>("audio/mpeg", "https://stock.example/other.mp3")},
        {std::make_shared<FakeRepresentation>("audio/mpeg", address)}, {});
    auto second = library->addFakeElement("second", kElementType_Audio);
    second->setRepresentations({std::make_shared<FakeRepresentation>("audio/mpeg", address)}, {}, {});

    FindStockElement("lib", address, answered.elementCallback());
    FindStockElement("lib", "https://stock.example/none.mp3", answered.elementCallback());
    FindStockElement("nope", address, answered.elementCallback());
    ASSERT_TRUE(answered.waitFor(3));
    EXPECT_EQ(answered.elements[0].first, Success);
    const LibraryElementData& data = answered.elements[0].second;
    EXPECT_EQ(data.id, "first");
    // The reference and the dates are not set in this test; they are the values the fake element
    // supplies by itself.
    EXPECT_EQ(data.elementRef, "cloud-asset://test/first");
    EXPECT_EQ(data.name, "Track");
    EXPECT_EQ(data.type, kElementType_Audio);
    EXPECT_EQ(data.createdDate, 1000);
    EXPECT_EQ(data.modifiedDate, 2000);
    EXPECT_EQ(answered.elements[1].first, ElementNotFound);
    EXPECT_EQ(answered.elements[1].second.id, "");
    EXPECT_EQ(answered.elements[2].first, LibraryNotFound);

    library->elementsFailure =
        std::make_shared<orvexLumoLib::ValueOrError<orvexLumoLib::Library::Elements>>(sdkError(24));
    FindStockElement("lib", address, answered.elementCallback());
    ASSERT_TRUE(answered.waitFor(4));
    // A failure of the listing reaches the callback as its mapped code, here 24 to ReadOnly, where
    // the id queries would just leave their list unchanged.
    EXPECT_EQ(answered.elements[3].first, ReadOnly);
}

// The element is found at once, but reading its name blocks. The query has to give up at the bound
// instead of waiting for the reader.
TEST_F(ElementQueriesTest, ABlockingReaderThatHangsEndsTheQueryAtTheBound) {
    auto element = library->addFakeElement("e", kElementType_Audio, "Drums");
    element->nameReader = std::make_shared<BlockingReader>();
    // Starts with a value the query never gives here, so an empty string proves that the call
    // returned one.
    std::string name = "unset";
    const auto took = timed([&] { name = GetElementName("lib", "e"); });
    // Lets the blocked reader return; it is opened after the timing so that it cannot shorten the
    // wait.
    element->nameReader->gate->set();
    EXPECT_EQ(name, "");
    EXPECT_GE(took, kShortBound - 20ms);
    EXPECT_LT(took, kShortBound + 1s);
}

// Here the wait is one step earlier: the gate holds back the library lookup, so the query never
// gets as far as reading a name.
TEST_F(ElementQueriesTest, AFutureThatNeverAnswersEndsTheQueryAtTheBound) {
    library->addFakeElement("e", kElementType_Audio, "Drums");
    manager().libraryGate = std::make_shared<testsupport::Signal>();
    std::string name = "unset";
    const auto took = timed([&] { name = GetElementName("lib", "e"); });
    manager().libraryGate->set();
    EXPECT_EQ(name, "");
    EXPECT_LT(took, kShortBound + 1s);
}

// The name reader throws an SDK error. The exception must not reach the host; it becomes an empty
// name and one log record that carries the SDK's code.
TEST_F(ElementQueriesTest, AReaderThatThrowsIsLoggedAndAnswersEmpty) {
    library->addFakeElement("e", kElementType_Audio)->nameError = sdkError(16);
    EXPECT_EQ(GetElementName("lib", "e"), "");
    const auto failures = sinks.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(failures[0].properties[0].second), 16);
}

} // namespace
} // namespace host_test
