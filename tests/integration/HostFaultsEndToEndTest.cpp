// The host layer's exported functions over the SDK itself and the stand-in library process that the SDK
// launches: an answer that comes after the host's bound, or never, leaves the host waiting no longer
// than the bound; what the service did anyway is found by the next call, and nothing is made twice.

#include "FaultsOverStandIns.h"
#include "HostWaits.h"
#include "Signal.h"
#include "manager/ManagerInternal.h"

#include <LumoLibManager/LumoLibManager.h>
#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace integration_test;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kHostBound{800};

template <class Call>
std::pair<std::string, std::chrono::milliseconds> timedHostCall(Call call) {
    const auto begin = std::chrono::steady_clock::now();
    std::string answer = call();
    return {answer,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)};
}

// The host layer owns the process-wide manager; the fixture's own manager stays unused.
class HostFaults : public FaultsOverStandIns {
protected:
    void TearDown() override {
        LumoLibManager::Terminate();
        LumoLibManager::detail::setHostWaitBoundForTesting(0ms);
        // The library process the SDK launched ends as it is told.
        service().send("POST", "/_test/stop");
        FaultsOverStandIns::TearDown();
    }
};

TEST_F(HostFaults, AnAnswerLateOrWithheldLeavesTheHostWaitingNoLongerThanItsBound) {
    registerFaultyLibraryProcess();
    LumoLibManager::Initialize();
    // The first call launches the library process: it is waited for with the host's own bound.
    std::string first;
    ASSERT_TRUE(standins_test::eventually([&] {
        first = LumoLibManager::AddNewLibrary("First");
        return !first.empty();
    }));
    LumoLibManager::detail::setHostWaitBoundForTesting(kHostBound);
    lumo::test::HttpClient http = service();

    // Late: the host hears nothing within its bound; the service makes the library all the same, and the
    // next call finds it instead of making a second.
    addFault(R"({"method":"POST","path":"/libraries","action":"delay","delayMs":1500})");
    const auto late = timedHostCall([] { return LumoLibManager::AddNewLibrary("Late"); });
    EXPECT_EQ(late.first, "");
    EXPECT_LT(late.second, kHostBound + 1000ms);
    std::string found;
    EXPECT_TRUE(standins_test::eventually([&] {
        found = LumoLibManager::AddNewLibrary("Late");
        return !found.empty();
    }));
    EXPECT_EQ(LumoLibManager::GetLibraryNameFromLibraryID(found), "Late");

    // Withheld until the process ends: the host hears nothing within its bound, and the next requests
    // are answered while that one is still held.
    addFault(R"({"method":"POST","path":"/libraries","action":"withhold"})");
    const auto withheld = timedHostCall([] { return LumoLibManager::AddNewLibrary("Withheld"); });
    EXPECT_EQ(withheld.first, "");
    EXPECT_LT(withheld.second, kHostBound + 1000ms);
    ASSERT_TRUE(faultMet("withhold", "POST", "/libraries"));
    // The next call is judged by its answer, with the host's own bound: the short one above is for the
    // calls whose answers never come in time, and a loaded machine may take longer for a real one.
    LumoLibManager::detail::setHostWaitBoundForTesting(0ms);
    const std::string after = LumoLibManager::AddNewLibrary("After");
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(LumoLibManager::GetLibraryNameFromLibraryID(first), "First");
    EXPECT_EQ(namesListed(http, "/libraries", "libraries"),
              (std::vector<std::string>{"After", "First", "Late"}));

    // Odd ids name no library the host can reach.
    for (const std::string& id :
         {"../libraries/" + first, first + "/.", first + "?x", first + "\\", std::string("..")}) {
        EXPECT_EQ(LumoLibManager::GetLibraryNameFromLibraryID(id), "") << id;
        EXPECT_EQ(LumoLibManager::GetElementName(id, "any"), "") << id;
    }
}

// A library process that takes a while to load its store answers 503 meanwhile, after it has given its
// address: the host's first call after Initialize waits that out within its own bound, as a host meets it.
TEST_F(HostFaults, TheFirstLibraryListAfterInitializeWaitsForAServiceThatIsStillStarting) {
    {
        lumo::test::LibraryProcess earlier(data.path());
        earlier.waitUntilReady();
        lumo::test::HttpClient http = earlier.client();
        for (const char* name : {"Alpha", "Beta"}) {
            ASSERT_EQ(http.send("POST", "/libraries", std::string(R"({"name":")") + name + "\"}").status,
                      200);
        }
        ASSERT_EQ(lumo::test::runLibraryProcessCommand({"--stop", "--data", data.path().string()}), 0);
        ASSERT_TRUE(earlier.waitForExit(20s));
    }
    registerFaultyLibraryProcess({"--startup-delay-ms", "1000"});
    // Initialize returns at once; the listener's first call tells that the SDK is up. The library
    // process is launched by the first call that needs it.
    const auto up = std::make_shared<testsupport::Signal>();
    LumoLibManager::SetLibraryChangeListener(
        std::make_shared<LumoLibManager::LibraryChangeListener>([up] { up->set(); }));
    LumoLibManager::Initialize();
    ASSERT_TRUE(up->wait(20s));
    std::vector<std::string> ids;
    LumoLibManager::GetLibraryList(ids);
    LumoLibManager::ResetLibraryChangeListener();
    std::vector<std::string> names;
    for (const std::string& id : ids) {
        names.push_back(LumoLibManager::GetLibraryNameFromLibraryID(id));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta"}));
}

// The SDK's main queue held by a task that runs longer than the host's bound, as a slow merge or a
// stuck worker would hold it; let go by the test, or at the latest after `kHeld`.
class BusyMainQueue {
public:
    static constexpr auto kHeld = 60s;

    BusyMainQueue() {
        const auto manager = ManagerInternal::sharedInstance();
        EXPECT_TRUE(manager->currentSharedData()->mainQueue.enqueue(
            [release = release, running = running, ended = ended] {
                running->set();
                release->wait(kHeld);
                *ended = true;
            }));
        EXPECT_TRUE(running->wait(5s));
    }
    ~BusyMainQueue() { release->set(); }
    BusyMainQueue(const BusyMainQueue&) = delete;
    BusyMainQueue& operator=(const BusyMainQueue&) = delete;

    // The queue is still held: whatever answered meanwhile did not wait for it.
    bool holding() const { return !*ended; }

private:
    std::shared_ptr<testsupport::Signal> release = std::make_shared<testsupport::Signal>();
    std::shared_ptr<testsupport::Signal> running = std::make_shared<testsupport::Signal>();
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

class HostOverBusyMainQueue : public HostFaults {
protected:
    // A capsule's files, made anew for each call: the service moves them into its store.
    std::vector<std::string> capsuleFiles(const std::string& stem) {
        std::vector<std::string> paths;
        for (const char* extension : {".vugraphic", ".json", ".png"}) {
            const fs::path path = files.path() / (stem + extension);
            std::ofstream(path, std::ios::binary) << "content of " << stem << extension;
            paths.push_back(path.string());
        }
        return paths;
    }
    bool createCapsule(const std::string& library, const std::string& name) {
        const auto paths = capsuleFiles(name);
        bool added = false;
        LumoLibManager::CreateCapsule(
            library, name, paths[0], paths[1], paths[2], "", 0, false,
            std::make_shared<LumoLibManager::CapsuleCallback>([&added](bool outcome) { added = outcome; }));
        return added;
    }
    // An unlicensed stock asset with its preview file.
    LumoLibManager::StockAudioAssetData lateTune() {
        const fs::path previewFile = files.path() / "late.mp3";
        std::ofstream(previewFile) << "tune";
        return LumoLibManager::StockAudioAssetData(
            "Late tune", 7, "stock-7", "calm", "An Artist", "An Album", false, true, 93, 120, 2, "", "", 0, 0,
            "https://stock.invalid/previews/7.mp3", 22050, previewFile.string(), LumoLibManager::None, "");
    }
    // Starts the SDK over the faulty library process: the id of a new library holding the capsule
    // "Scene", or "" when that failed.
    std::string startWithOneCapsule() {
        registerFaultyLibraryProcess();
        LumoLibManager::Initialize();
        std::string library;
        const bool made = standins_test::eventually([&] {
            library = LumoLibManager::AddNewLibrary("Photos");
            return !library.empty();
        });
        return made && createCapsule(library, "Scene") ? library : std::string();
    }
    std::vector<std::string> capsulesOf(const std::string& library) {
        std::vector<std::string> ids;
        LumoLibManager::GetElementIDsForElementType(library, LumoLibManager::kElementType_Capsule, ids);
        return ids;
    }
};

TEST_F(HostOverBusyMainQueue, EveryCallAnswersAtItsBoundAndTheSdkRecoversOnceTheQueueIsFree) {
    using namespace LumoLibManager;
    const std::string library = startWithOneCapsule();
    ASSERT_FALSE(library.empty());
    const std::vector<std::string> capsules = capsulesOf(library);
    ASSERT_EQ(capsules.size(), 1u);
    const std::string& capsule = capsules.front();
    const std::string reference = "cloud-asset://lumo/" + library + ";node=" + capsule;

    // Each answers with its empty result or its code, on this thread, at its bound, while the queue is
    // still held.
    static constexpr auto kBound = 300ms;
    detail::setHostWaitBoundForTesting(kBound);
    {
        const BusyMainQueue busy;
        const auto answersEmptyWhileHeld = [&busy](const char* what, auto call) {
            const bool empty = call();
            EXPECT_TRUE(empty) << what;
            EXPECT_TRUE(busy.holding()) << what << " waited for the main queue";
        };
        answersEmptyWhileHeld("GetLibraryList", [] {
            std::vector<std::string> ids;
            GetLibraryList(ids);
            return ids.empty();
        });
        answersEmptyWhileHeld("GetReadOnlyLibraryList", [] {
            std::vector<std::string> ids;
            GetReadOnlyLibraryList(ids);
            return ids.empty();
        });
        answersEmptyWhileHeld("GetDefaultLibraryID", [] { return GetDefaultLibraryID().empty(); });
        answersEmptyWhileHeld("AddNewLibrary", [] { return AddNewLibrary("Busy").empty(); });
        answersEmptyWhileHeld("GetLibraryNameFromLibraryID",
                              [&] { return GetLibraryNameFromLibraryID(library).empty(); });
        answersEmptyWhileHeld("GetElementIDsForElementType", [&] { return capsulesOf(library).empty(); });
        answersEmptyWhileHeld("GetElementName", [&] { return GetElementName(library, capsule).empty(); });
        answersEmptyWhileHeld("GetPrimaryPath", [&] { return GetPrimaryPath(library, capsule).empty(); });
        answersEmptyWhileHeld("GetAlternatePath", [&] { return GetAlternatePath(library, capsule).empty(); });
        answersEmptyWhileHeld("CreateCapsule", [&] { return !createCapsule(library, "Late scene"); });
        answersEmptyWhileHeld("UpdateCapsuleJson", [&] {
            bool replaced = true;
            UpdateCapsuleJson(
                library, capsule, capsuleFiles("Late description")[1],
                std::make_shared<CapsuleCallback>([&replaced](bool outcome) { replaced = outcome; }));
            return !replaced;
        });
        answersEmptyWhileHeld("CreateStockAudioElement", [&] {
            // A late answer would come on the SDK's callback queue, after this call.
            const auto first = std::make_shared<std::atomic<int>>(-1);
            CreateStockAudioElement(
                library, lateTune(),
                std::make_shared<ElementDataCallback>([first](ErrorCode code, const LibraryElementData&) {
                    int none = -1;
                    first->compare_exchange_strong(none, code);
                }));
            return first->load() == LibraryNotFound;
        });
        answersEmptyWhileHeld("FindStockElement", [&] {
            std::optional<ErrorCode> answered;
            FindStockElement(
                library, "https://stock.example/a.mp3",
                std::make_shared<ElementDataCallback>(
                    [&answered](ErrorCode code, const LibraryElementData&) { answered = code; }));
            return answered == LibraryNotFound;
        });
        answersEmptyWhileHeld("DownloadElementPrimaryRepresentation", [&] {
            std::optional<ErrorCode> answered;
            DownloadElementPrimaryRepresentation(
                reference, std::make_shared<PathCallback>(
                               [&answered](ErrorCode code, const std::string&) { answered = code; }));
            return answered == ElementNotFound;
        });
    }

    // Free again: every call answers as before, and nothing the late calls gave up was made after all.
    // Judged by the answers, with the host's own bound: a loaded machine may take longer than a short one.
    detail::setHostWaitBoundForTesting(0ms);
    std::vector<std::string> ids;
    GetLibraryList(ids);
    EXPECT_EQ(ids, std::vector<std::string>{library});
    EXPECT_EQ(GetDefaultLibraryID(), library);
    EXPECT_EQ(GetLibraryNameFromLibraryID(library), "Photos");
    EXPECT_EQ(capsulesOf(library), capsules);
    EXPECT_EQ(GetElementName(library, capsule), "Scene");
    EXPECT_FALSE(GetPrimaryPath(library, capsule).empty());
    std::vector<std::string> tunes;
    GetElementIDsForElementType(library, kElementType_Audio, tunes);
    EXPECT_TRUE(tunes.empty());
    EXPECT_FALSE(AddNewLibrary("Busy").empty());
}

// A change whose answer comes after the host's bound: once it went out to the service, the host hears its
// own answer, so that what it is told is what was made, and a false leaves nothing made and the files in
// place.
TEST_F(HostOverBusyMainQueue, AChangeAnsweredAfterTheBoundIsToldWhatTheServiceDid) {
    using namespace LumoLibManager;
    const std::string library = startWithOneCapsule();
    ASSERT_FALSE(library.empty());
    const std::string capsule = capsulesOf(library).front();
    const std::string elements = "/libraries/" + library + "/elements";
    // The changes are made with a short bound that their answers come after; what is read back after them
    // with the host's own, so that a loaded machine cannot make a sound answer read as none.
    static constexpr auto kChangeBound = 1000ms;
    const std::string lateAnswer = R"(","action":"delay","delayMs":2500})";

    addFault(R"({"method":"POST","path":")" + elements + lateAnswer);
    const auto paths = capsuleFiles("Late scene");
    bool added = false;
    detail::setHostWaitBoundForTesting(kChangeBound);
    CreateCapsule(library, "Late scene", paths[0], paths[1], paths[2], "", 0, false,
                  std::make_shared<CapsuleCallback>([&added](bool outcome) { added = outcome; }));
    detail::setHostWaitBoundForTesting(0ms);
    ASSERT_TRUE(faultMet("delay", "POST", elements));
    EXPECT_TRUE(added);
    EXPECT_EQ(capsulesOf(library).size(), 2u);

    addFault(R"({"method":"PUT","path":")" + elements + "/" + capsule + lateAnswer);
    const std::string description = capsuleFiles("Late description")[1];
    bool replaced = false;
    detail::setHostWaitBoundForTesting(kChangeBound);
    UpdateCapsuleJson(library, capsule, description,
                      std::make_shared<CapsuleCallback>([&replaced](bool outcome) { replaced = outcome; }));
    detail::setHostWaitBoundForTesting(0ms);
    ASSERT_TRUE(faultMet("delay", "PUT", elements + "/" + capsule));
    EXPECT_TRUE(replaced);
    EXPECT_EQ(lumo::test::readFile(GetAlternatePath(library, capsule)), "content of Late description.json");

    addFault(R"({"method":"POST","path":")" + elements + lateAnswer);
    const StockAudioAssetData asset = lateTune();
    const auto answered = std::make_shared<testsupport::Signal>();
    std::vector<ErrorCode> codes;
    detail::setHostWaitBoundForTesting(kChangeBound);
    CreateStockAudioElement(
        library, asset,
        std::make_shared<ElementDataCallback>([&codes, answered](ErrorCode code, const LibraryElementData&) {
            codes.push_back(code);
            answered->set();
        }));
    ASSERT_TRUE(answered->wait());
    detail::setHostWaitBoundForTesting(0ms);
    EXPECT_EQ(codes, std::vector<ErrorCode>{Success});
    std::vector<std::string> tunes;
    GetElementIDsForElementType(library, kElementType_Audio, tunes);
    EXPECT_EQ(tunes.size(), 1u);
}

// A change that went out and whose answer is withheld while another host thread ends the SDK: the shut-down
// does not answer the exchange, so the waiting call is told false then, not when the transport gives up.
TEST_F(HostOverBusyMainQueue, TerminateEndsTheWaitOfAChangeForItsAnswer) {
    using namespace LumoLibManager;
    const std::string library = startWithOneCapsule();
    ASSERT_FALSE(library.empty());
    const std::string elements = "/libraries/" + library + "/elements";
    detail::setHostWaitBoundForTesting(300ms);
    addFault(R"({"method":"POST","path":")" + elements + R"(","action":"withhold"})");
    const auto paths = capsuleFiles("Held scene");
    const auto told = std::make_shared<testsupport::Signal>();
    auto outcome = std::make_shared<std::atomic<int>>(-1);
    std::thread caller([&, told, outcome] {
        CreateCapsule(library, "Held scene", paths[0], paths[1], paths[2], "", 0, false,
                      std::make_shared<CapsuleCallback>([outcome](bool added) { *outcome = added; }));
        told->set();
    });
    EXPECT_TRUE(faultMet("withhold", "POST", elements));
    const auto terminated = std::make_shared<testsupport::Signal>();
    std::thread ender([terminated] {
        Terminate();
        terminated->set();
    });
    // Well below the transport's receive limit (30 s), which alone would end the exchange.
    EXPECT_TRUE(terminated->wait(15s));
    EXPECT_TRUE(told->wait(15s));
    EXPECT_EQ(outcome->load(), 0);
    caller.join();
    ender.join();
    // For the fixture's own Terminate.
    Initialize();
}

} // namespace
