// The accessor end to end: the stand-in library process writes its lookup file and sends its
// library-change messages over the real messaging; the accessor, started through the manager, follows
// them and calls the application back. Another application on the messaging, a peer process, asks it
// to act on an element.

#include "LibraryProcessHarness.h"
#include "accessor/AccessorAPIImpl.h"
#include "accessor/ProcessFiles.h"
#include "ipc/LibraryProcessMessages.h"
#include "manager/ManagerImpl.h"
#include "manager/SharedData.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/TaskQueue.h>
#include <TestSupport.h>
#include <corvid/CorvidMessage.h>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

using namespace std::chrono_literals;
using namespace _orvexLumoLib;
namespace corvid = orvex::corvid::api5;
namespace fs = std::filesystem;

// The same id goes to the settings and, as appCode, into each edit request, so a request names
// this very application.
constexpr char kAppId[] = "lumo-accessor-end-to-end";
// Used both as the type of the elements made over HTTP and as the key of the map that tells the
// accessor which file extensions are wanted for that type; the two must stay equal for a path to
// be found.
constexpr char kGraphic[] = "application/vnd.orvex.element.graphic+mox";

// The generic form uses forward slashes on every platform, so the path can be pasted into a JSON
// text without escaping separators. The copy by iterators yields plain UTF-8 bytes whether the
// library returns char or char8_t text.
std::string wire(const fs::path& path) {
    const auto text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// Gives an empty string for text that does not parse, for a value that is not an object, and for a
// member that is absent or not a string. The object check comes first because RapidJSON asserts
// when a member is looked up on anything else.
std::string member(const std::string& json, const char* key) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    return document.IsObject() && document.HasMember(key) && document[key].IsString()
               ? document[key].GetString()
               : std::string();
}

// Goes through the writer instead of joining strings, because the executable's path may hold
// backslashes that need escaping.
std::string editRequest(const std::string& requestId, const std::string& reference) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    // The first pair is spelled out so that the type of the braced list can be deduced; the later
    // entries convert to it.
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"appCode", kAppId},
                                     {"path", currentExecutablePath()},
                                     {"requestID", requestId},
                                     {"elementRef", reference}}) {
        writer.Key(key);
        writer.String(value.c_str());
    }
    writer.EndObject();
    return buffer.GetString();
}

// Each test gets its own folders, library process, queues and manager. Tests change the library
// over HTTP or send messages, and the accessor's callbacks append to two lists from another
// thread, so checks either poll under the mutex or first drain the callback queue.
class AccessorEndToEnd : public ::testing::Test {
protected:
    // Both time-outs go to the settings and lie well under the 30 s waits in SetUp.
    static constexpr int64_t kLaunchTimeoutMs = 8000;
    static constexpr int64_t kQueryTimeoutMs = 2000;

    // The order matters: the library process is ready and the registry written before the manager
    // starts, and the listener is in place before the accessor connects. A failed assertion here
    // skips the test body, but TearDown still runs.
    void SetUp() override {
        // Used twice, for the process started here and for the registry's "LIBS" entry, so that a
        // launch through the registry would work on the same folders.
        const std::vector<std::string> arguments{"--lookup-root", lookupRoot.path().string(),
                                                 "--poll-timeout-ms", "2000"};
        process = std::make_unique<lumo::test::LibraryProcess>(data.path(), arguments, true);
        process->waitUntilReady();
        // The end point "LIBS" is known to the controller; another application ("EDITOR") stands by.
        std::string libraryArguments = "\"--data\", " + standins_test::jsonString(data.path().string());
        // Each argument becomes a quoted JSON string after a comma, continuing the array that
        // "--data" opened.
        for (const std::string& argument : arguments) {
            libraryArguments += ", " + standins_test::jsonString(argument);
        }
        const std::string peer =
            standins_test::jsonString(standins_test::helperProgram("corvid_test_peer").string());
        home.writeRegistry(
            "{\"LIBS\": {\"program\": " +
            standins_test::jsonString(standins_test::helperProgram("LumoLibraryProcess").string()) +
            ", \"arguments\": [" + libraryArguments + "]}, \"EDITOR\": {\"program\": " + peer +
            ", \"arguments\": [\"EDITOR\"]}}");

        auto initialized = manager->initialize("Lumo Accessor", "1.0", settings, mainQueue, backgroundQueue,
                                               callbackQueue, false, {});
        // Waiting with a bound before get() turns a start that never finishes into a failure
        // instead of a hang.
        ASSERT_EQ(initialized.wait_for(30s), std::future_status::ready);
        ASSERT_TRUE(initialized.get().isValid());
        ASSERT_EQ(corvid::ICorvidMessageDispatcher::GetInstance(&dispatcher), corvid::kCorvidMessageNoError);
        // Added before the accessor starts, since the answer from "LIBS" that SetUp waits for at
        // its end could otherwise pass unheard.
        dispatcher->AddListener(&heard);

        auto started = manager->initializeAccessorAPI(
            lookupRoot.path().string(), {{kGraphic, {"png"}}},
            [this](std::vector<std::string> references, bool local) {
                // The callbacks run off the test's thread, so both lists are touched only under
                // the mutex.
                std::lock_guard lock(mutex);
                changes.emplace_back(std::move(references), local);
            },
            [this](orvexLumoLib::eElementAction action, std::string reference) {
                std::lock_guard lock(mutex);
                edits.emplace_back(action, std::move(reference));
            },
            {});
        ASSERT_EQ(started.wait_for(30s), std::future_status::ready);
        const auto result = started.get();
        ASSERT_TRUE(result.isValid()) << result.error()->description();
        // Starting the accessor connects the manager: the library process's answer says it is heard.
        ASSERT_TRUE(heard.waitFor([](const standins_test::Received& message) {
            return message.type == kQueryResponseMessageType && message.sourceName == "LIBS";
        }));
    }

    // Undoes SetUp from the messaging inwards: the peer is told to quit while messages can still
    // be sent, then the manager stops, and the library process goes last.
    void TearDown() override {
        // Still null when SetUp stopped before the messaging was reached; there is then no
        // listener to remove and no instance to release.
        if (dispatcher) {
            send("test.Quit", "");
            // The dispatcher holds the address of a member of this fixture, so the listener must
            // be gone before the fixture is destroyed.
            dispatcher->RemoveListener(&heard);
            corvid::ICorvidMessageDispatcher::ReleaseInstance();
        }
        if (manager) {
            manager->shutdown();
        }
        process.reset();
    }

    // Valid only once SetUp has started the accessor; the result is dereferenced without a check.
    AccessorAPIImpl& accessor() { return **manager->accessorAPI(); }

    // A failed assertion leaves only this helper, not the test that called it.
    void send(const std::string& type, const std::string& payload) {
        ASSERT_EQ(standins_test::sendText(dispatcher, type, payload), corvid::kCorvidMessageNoError);
    }

    // Creates a library and, in it, an element whose primary representation is a PNG file; answers the
    // element's reference.
    std::string createElement() {
        // The change is made directly at the service, past the manager, so the accessor can learn
        // of it only from the lookup file and the messages.
        auto http = process->client();
        const lumo::test::HttpAnswer library = http.send("POST", "/libraries", R"({"name":"Accessor"})");
        libraryId = member(library.body, "id");
        const fs::path file = files.path() / "logo.png";
        lumo::test::writeFile(file, "png bytes");
        const lumo::test::HttpAnswer element =
            http.send("POST", "/libraries/" + libraryId + "/elements",
                      std::string(R"({"name":"Logo","type":")") + kGraphic +
                          R"(","representations":[{"type":"image/png","source":{"path":")" + wire(file) +
                          R"("},"relationship":"primary"}]})");
        elementId = member(element.body, "id");
        // EXPECT rather than ASSERT, because an ASSERT needs a function that returns void. The
        // service's answer is printed to show why no id came back.
        EXPECT_FALSE(elementId.empty()) << element.body;
        // With library id L1 and element id E1 the reference ends in "orvex-libraries/L1;node=E1".
        return "cloud-asset://localhost/assets/orvex-libraries/" + libraryId + ";node=" + elementId;
    }

    // Runs the peer under the registry's end point and waits until it is on the messaging.
    void startPeer(const std::string& endpoint, const std::string& connectsAs) {
        ASSERT_TRUE(ipcc->launchEndpoint(endpoint, false, ""));
        // The first wait gives the launch up to 20 s; the second then looks for the Ready whose
        // payload is the expected name, so another peer's Ready is not mistaken for it.
        ASSERT_TRUE(heard.waitForType("test.Ready", 20s).has_value());
        ASSERT_TRUE(standins_test::eventually([&] {
            for (const auto& message : heard.all()) {
                if (message.type == "test.Ready" && message.payload == connectsAs) {
                    return true;
                }
            }
            return false;
        }));
    }

    // Everything the peer sent before it answers has reached this process once the echo is back.
    void roundTrip(const std::string& peer) {
        send("test.Echo", peer);
        ASSERT_TRUE(heard.waitFor([&](const standins_test::Received& message) {
            return message.type == "test.EchoReply" && message.sourceName == peer;
        }));
    }

    // What the callbacks heard once the callback queue has run what was posted before.
    template <class Read>
    auto afterCallbacks(Read read) {
        std::promise<void> drained;
        // The callback queue is serial, so this marker runs only after every callback queued
        // before it.
        manager->currentSharedData()->callbackQueue.enqueue([&drained] { drained.set_value(); });
        EXPECT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
        // The mutex is held while read runs, so read must not lock it again: std::mutex is not
        // recursive.
        std::lock_guard lock(mutex);
        return read();
    }

    // Searches the whole history for an exact match of references and flag. The history is never
    // cleared, so an earlier equal change would also satisfy a later call; the caller tells its
    // two steps apart by the flag. The lock is taken anew on each try, which lets the callback
    // append in between.
    bool changeHeard(const std::vector<std::string>& references, bool local) {
        return standins_test::eventually([&] {
            std::lock_guard lock(mutex);
            for (const auto& change : changes) {
                if (change.first == references && change.second == local) {
                    return true;
                }
            }
            return false;
        });
    }

    // Being first, it is also destroyed last, after the queues and the manager are gone.
    standins_test::ScopedMessagingHome home; // first: the environment is set before any thread starts
    lumo::test::TempFolder data;
    lumo::test::TempFolder lookupRoot;
    // The files handed to the service lie outside its data folder.
    lumo::test::TempFolder files;
    std::unique_ptr<lumo::test::LibraryProcess> process;
    // Shared with the settings, whose initializer below reads it, so it must be declared before
    // them. Messages the tests send through it come from this application itself.
    std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc =
        orvexLumoLib::createInterProcessCommunicationAndControl();
    std::shared_ptr<orvexLumoLib::ConfigurationSettings> settings =
        SharedStorageConfigurationSettings::create(kAppId, ipcc, {}, true, false, nullptr, 3,
                                                   kLaunchTimeoutMs, kQueryTimeoutMs);
    std::shared_ptr<OrvexMox::TaskQueue> mainQueue =
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue =
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal);
    // Must stay serial: afterCallbacks relies on the order of this queue.
    std::shared_ptr<OrvexMox::TaskQueue> callbackQueue =
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<ManagerInternal> manager = ManagerInternal::create();
    // Null until SetUp obtains the instance, which is how TearDown knows whether to release it.
    corvid::ICorvidMessageDispatcher* dispatcher = nullptr;
    standins_test::RecordingListener heard;

    // Both ids are filled by createElement and are empty before it.
    std::string libraryId;
    std::string elementId;
    // Guards changes and edits.
    std::mutex mutex;
    // One entry per callback: the references it named and its local flag, in order of arrival.
    std::vector<std::pair<std::vector<std::string>, bool>> changes;
    std::vector<std::pair<orvexLumoLib::eElementAction, std::string>> edits;
};

TEST_F(AccessorEndToEnd, TheTablesAndTheWatchedReferencesFollowTheLibraryProcess) {
    const std::string reference = createElement();
    // The HTTP answer can arrive before the accessor has read the new lookup file, hence the
    // polling. The checks after it read the same tables and need no further wait.
    ASSERT_TRUE(standins_test::eventually([&] { return accessor().hasElement(reference); }));
    // The accessor gives paths as UTF-8, so u8path is needed for names outside ASCII on Windows.
    EXPECT_EQ(lumo::test::readFile(fs::u8path(accessor().elementPath(reference))), "png bytes");
    bool found = false;
    EXPECT_EQ(accessor().elementName(reference, found), "Logo");
    EXPECT_EQ(accessor().libraryName(reference, found), "Accessor");
    EXPECT_EQ(accessor().elementType(reference), kGraphic);

    // Watched only now, so that the changes looked for below stem from the rename and the
    // deletion.
    accessor().watchElement(reference);
    auto http = process->client();
    EXPECT_EQ(http.send("PUT", "/libraries/" + libraryId + "/elements/" + elementId, R"({"name":"Renamed"})")
                  .status,
              200);
    EXPECT_TRUE(changeHeard({reference}, true));
    // Read at once, without polling: the tables must already hold the new name when the change
    // callback is called.
    EXPECT_EQ(accessor().elementName(reference, found), "Renamed");

    // The library is deleted, not the element; the watched element inside it must still be
    // reported, this time with the flag false.
    EXPECT_EQ(http.send("DELETE", "/libraries/" + libraryId).status, 200);
    EXPECT_TRUE(changeHeard({reference}, false));
    EXPECT_FALSE(accessor().hasElement(reference));
}

TEST_F(AccessorEndToEnd, AnotherApplicationsEditRequestIsAcknowledgedAndReachesTheApplication) {
    const std::string reference = createElement();
    ASSERT_TRUE(standins_test::eventually([&] { return accessor().hasElement(reference); }));
    startPeer("EDITOR", "EDITOR");
    // The payload is the peer's name, a newline and the message type it shall report back as
    // "test.Heard".
    send("test.Listen", "EDITOR\n" + std::string(kEditAcceptedMessageType));
    // Makes sure the peer is already listening before the request goes out; otherwise the
    // acknowledgement could be missed.
    roundTrip("EDITOR");

    // The peer names "LIBS" as the source; the messaging stamps its own end point, and the request is
    // taken as that application's.
    send("test.Send",
         "EDITOR\n" + std::string(kEditElementRequestMessageType) + "\n" + editRequest("asked", reference));
    const auto acknowledged = heard.waitFor([](const standins_test::Received& message) {
        return message.type == "test.Heard" && message.sourceName == "EDITOR";
    });
    ASSERT_TRUE(acknowledged);
    // The acknowledgement joins the requesting end point and the requestID with a colon: "EDITOR"
    // and "asked" give "EDITOR:asked".
    EXPECT_EQ(acknowledged->payload, "EDITOR:asked");
    // The acknowledgement does not prove that the callback has run, so its arrival is awaited
    // separately.
    EXPECT_TRUE(standins_test::eventually([&] {
        std::lock_guard lock(mutex);
        return !edits.empty();
    }));
    // Comparing the whole list after draining the queue also shows that one request leads to
    // exactly one callback.
    afterCallbacks([&] {
        EXPECT_EQ(edits, (std::vector<std::pair<orvexLumoLib::eElementAction, std::string>>{
                             {orvexLumoLib::kElementActionEdit, reference}}));
        return true;
    });

    // The same request sent by this process itself is not taken.
    ASSERT_EQ(ipcc->sendMessage(kEditElementRequestMessageType, editRequest("own", reference)), 0);
    roundTrip("EDITOR");
    // The list still holds the edit from "asked", so a size of 1 means that "own" added nothing.
    EXPECT_TRUE(afterCallbacks([&] { return edits.size() == 1; }));
}

// The accessor reads the file the library process writes, without the manager and the messaging.
TEST(AccessorLookupFile, TheLibraryProcessFileReadsAsTheAccessorExpects) {
    lumo::test::TempFolder data;
    lumo::test::TempFolder root;
    lumo::test::TempFolder files;
    lumo::test::LibraryProcess process(data.path(), {"--lookup-root", root.path().string()});
    process.waitUntilReady();
    auto http = process.client();
    const std::string library = member(http.send("POST", "/libraries", R"({"name":"File"})").body, "id");
    const fs::path png = files.path() / "a.png";
    const fs::path svg = files.path() / "a.svg";
    lumo::test::writeFile(png, "png");
    lumo::test::writeFile(svg, "svg");
    // The SVG is listed first and as primary, the PNG second as a rendition, so picking the first
    // or the primary representation would give the wrong file below.
    const std::string element = member(
        http.send("POST", "/libraries/" + library + "/elements",
                  std::string(R"({"name":"Both","type":")") + kGraphic +
                      R"(","representations":[{"type":"image/svg+xml","source":{"path":")" + wire(svg) +
                      R"("},"relationship":"primary"},{"type":"image/png","source":{"path":")" + wire(png) +
                      R"("},"relationship":"rendition"}]})")
            .body,
        "id");
    ASSERT_FALSE(element.empty());

    // Answers every call with success and sends nothing; it exists because the settings need a
    // messaging object.
    class Silent : public orvexLumoLib::InterProcessCommunicationAndControl {
        bool initialize(const std::string&, const std::string&, const std::string&) override { return true; }
        void shutdown() override {}
        bool checkEndpoint(const std::string&) override { return true; }
        bool isEndpointRunning(const std::string&) override { return true; }
        bool launchEndpoint(const std::string&, bool, const std::string&) override { return true; }
        int32_t sendMessage(const std::string&, const std::string&) override { return 0; }
        void setMessageDelegate(
            const std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate>&) override {}
    };
    // The queues follow the order the manager is given them in: serial main, concurrent
    // background, serial callback.
    auto sharedData = std::make_shared<SharedData>(
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        SharedStorageConfigurationSettings::create(kAppId, std::make_shared<Silent>(), {}, true, false,
                                                   nullptr, 3, 0, 0));
    AccessorAPIImpl accessor([] {});
    const fs::path lookupFile = root.path() / "Orvex" / "Lumosphere Libraries" / "LIBS" / "librarylookupfile";
    // The process writes the file in its own time, and the accessor is given the path only once
    // the file is there.
    ASSERT_TRUE(standins_test::eventually([&] { return fs::exists(lookupFile); }));
    // A null result means no error. The extension is written "PNG" while the file ends in ".png",
    // so the match has to ignore case.
    ASSERT_EQ(accessor.initialize(lookupFile.string(), {{kGraphic, {"PNG"}}}, {}, {}, sharedData), nullptr);
    const std::string reference =
        "cloud-asset://localhost/assets/orvex-libraries/" + library + ";node=" + element;
    // Not polled, unlike in the fixture's tests: initialize must have read the file by the time it
    // returns.
    ASSERT_TRUE(accessor.hasElement(reference));
    // The file this application opens: the PNG, although the SVG comes first.
    const std::string path = accessor.elementPath(reference);
    EXPECT_EQ(fs::path(path).extension(), ".png");
    // The two files differ in content, so this shows that the path leads to the PNG's bytes and
    // not just to a matching extension.
    EXPECT_EQ(lumo::test::readFile(fs::u8path(path)), "png");
    bool found = false;
    EXPECT_EQ(accessor.elementName(reference, found), "Both");
    EXPECT_EQ(accessor.libraryName(reference, found), "File");
    // The time differs from run to run, so only its presence is checked.
    EXPECT_GT(accessor.elementModified(reference), 0.0);
    EXPECT_FALSE(accessor.isLocalElement(reference));
}

} // namespace
