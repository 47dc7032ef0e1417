/*
 * Creates and updates capsules through the host's calls against a fake library, then checks what
 * the library received and what the host was told. Callbacks and the change listener write into
 * one list under a mutex, so a test can compare outcomes and their order together. Some tests hold
 * back an answer, a lookup or the main queue beyond the time a call waits, to show that false goes
 * with nothing made. The last test maps file extensions to media types.
 */
#include "ChangeHandOver.h"
#include "HostLifecycle.h"
#include "HostNotifications.h"
#include "HostTestFixture.h"
#include "MediaTypes.h"

#include <OrvexMox/JSONValue.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace host_test {
namespace {

using namespace LumoLibManager;

// Callbacks add "true" or "false" to events and the listener adds "listener", possibly from other
// threads. Both hold a bare pointer to the fixture, which therefore has to outlive them.
class CapsulesTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        library = readyManager().addFakeLibrary("lib", "Photos");
        // The test's name is part of the folder's name, so tests of this fixture do not share
        // files.
        folder = std::filesystem::temp_directory_path() /
                 ("host-capsules-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        existingMp4 = (folder / "scene.mp4").string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test uses it. The "/in/..." paths used elsewhere need no file behind them; only the
        // mp4 is checked for existence.
        std::ofstream(existingMp4) << "mp4";
        // The host hears of its own changes on the sub-executor that a start-up makes.
        detail::HostNotifications::instance().replaceSubExecutor(
            dovizoz::threads::CreateSubExecutor(dovizoz::threads::CreateCPUBoundExecutor(), 1));
        SetLibraryChangeListener(std::make_shared<LibraryChangeListener>([this] {
            std::lock_guard lock(mutex);
            events.push_back("listener");
            changed.notify_all();
        }));
    }
    void TearDown() override {
        // Notifications still under way reach this fixture: they end before it does.
        if (const auto subExecutor = detail::HostNotifications::instance().subExecutor()) {
            subExecutor->Shutdown();
            subExecutor->WaitForCompletion();
        }
        std::error_code ignored;
        // With an error code the removal does not throw, so a leftover file cannot keep the base
        // class from tearing down.
        std::filesystem::remove_all(folder, ignored);
        HostTest::TearDown();
    }

    std::shared_ptr<CapsuleCallback> recording() {
        return std::make_shared<CapsuleCallback>([this](bool outcome) {
            std::lock_guard lock(mutex);
            events.push_back(outcome ? "true" : "false");
            changed.notify_all();
        });
    }
    // Returns false after five seconds without enough events. More events than asked for also end
    // the wait, so tests compare the whole list afterwards.
    bool waitForEvents(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return events.size() >= count; });
    }
    // Hands out a copy made under the lock, since a late notification may still add to the list.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    void create(const std::string& package, const std::string& mp4, bool notify, uint32_t duration = 0) {
        CreateCapsule("lib", "Scene", package, "/in/scene.json", "/in/scene.png", mp4, duration, notify,
                      recording());
    }
    // Gives access to the type and path that the fake records; null if the representation is not a
    // fake.
    static std::shared_ptr<FakeRepresentation>
    fake(const std::shared_ptr<orvexLumoLib::Representation>& representation) {
        return std::dynamic_pointer_cast<FakeRepresentation>(representation);
    }

    std::shared_ptr<FakeLibrary> library;
    std::filesystem::path folder;
    std::string existingMp4;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

TEST_F(CapsulesTest, ACapsuleHoldsItsFilesInTheirRoles) {
    create("/in/scene.vugraphic", existingMp4, false, 1234);
    EXPECT_EQ(seen(), (std::vector<std::string>{"true"})) << "the callback runs before CreateCapsule returns";
    const auto added = library->added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].name, "Scene");
    EXPECT_EQ(added[0].type, kElementType_Capsule);
    const auto primary = fake(added[0].primary);
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->typeText, "application/vnd.orvex.vu.graphic+zip");
    EXPECT_EQ(primary->filePath, "/in/scene.vugraphic");
    const auto data = primary->customData("graphic", "data");
    ASSERT_TRUE(data.isValid());
    // The duration is stored as an object under namespace "graphic" and key "data": 1234 becomes
    // {"duration":1234}.
    EXPECT_EQ(data.value(), OrvexMox::JSONValue(std::unordered_map<std::string, OrvexMox::JSONValue>{
                                {"duration", OrvexMox::JSONValue(1234LL)}}));
    ASSERT_EQ(added[0].alternates.size(), 1u);
    EXPECT_EQ(fake(added[0].alternates[0])->typeText, "application/vnd.orvex.graphic+json");
    ASSERT_EQ(added[0].renditions.size(), 2u);
    // The still picture comes first and the video second.
    EXPECT_EQ(fake(added[0].renditions[0])->typeText, kMimeType_ImagePNG);
    EXPECT_EQ(fake(added[0].renditions[1])->typeText, kMimeType_VideoMP4);
    EXPECT_EQ(fake(added[0].renditions[1])->filePath, existingMp4);
}

TEST_F(CapsulesTest, ThePackagesExtensionChoosesThePrimarysType) {
    create("/in/scene.zip", "", false);
    create("/in/scene", "", false);
    create("/in/scene.VUGRAPHIC", "", false);
    const auto added = library->added();
    ASSERT_EQ(added.size(), 3u);
    // Only the vugraphic extension selects the vu type; a zip and a path without extension both
    // get the vedo type.
    EXPECT_EQ(fake(added[0].primary)->typeText, "application/vnd.orvex.vedo.graphic+zip");
    EXPECT_EQ(fake(added[1].primary)->typeText, "application/vnd.orvex.vedo.graphic+zip");
    // The core library's extension folds the case.
    EXPECT_EQ(fake(added[2].primary)->typeText, "application/vnd.orvex.vu.graphic+zip");
    // The duration was left at its default of 0 and is written all the same.
    EXPECT_EQ(fake(added[0].primary)->customData("graphic", "data").value(),
              OrvexMox::JSONValue(std::unordered_map<std::string, OrvexMox::JSONValue>{
                  {"duration", OrvexMox::JSONValue(0LL)}}));
}

TEST_F(CapsulesTest, AnMp4ThatIsMissingOrNotGivenLeavesOneRendition) {
    create("/in/scene.zip", "", false);
    // A path to a missing mp4 is treated like no path: the capsule is still made, with the picture
    // alone.
    create("/in/scene.zip", (folder / "missing.mp4").string(), false);
    for (const auto& added : library->added()) {
        ASSERT_EQ(added.renditions.size(), 1u);
        EXPECT_EQ(fake(added.renditions[0])->typeText, kMimeType_ImagePNG);
    }
}

TEST_F(CapsulesTest, TheListenerHearsAfterTheCallbackOnlyWhenAsked) {
    create("/in/scene.zip", "", false);
    // The absence of a notification cannot be waited for, so a wrong one gets 50 ms to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen(), (std::vector<std::string>{"true"}));
    create("/in/scene.zip", "", true);
    // Three events: one callback for each of the two calls, and the listener for the second.
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(seen(), (std::vector<std::string>{"true", "true", "listener"}));
}

TEST_F(CapsulesTest, ARefusedFileOrAFailedAdditionIsFalseAndTellsNobody) {
    create("", "", true); // the factory refuses an empty package path
    // A path of blanks is refused like an empty one.
    CreateCapsule("lib", "Scene", "/in/scene.zip", " ", "/in/scene.png", "", 0, true, recording());
    CreateCapsule("nope", "Scene", "/in/scene.zip", "/in/scene.json", "/in/scene.png", "", 0, true,
                  recording());
    EXPECT_TRUE(library->added().empty());
    // From here the fake library answers an addition with an error, although files and library are
    // in order.
    library->addFailure =
        std::make_shared<orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Element>>>(sdkError(24));
    create("/in/scene.zip", "", true);
    library->addFailure = nullptr;
    // One false for each cause: empty package, blank JSON path, unknown library, failed addition.
    // No "listener" appears, though all four calls asked for it.
    EXPECT_EQ(seen(), (std::vector<std::string>(4, "false")));
    // A null callback is allowed. The call stands after the comparison because it succeeds and may
    // notify the listener.
    CreateCapsule("lib", "Scene", "/in/scene.zip", "/in/scene.json", "/in/scene.png", "", 0, true, nullptr);
}

// A change that went out is told by its own answer, however late; one that did not go out by the bound
// never does, so that false always means nothing was made.
TEST_F(CapsulesTest, TheHostIsToldWhatHappenedToALateChange) {
    // The gate holds back the answer to an addition that has already gone out.
    library->addGate = std::make_shared<testsupport::Signal>();
    std::thread lateAnswer([gate = library->addGate] {
        // Twice the bound, so the answer arrives after the call's normal wait is over, and the
        // outcome must still be true. The thread has its own copy of the gate's pointer.
        std::this_thread::sleep_for(kShortBound * 2);
        gate->set();
    });
    create("/in/scene.zip", "", true);
    lateAnswer.join();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(seen(), (std::vector<std::string>{"true", "listener"}));
    EXPECT_EQ(library->added().size(), 1u);

    auto element = library->addFakeElement("c", kElementType_Capsule);
    element->setRepresentations(
        {std::make_shared<FakeRepresentation>("application/vnd.orvex.vu.graphic+zip")}, {}, {});
    // Lookups that answer only once both calls have given up: neither change is handed over after.
    manager().libraryGate = std::make_shared<testsupport::Signal>();
    create("/in/scene.zip", "", true);
    UpdateCapsuleJson("lib", "c", "/in/new.json", recording());
    // Both calls have returned by now, so the lookups finish too late and must not lead to a
    // change.
    manager().libraryGate->set();
    EXPECT_EQ(seen(), (std::vector<std::string>{"true", "listener", "false", "false"}));

    // A main queue that has not run the hand-over by the bound never makes the change.
    manager().libraryGate = nullptr;
    // Lookups answer at once again, so the held queue is now the only delay.
    sdk->holdMainQueue();
    create("/in/scene.zip", "", true);
    UpdateCapsuleJson("lib", "c", "/in/new.json", recording());
    // Six events before the held tasks run: "true" and "listener" from the first part, then two
    // pairs of "false". The calls have thus given up already, and running the tasks afterwards
    // must change nothing.
    EXPECT_EQ(seen().size(), 6u);
    sdk->runHeldTasks();
    EXPECT_EQ(seen(), (std::vector<std::string>{"true", "listener", "false", "false", "false", "false"}));
    // The one addition is still the late one from the start, and the element has no alternate from
    // either update.
    EXPECT_EQ(library->added().size(), 1u);
    EXPECT_TRUE(element->alternateRepresentations({}).empty());
}

// A shut-down ends the session: a change whose hand-over has not run by then is never handed over, so
// that its false still means that nothing was made.
TEST_F(CapsulesTest, AChangeNotHandedOverWhenTheSdkShutsDownIsNeverMade) {
    // Long enough that the hand-over below runs well within the call's bound.
    detail::setHostWaitBoundForTesting(2s);
    sdk->holdMainQueue();
    // The call blocks until its outcome is known, so it gets a thread of its own while this one
    // works the queue.
    std::thread caller([this] { create("/in/scene.zip", "", true); });
    // Waits until the hand-over is really in the queue; otherwise the waits could end before there
    // is a change to give up.
    ASSERT_TRUE(sdk->taskHeld.wait());
    // Must come before the held task runs: the task then finds the wait ended and hands nothing
    // over.
    detail::endChangeWaits();
    sdk->runHeldTasks();
    caller.join();
    EXPECT_EQ(seen(), (std::vector<std::string>{"false"}));
    EXPECT_TRUE(library->added().empty());
}

TEST_F(CapsulesTest, UpdatingTheJsonReplacesEveryAlternateAndKeepsTheRest) {
    auto element = library->addFakeElement("c", kElementType_Capsule);
    auto primary = std::make_shared<FakeRepresentation>("application/vnd.orvex.vu.graphic+zip");
    auto png = std::make_shared<FakeRepresentation>(kMimeType_ImagePNG);
    // The arguments are primary, renditions and alternates, in that order. Two alternates are set
    // so that the test can tell replacing all of them from replacing one.
    element->setRepresentations({primary}, {png},
                                {std::make_shared<FakeRepresentation>("application/vnd.orvex.graphic+json"),
                                 std::make_shared<FakeRepresentation>("application/vnd.orvex.graphic+json")});
    UpdateCapsuleJson("lib", "c", "/in/new.json", recording());
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(seen(), (std::vector<std::string>{"true", "listener"}));
    // Compared as pointers: the update passes the same primary and rendition objects on instead of
    // making new ones.
    EXPECT_EQ(element->primaryRepresentation(), primary);
    EXPECT_EQ(element->renditionRepresentations({}), (FakeElement::Representations{png}));
    const auto alternates = element->alternateRepresentations({});
    ASSERT_EQ(alternates.size(), 1u);
    EXPECT_EQ(fake(alternates[0])->filePath, "/in/new.json");
    EXPECT_EQ(fake(alternates[0])->typeText, "application/vnd.orvex.graphic+json");
}

TEST_F(CapsulesTest, AFailedUpdateIsFalseAndTellsNobody) {
    auto element = library->addFakeElement("c", kElementType_Capsule);
    element->setRepresentations({}, {}, {}); // no primary: the SDK refuses the set
    UpdateCapsuleJson("lib", "c", "/in/new.json", recording());
    UpdateCapsuleJson("lib", "nope", "/in/new.json", recording());
    UpdateCapsuleJson("nope", "c", "/in/new.json", recording());
    element->setRepresentations(
        {std::make_shared<FakeRepresentation>("application/vnd.orvex.vu.graphic+zip")}, {}, {});
    // The element now has a primary, so the set itself is fine and the failure comes from the
    // library's answer.
    element->replacementResult = orvexLumoLib::ValueOrError<bool>(sdkError(24));
    UpdateCapsuleJson("lib", "c", "/in/new.json", recording());
    std::this_thread::sleep_for(50ms);
    // One false for each cause: no primary, unknown element, unknown library, failed replacement.
    // The pause above gives a wrong notification time to appear.
    EXPECT_EQ(seen(), (std::vector<std::string>(4, "false")));
}

TEST_F(CapsulesTest, ACallbackThatThrowsStaysInTheHostLayer) {
    // If the exception got out of CreateCapsule, it would fail this test. The addition was made
    // before the callback ran and stays.
    auto throwing = std::make_shared<CapsuleCallback>([](bool) { throw std::runtime_error("host's own"); });
    CreateCapsule("lib", "Scene", "/in/scene.zip", "/in/scene.json", "/in/scene.png", "", 0, false, throwing);
    EXPECT_EQ(library->added().size(), 1u);
}

TEST(MediaTypes, ExtensionsMapWhateverTheirCase) {
    using LumoLibManager::detail::mediaTypeForExtension;
    // What follows the last dot decides, in any case, and a text without a dot is taken as the
    // extension itself: "mp3" is found, "clip" is not. "a.tar.gz" is looked up as "gz", and an
    // address with a query as "mp3?sig=1"; both are unknown and give an empty type, as does
    // nothing after the dot.
    const struct {
        const char* source;
        const char* type;
    } kCases[] = {
        {"a.png", "image/png"},
        {"a.MP4", "video/mp4"},
        {"x/a.json", "application/json"},
        {"a.m4a", "audio/m4a"},
        {"a.wav", "audio/wav"},
        {"a.mp2", "audio/mpeg"},
        {"a.MP3", "audio/mp3"},
        {"a.aac", "audio/aac"},
        {"a.aif", "audio/aif"},
        {"a.aiff", "audio/x-aiff"},
        {"mp3", "audio/mp3"},
        {"clip", ""},
        {"https://stock/a.mp3?sig=1", ""},
        {"a.tar.gz", ""},
        {"", ""},
        {"a.", ""},
    };
    for (const auto& entry : kCases) {
        EXPECT_EQ(mediaTypeForExtension(entry.source), entry.type) << entry.source;
    }
}

} // namespace
} // namespace host_test
