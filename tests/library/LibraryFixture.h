#pragma once

// A library over an in-memory service: three serial queues, host-like settings, an HTTP session that
// answers from a script or a responder on its own thread, and a listener that records what it hears.
// Records are written as the service writes them.

#include "../support/FakeHTTPSession.h"
#include "../support/Signal.h"
#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryImpl.h"
#include "manager/ChangeListenerSet.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "records/BackEndLibraryInfo.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/TaskQueue.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <orvexLumoLib/ChangeListener.h>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/MediaTypes.h>
#include <orvexLumoLib/OrderedNode.h>
#include <rapidjson/document.h>
#include <string>
#include <vector>

namespace librarytest {

using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;
using OrvexTest::FakeAnswer;
using OrvexTest::FakeHTTPSession;
using OrvexTest::FakeSent;

inline constexpr char kGraphic[] = "application/vnd.orvex.element.graphic+mox";
inline constexpr const char* kAudio = orvexLumoLib::kElementType_Audio;

// Hears every tree event as "<event> <id>": the stored id of the element or group, the library's id.
class RecordingListener : public orvexLumoLib::ChangeListener {
public:
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        heard.clear();
    }

    void libraryAdded(const std::shared_ptr<orvexLumoLib::Library>&) override {}
    void libraryRemoved(const std::shared_ptr<orvexLumoLib::Library>&) override {}
    void libraryUpdated(const std::shared_ptr<orvexLumoLib::Library>& library) override {
        record("libraryUpdated " + idOf(static_cast<const LibraryInternal&>(*library)));
    }
    void libraryEvent(const std::shared_ptr<orvexLumoLib::Library>&) override {}
    void elementAdded(const std::shared_ptr<orvexLumoLib::Element>& element) override {
        record("elementAdded " + idOf(*element));
    }
    void elementRemoved(const std::shared_ptr<orvexLumoLib::Element>& element) override {
        record("elementRemoved " + idOf(*element));
    }
    void elementUpdated(const std::shared_ptr<orvexLumoLib::Element>& element) override {
        record("elementUpdated " + idOf(*element));
    }
    void groupAdded(const std::shared_ptr<const orvexLumoLib::Group>& group) override {
        record("groupAdded " + idOf(*group));
    }
    void groupRemoved(const std::shared_ptr<const orvexLumoLib::Group>& group) override {
        record("groupRemoved " + idOf(*group));
    }
    void groupUpdated(const std::shared_ptr<const orvexLumoLib::Group>& group) override {
        record("groupUpdated " + idOf(*group));
    }
    void elementsInGroupUpdated(const std::shared_ptr<const orvexLumoLib::Group>& group,
                                const std::shared_ptr<orvexLumoLib::Library>& library) override {
        record("elementsInGroupUpdated " + idOf(*group) + (library ? "" : " without library"));
    }
    void syncStarted() override {}
    void syncError(const char*, const std::shared_ptr<OrvexMox::Error>&) override {}
    void syncFinished() override {}
    void syncProgress(const char*, uint64_t) override {}
    void syncInitiated() override {}
    void syncCompleted(const std::shared_ptr<OrvexMox::Error>&,
                       const std::vector<std::shared_ptr<orvexLumoLib::Library>>&,
                       const UnknownLibraryErrors&) override {}

private:
    // The stored id (a local one included), read on the main queue: listeners are told on another.
    static std::string idOf(const LibraryInternal& library) {
        return TReturnOnMainTQ(&library, &LibraryInternal::_storedId);
    }
    static std::string idOf(const orvexLumoLib::Element& element) {
        return TReturnOnMainTQ(&static_cast<const ElementInternal&>(element), &ElementInternal::_storedId);
    }
    static std::string idOf(const orvexLumoLib::Group& group) {
        return TReturnOnMainTQ(&static_cast<const GroupInternal&>(group), &GroupInternal::_storedId);
    }
    void record(std::string event) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(std::move(event));
    }

    std::mutex mutex;
    std::vector<std::string> heard;
};

// Records as the service writes them.
struct GroupJson {
    std::string id;
    std::string name = "Group";
    std::string order = "m";
    std::string classifier = "$default";
    std::string parent;
    int64_t created = 1700000200;

    std::string text() const {
        return R"({"id":")" + id + R"(","name":")" + name + R"(","order":")" + order + R"(","classifier":")" +
               classifier + R"(","created_date":)" + std::to_string(created) + R"(,"modified_date":)" +
               std::to_string(created) + R"(,"parent_id":")" + parent + R"("})";
    }
};

struct ElementJson {
    std::string id;
    std::string type = kGraphic;
    int64_t created = 1700000300;
    std::string name = "Element";
    // A group the element is in: the group's id and classifier, and the element's order in it.
    struct GroupEntry {
        std::string group;
        std::string order;
        std::string classifier = "$default";
    };
    std::vector<GroupEntry> groups;
    // The entries of its "representations" list, as written.
    std::string representations;

    std::string text() const {
        std::string orders;
        for (const auto& [group, order, classifier] : groups) {
            orders += std::string(orders.empty() ? "" : ",") + R"({"id":")" + group + R"(","order":")" +
                      order + R"(","classifier":")" + classifier + R"("})";
        }
        return R"({"id":")" + id + R"(","name":")" + name + R"(","is_auto_named":false,"type":")" + type +
               R"(","created_date":)" + std::to_string(created) + R"(,"modified_date":)" +
               std::to_string(created) + R"(,"tags":[],"groups":[)" + orders + R"(],"representations":[)" +
               representations + R"(],"custom_data":{}})";
    }
};

// The service's record of the one new primary an addition of the tests sends.
inline constexpr char kAddedPrimary[] = R"({"id":"p-new","type":"image/png","relationship":"primary"})";

struct LibraryJson {
    std::string id = "L1";
    std::string name = "Library";
    int64_t created = 1700000000;
    int64_t modified = 1700000100;
    std::string ownership = "private";
    std::string role;
    std::string teamId;
    std::string customData = "{}";
    std::vector<GroupJson> groups;
    std::vector<ElementJson> elements;

    std::string text() const {
        std::string groupList;
        for (const auto& group : groups) {
            groupList += (groupList.empty() ? "" : ",") + group.text();
        }
        std::string elementList;
        for (const auto& element : elements) {
            elementList += (elementList.empty() ? "" : ",") + element.text();
        }
        return R"({"id":")" + id + R"(","name":")" + name + R"(","created_date":)" + std::to_string(created) +
               R"(,"modified_date":)" + std::to_string(modified) + R"(,"ownership":")" + ownership +
               R"(","collaboration":{"role":")" + role + R"("},"team_id":")" + teamId +
               R"(","custom_data":)" + customData + R"(,"groups":[)" + groupList + R"(],"elements":[)" +
               elementList + "]}";
    }
    BackEndLibraryInfo record() const {
        auto info = BackEndLibraryInfo::createFromJsonText(text());
        EXPECT_TRUE(info.isValid()) << text();
        return info.value();
    }
};

inline rapidjson::Document parsedBody(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

// The records the service gives the representations of a sent element body, in the order sent: each the
// type and relationship sent, under the id "r<position>", with the address sent or a path of the
// service's own for a file.
inline std::string recordsOfSentRepresentations(const std::string& body) {
    const auto sent = parsedBody(body);
    std::string records;
    const auto& list = sent["representations"];
    for (rapidjson::SizeType at = 0; at < list.Size(); ++at) {
        const auto& entry = list[at];
        const std::string id = "r" + std::to_string(at);
        std::string source;
        if (entry.HasMember("source") && entry["source"].HasMember("url")) {
            const bool link = entry["source"].HasMember("createLink");
            source = R"(,"url":")" + std::string(entry["source"]["url"].GetString()) +
                     R"(","is_external_link":)" + (link ? "true" : "false");
        } else if (entry.HasMember("source") && entry["source"].HasMember("path")) {
            source = R"(,"path":"/service/content/)" + id + R"(")";
        }
        records += std::string(records.empty() ? "" : ",") + R"({"id":")" + id + R"(","type":")" +
                   entry["type"].GetString() + R"(","relationship":")" + entry["relationship"].GetString() +
                   R"(")" + source + "}";
    }
    return records;
}

// The answer of a batch whose requests all succeed with {}, closed by `closing` (a library record).
inline FakeAnswer acceptedBatch(const FakeSent& sent, const std::string& closing) {
    rapidjson::Document entries;
    entries.Parse(sent.data.c_str(), sent.data.size());
    std::string answer = "[";
    for (rapidjson::SizeType i = 0; entries.IsArray() && i + 1 < entries.Size(); ++i) {
        answer += "{},";
    }
    return FakeAnswer::reply(200, answer + closing + "]");
}

inline std::string elementList(const std::vector<ElementJson>& elements) {
    std::string list;
    for (const auto& element : elements) {
        list += (list.empty() ? "" : ",") + element.text();
    }
    return R"({"elements":[)" + list + "]}";
}

// "e:<id>" or "g:<id>" of each element or group, with its stored id.
template <class Nodes>
std::vector<std::string> idsOf(const Nodes& nodes) {
    std::vector<std::string> ids;
    for (const auto& node : nodes) {
        ids.push_back(node->isElement()
                          ? "e:" + static_cast<const ElementInternal&>(*node->asElement())._storedId()
                          : "g:" + static_cast<const GroupInternal&>(*node->asGroup())._storedId());
    }
    return ids;
}

template <class T>
int32_t codeOf(const ValueOrError<T>& result) {
    return result.isValid() ? 0 : result.error()->code();
}

// Three queues as the manager has them (serial main and callback queues, a pool for the background
// queue, or a serial one, which the manager accepts too) and host-like settings.
inline std::shared_ptr<SharedData> makeTestSharedData(std::vector<std::string> elementTypes,
                                                      bool toolkitEditable, bool serialBackground = false) {
    auto serial = [] { return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal); };
    auto settings = std::make_shared<SharedStorageConfigurationSettings>(
        "test", nullptr, std::move(elementTypes), false, toolkitEditable, nullptr, 0, 0, 0);
    return std::make_shared<SharedData>(
        serial(),
        serialBackground ? serial()
                         : OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        serial(), settings);
}

// Lets every job that is queued now, and those they queue on the main, callback and background queues,
// run.
inline void settleQueues(const SharedData& sharedData) {
    for (int round = 0; round < 3; ++round) {
        for (const EnhancedTaskQueue* queue :
             {&sharedData.mainQueue, &sharedData.backgroundQueue, &sharedData.callbackQueue}) {
            testsupport::Signal done;
            queue->enqueue([&done] { done.set(); });
            EXPECT_TRUE(done.wait());
        }
    }
}

class LibraryFixture : public ::testing::Test {
protected:
    explicit LibraryFixture(std::vector<std::string> elementTypes = {}, bool toolkitEditable = false,
                            bool serialBackground = false)
        : session(FakeHTTPSession::make())
        , sharedData(makeTestSharedData(std::move(elementTypes), toolkitEditable, serialBackground)) {
        sharedData->setHttpSession(
            SharedData::ServiceSession(std::shared_ptr<OrvexMox::HTTPSession>(session)));
        executeTask(sharedData->mainQueue, [&] { insertChangeListener(sharedData->listeners, listener); });
        // Unless a test says otherwise: an empty element list, and {} for anything else.
        session->setResponder([](const FakeSent& sent) {
            const bool elementList = sent.method == "GET" && sent.url.ends_with("/elements");
            return FakeAnswer::reply(200, elementList ? R"({"elements":[]})" : "{}");
        });
    }

    ~LibraryFixture() override {
        settle();
        session->abandonPending();
    }

    template <class Work>
    auto onMain(Work work) {
        if constexpr (std::is_void_v<decltype(work())>) {
            executeTask(sharedData->mainQueue, std::move(work));
        } else {
            return executeFunctionNoParams<decltype(work())>(sharedData->mainQueue, std::move(work));
        }
    }

    // A library made from the record, as the manager makes one.
    std::shared_ptr<LibraryImpl> makeLibrary(const LibraryJson& json = {}) {
        auto made = factoryCreateLibraryFromBackEndInfo(sharedData, json.record(), true);
        return std::dynamic_pointer_cast<LibraryImpl>(made);
    }

    void settle() { settleQueues(*sharedData); }

    // Answers the requests held back so far once at least one is; false when none is within the bound.
    bool releaseHeld() {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (session->hangingCount() == 0) {
            if (std::chrono::steady_clock::now() > bound) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        session->releaseHanging();
        return true;
    }

    // Whether the condition holds within a short bound; the queues settle after it does.
    template <class Condition>
    bool eventually(Condition condition) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > bound) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        settle();
        return true;
    }

    template <class T>
    static ValueOrError<T> await(std::future<ValueOrError<T>>& future) {
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return ValueOrError<T>(predefinedError(kErrorAsyncRequestTimedOut));
        }
        return future.get();
    }
    template <class T>
    static ValueOrError<T> await(std::future<ValueOrError<T>>&& future) {
        return await(future);
    }

    // "METHOD url" of every request sent so far.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        for (const auto& sent : session->sent()) {
            lines.push_back(sent.method + " " + sent.url);
        }
        return lines;
    }

    std::shared_ptr<FakeHTTPSession> session;
    std::shared_ptr<SharedData> sharedData;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

} // namespace librarytest
