// Libraries against the stand-in library process: a library made from the service's list loads its
// groups and elements, and a batch with back-references and one refused entry reaches the service and
// comes back into the tree. The stand-in's own state is read back over HTTP.

#include "../library/LibraryFixture.h"
#include "LibraryProcessHarness.h"
#include "http/HTTPRequestData.h"
#include "http/HTTPRequestQueue.h"
#include "records/BackEndLibraryInfo.h"

#include <OrvexMox/HTTPSessionCommons.h>
#include <rapidjson/document.h>

namespace librarytest {
namespace {

using lumo::test::HttpClient;
using lumo::test::LibraryProcess;
using lumo::test::TempFolder;

rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

class LibraryServiceTest : public ::testing::Test {
protected:
    LibraryServiceTest()
        : sharedData(LibraryFixture_makeSharedData()) {
        process = std::make_unique<LibraryProcess>(temp.path() / "data");
        process->waitUntilReady();
        http = std::make_unique<HttpClient>(process->client());
        auto session =
            OrvexMox::createHTTPSession("http://127.0.0.1:" + std::to_string(process->port()), "", "library-tests");
        session->setDefaultHeader("token", LibraryProcess::kToken);
        session->setDefaultHeader("x-client-version", "3");
        sharedData->setHttpSession(SharedData::ServiceSession(session));
        executeTask(sharedData->mainQueue, [&] { insertChangeListener(sharedData->listeners, listener); });
    }

    static std::shared_ptr<SharedData> LibraryFixture_makeSharedData() {
        auto serial = [] { return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal); };
        auto settings =
            std::make_shared<SharedStorageConfigurationSettings>("test", nullptr, std::vector<std::string>{}, false,
                                                                 false, nullptr, 0, 0, 0);
        return std::make_shared<SharedData>(serial(), serial(), serial(), settings);
    }

    // Sends to the stand-in directly and checks the status; the answer's JSON.
    rapidjson::Document call(const std::string& method, const std::string& target, const std::string& body = {},
                             int expected = 200) {
        auto answer = http->send(method, target, body);
        EXPECT_EQ(answer.status, expected) << method << " " << target << " -> " << answer.body;
        return parsed(answer.body);
    }
    std::string idOf(const rapidjson::Document& document) {
        return document.IsObject() && document.HasMember("id") ? document["id"].GetString() : "";
    }

    // The library as the manager makes it from the service's list: its groups, not its elements.
    std::shared_ptr<LibraryImpl> libraryFromTheList(const std::string& id) {
        auto answer = http->send("GET", "/libraries");
        auto list = BackEndLibraryInfo::createLibrariesFromJson(parsed(answer.body));
        EXPECT_TRUE(list.isValid());
        for (const auto& info : *list.value()) {
            if (info.id() == id) {
                return std::dynamic_pointer_cast<LibraryImpl>(factoryCreateLibraryFromBackEndInfo(sharedData, info, true));
            }
        }
        ADD_FAILURE() << "the list lacks " << id;
        return nullptr;
    }

    void settle() {
        for (int round = 0; round < 3; ++round) {
            for (const EnhancedTaskQueue* queue :
                 {&sharedData->mainQueue, &sharedData->backgroundQueue, &sharedData->callbackQueue}) {
                testsupport::Signal done;
                queue->enqueue([&done] { done.set(); });
                EXPECT_TRUE(done.wait());
            }
        }
    }

    TempFolder temp;
    std::unique_ptr<LibraryProcess> process;
    std::unique_ptr<HttpClient> http;
    std::shared_ptr<SharedData> sharedData;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

template <class T>
ValueOrError<T> awaited(std::future<ValueOrError<T>> future) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return ValueOrError<T>(predefinedError(kErrorAsyncRequestTimedOut));
    }
    return future.get();
}

TEST_F(LibraryServiceTest, ALibraryLoadsItsGroupsAndElementsAndABatchComesBackIntoTheTree) {
    const std::string libraryId = idOf(call("POST", "/libraries", R"({"name":"Shelf"})"));
    const std::string base = "/libraries/" + libraryId;
    const std::string groupA =
        idOf(call("POST", base + "/groups", R"({"name":"A","order":"m","classifier":"$default"})"));
    auto element = [&](const std::string& name) {
        return idOf(call("POST", base + "/elements",
                         R"({"name":")" + name + R"(","type":")" + std::string(kGraphic) + R"(","representations":[]})"));
    };
    const std::string e1 = element("first");
    const std::string e2 = element("second");
    call("PUT", base + "/elements/" + e1, R"({"groups":{"$default":[{"id":")" + groupA + R"(","order":"n"}]}})");

    auto library = libraryFromTheList(libraryId);
    ASSERT_TRUE(library);
    orvexLumoLib::Library& lib = *library;
    EXPECT_EQ(lib.name(), "Shelf");
    EXPECT_FALSE(library->childrenLoaded) << "the list carries no elements";
    auto listed = awaited(lib.elements({}));
    ASSERT_TRUE(listed.isValid()) << listed.error()->description();
    EXPECT_EQ(listed.value().size(), 2u);
    auto nodes = awaited(lib.orderedNodes(std::string()));
    ASSERT_TRUE(nodes.isValid());
    ASSERT_EQ(nodes.value().size(), 2u);
    EXPECT_EQ(nodes.value()[0]->asGroup()->id(), groupA);
    EXPECT_EQ(nodes.value()[1]->asElement()->id(), e2);
    auto inA = awaited(library->group(groupA.c_str())->orderedNodes());
    ASSERT_TRUE(inA.isValid());
    ASSERT_EQ(inA.value().size(), 1u);
    EXPECT_EQ(inA.value()[0]->asElement()->id(), e1);

    // One batch: a new group, e2 put into it and the group reordered through its back-reference, and a
    // removal the service refuses.
    std::mutex mutex;
    std::vector<std::string> entries;
    auto heard = [&](std::string name) {
        return [&, name](RapidJsonOrError answer) {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(name + " " +
                              (answer.isValid() ? "ok" : std::to_string(answer.error()->code()) + " " +
                                                             answer.error()->underlyingError()->description()));
        };
    };
    ASSERT_EQ(lib.beginChanges(), nullptr);
    executeTask(sharedData->mainQueue, [&] {
        auto queue = library->_requestQueue();
        const std::string created = makeBackReferenceId("$", queue->pendingRequestCount(), ".id");
        queue->addRequest(HTTPRequestData::makePost("groups", R"({"name":"B","order":"s","classifier":"$default"})",
                                                    heard("post")),
                          true);
        queue->addRequest(
            HTTPRequestData::makePut(makeResourcePath("elements", e2),
                                     R"({"groups":{"$default":[{"id":")" + created + R"(","order":"n"}]}})",
                                     heard("move")),
            true);
        queue->addRequest(HTTPRequestData::makePut(makeResourcePath("groups", created), R"({"order":"t"})",
                                                   heard("order")),
                          true);
        queue->addRequest(HTTPRequestData::makeDelete(makeResourcePath("elements", "nope"), heard("delete")), true);
    });
    auto ended = awaited(lib.endChanges());
    ASSERT_TRUE(ended.isValid()) << ended.error()->description();
    EXPECT_TRUE(ended.value());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(entries, (std::vector<std::string>{"post ok", "move ok", "order ok",
                                                     "delete 23 status 404: no such element"}));
    }

    // The service's state, read back, and the tree.
    auto groups = call("GET", base);
    std::string groupB;
    for (const auto& group : groups["groups"].GetArray()) {
        if (std::string(group["name"].GetString()) == "B") {
            groupB = group["id"].GetString();
            EXPECT_EQ(std::string(group["order"].GetString()), "t");
        }
    }
    ASSERT_FALSE(groupB.empty());
    auto inB = awaited(library->group(groupB.c_str())->orderedNodes());
    ASSERT_TRUE(inB.isValid());
    ASSERT_EQ(inB.value().size(), 1u);
    EXPECT_EQ(inB.value()[0]->asElement()->id(), e2);
    EXPECT_FALSE(library->_isBatchingChanges());
    settle();
    const auto events = listener->events();
    EXPECT_NE(std::find(events.begin(), events.end(), "groupAdded " + groupB), events.end())
        << "the group came from the service's record, and is announced";
}

} // namespace
} // namespace librarytest
