// The manager's library operations and what the service's notifications do to its libraries, over a
// small in-memory library service behind the manager's session.

#include "../support/RecordingChangeListener.h"
#include "ManagerRig.h"
#include "library/LibraryInternal.h"

#include <future>
#include <gtest/gtest.h>
#include <orvexLumoLib/ChangeListener.h>
#include <orvexLumoLib/Library.h>
#include <rapidjson/document.h>

namespace {

using namespace manager_test;
using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;
using OrvexTest::FakeAnswer;
using OrvexTest::FakeSent;
using PublicLibrary = std::shared_ptr<orvexLumoLib::Library>;
using Libraries = orvexLumoLib::Manager::Libraries;

constexpr char kGuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The library service in memory: the libraries it holds and what it was asked.
class MemoryService {
public:
    struct Library {
        std::string id;
        std::string name;
        int64_t created = 1;
        std::string ownership = "private";
        std::string toolkit;
    };

    FakeAnswer answer(const FakeSent& sent) {
        std::lock_guard lock(mutex);
        asked.push_back(sent.method + " " + sent.url);
        if (sent.url.rfind("/notifications/", 0) == 0) {
            return FakeAnswer::never();
        }
        if (sent.method == "GET" && sent.url == "/libraries") {
            if (failedLists > 0) {
                --failedLists;
                return FakeAnswer::reply(403, "{}");
            }
            std::string list = R"({"libraries":[)";
            for (const auto& [id, library] : libraries) {
                list += (list.back() == '[' ? "" : ",") + recordOf(library);
            }
            return FakeAnswer::reply(200, list + "]}").after(listDelay);
        }
        if (sent.method == "POST" && sent.url == "/libraries") {
            rapidjson::Document body;
            body.Parse(sent.data.c_str());
            Library made;
            if (body.HasMember("follow")) {
                made = Library{body["id"].GetString(), "Followed", 1, "public", {}};
            } else {
                made.id = "lib-" + std::to_string(++created);
                made.name = body.HasMember("name") ? body["name"].GetString() : "";
                made.created = 100 + created;
                if (body.HasMember("custom_data")) {
                    made.toolkit = body["custom_data"]["toolkit#id"].GetString();
                }
            }
            libraries[made.id] = made;
            return FakeAnswer::reply(200, recordOf(made)).after(createDelay);
        }
        const std::string prefix = "/libraries/";
        const std::string rest = sent.url.substr(prefix.size());
        const std::string id = rest.substr(0, rest.find('?'));
        if (sent.method == "GET") {
            const auto found = libraries.find(id);
            return found == libraries.end() ? FakeAnswer::reply(404, "{}")
                                            : FakeAnswer::reply(200, recordOf(found->second));
        }
        if (sent.method == "DELETE") {
            libraries.erase(id);
            return FakeAnswer::reply(200, "");
        }
        return FakeAnswer::reply(404, "{}");
    }

    void add(Library library) {
        std::lock_guard lock(mutex);
        libraries[library.id] = std::move(library);
    }
    size_t count(const std::string& request) const {
        std::lock_guard lock(mutex);
        return std::count(asked.begin(), asked.end(), request);
    }

    std::chrono::milliseconds listDelay{0};
    std::chrono::milliseconds createDelay{0};
    int failedLists = 0;

private:
    static std::string recordOf(const Library& library) {
        std::string record = R"({"id":")" + library.id + R"(","name":")" + library.name +
                             R"(","created_date":)" + std::to_string(library.created) +
                             R"(,"modified_date":)" + std::to_string(library.created) + R"(,"ownership":")" +
                             library.ownership + R"(","collaboration":{"role":"editor"})";
        if (!library.toolkit.empty()) {
            record += R"(,"custom_data":{"toolkit#id":")" + library.toolkit + R"("})";
        }
        return record + "}";
    }

    mutable std::mutex mutex;
    std::map<std::string, Library> libraries;
    std::vector<std::string> asked;
    int created = 0;
};

using RecordingListener = testsupport::RecordingChangeListener;

template <class T>
ValueOrError<T> waitFor(orvexLumoLib::ResultFuture<T> future) {
    if (future.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return ValueOrError<T>(predefinedError(kErrorNone));
    }
    return future.get();
}

std::vector<std::string> idsOf(const ValueOrError<Libraries>& result) {
    std::vector<std::string> ids;
    if (result.isValid()) {
        for (const auto& library : result.value()) {
            ids.push_back(library->id());
        }
    }
    return ids;
}

class ManagerLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        rig.factory.responder = [this](const FakeSent& sent) { return service.answer(sent); };
        ASSERT_TRUE(rig.initialize().isValid());
        ASSERT_EQ(rig.manager->registerChangeListener(listener), nullptr);
    }

    MemoryService service;
    ManagerRig rig;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    ManagerInternal& manager() { return *rig.manager; }
};

TEST_F(ManagerLibraries, OneListFetchServesEveryCallerWaitingForIt) {
    service.add({"b", "B"});
    service.add({"a", "A"});
    service.listDelay = 100ms;
    auto first = manager().libraries({}, {});
    auto second = manager().libraries({}, {});
    EXPECT_EQ(idsOf(waitFor(std::move(first))), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(idsOf(waitFor(std::move(second))), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(
        idsOf(waitFor(manager().libraries([](const auto& library) { return library->name() == "B"; }, {}))),
        (std::vector<std::string>{"b"}));
    EXPECT_EQ(service.count("GET /libraries"), 1u);
}

TEST_F(ManagerLibraries, AFailedLoadFailsEveryWaiterAndTheNextCallLoadsAgain) {
    service.failedLists = 1;
    service.add({"a", "A"});
    auto first = manager().libraries({}, {});
    auto second = manager().libraries({}, {});
    EXPECT_EQ(codeOf(waitFor(std::move(first))), 47);
    EXPECT_EQ(codeOf(waitFor(std::move(second))), 47);
    EXPECT_EQ(idsOf(waitFor(manager().libraries({}, {}))), (std::vector<std::string>{"a"}));
    EXPECT_EQ(service.count("GET /libraries"), 2u);
}

TEST_F(ManagerLibraries, LookUpsByIdAndByReference) {
    service.add({"a", "A"});
    const auto blank = waitFor(manager().library("  ", {}));
    EXPECT_EQ(codeOf(blank), 2);
    EXPECT_EQ(blank.error()->description(), "id cant' be empty");
    EXPECT_EQ(waitFor(manager().library("a", {})).value()->name(), "A");
    const auto unknown = waitFor(manager().library("zz", {}));
    ASSERT_TRUE(unknown.isValid());
    EXPECT_EQ(unknown.value(), nullptr);

    const auto none = waitFor(manager().element(nullptr, {}));
    EXPECT_EQ(none.error()->description(), "reference can't be null");
    EXPECT_EQ(codeOf(waitFor(manager().element("not a reference", {}))), 2);
    const auto elsewhere = waitFor(manager().element("cloud-asset://h/assets/x/zz;node=e1", {}));
    ASSERT_TRUE(elsewhere.isValid()) << codeOf(elsewhere);
    EXPECT_EQ(elsewhere.value(), nullptr);
}

// Three callers at once, while the service takes its time to create: the libraries they received, each
// a success.
template <class Call>
std::set<PublicLibrary> answersOfConcurrentCalls(Call call) {
    std::vector<orvexLumoLib::ResultFuture<PublicLibrary>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(call());
    }
    std::set<PublicLibrary> answers;
    for (auto& pending : calls) {
        const auto result = waitFor(std::move(pending));
        EXPECT_TRUE(result.isValid()) << codeOf(result);
        answers.insert(result.isValid() ? result.value() : nullptr);
    }
    return answers;
}

TEST_F(ManagerLibraries, ConcurrentCallersShareOneDefaultLibrary) {
    service.createDelay = 100ms;
    const auto answers = answersOfConcurrentCalls([&] { return manager().defaultLibrary({}); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ((*answers.begin())->name(), "Your Library");
    EXPECT_EQ(waitFor(manager().defaultLibrary({})).value(), *answers.begin());
    EXPECT_EQ(service.count("POST /libraries"), 1u);
}

TEST_F(ManagerLibraries, ConcurrentCallersShareOneToolkitLibrary) {
    service.createDelay = 100ms;
    const auto answers = answersOfConcurrentCalls([&] { return manager().getToolkitLibrary(" tk-1 ", {}); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ((*answers.begin())->toolkitId(), "tk-1");
    EXPECT_EQ(service.count("POST /libraries"), 1u);
    EXPECT_EQ(codeOf(waitFor(manager().getToolkitLibrary("", {}))), 2);
}

TEST_F(ManagerLibraries, TheToolkitLibraryCreatedFirstIsTheOne) {
    service.add({"c", "C", 5, "private", "tk"});
    service.add({"b", "B", 3, "private", "tk"});
    service.add({"a", "A", 3, "private", "other"});
    service.add({"d", "D", 3, "private", "tk"});
    EXPECT_EQ(waitFor(manager().getToolkitLibrary("tk", {})).value()->id(), "b");
    EXPECT_EQ(service.count("POST /libraries"), 0u);
}

TEST_F(ManagerLibraries, AnAddedLibraryIsFoundAndNoListenerIsTold) {
    const auto added = waitFor(manager().addLibrary(" Shapes ", {}));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    EXPECT_EQ(added.value()->name(), "Shapes");
    EXPECT_EQ(waitFor(manager().library(added.value()->id().c_str(), {})).value(), added.value());
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(listener->calls().empty());
    EXPECT_EQ(codeOf(waitFor(manager().addLibrary("\t", {}))), 2);
}

// The service's notice of a library this process creates may come before the answer that created it.
TEST_F(ManagerLibraries, AnAddedLibraryWhoseNoticeCameFirstIsTheOneInTheMap) {
    service.createDelay = 300ms;
    auto adding = manager().addLibrary("Shapes", {});
    ASSERT_TRUE(eventually([&] { return service.count("POST /libraries") == 1; }));
    rig.onMain([&] { rig.impl().notifyLibraryAdded_("lib-1"); });
    ASSERT_TRUE(
        eventually([&] { return rig.onMain([&] { return rig.impl().libraryMap.count("lib-1") == 1; }); }));
    const auto added = waitFor(std::move(adding));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    EXPECT_EQ(added.value(), rig.onMain([&] { return PublicLibrary(rig.impl().libraryMap.at("lib-1")); }));
    ASSERT_TRUE(listener->waitForCalls(1));
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{"added lib-1"}));
}

TEST_F(ManagerLibraries, FollowingChecksTheAddressAndTheId) {
    ASSERT_TRUE(waitFor(manager().libraries({}, {})).isValid());
    EXPECT_EQ(codeOf(waitFor(manager().followLibrary(kGuid, "http://example.com/l", {}))), 2);
    EXPECT_EQ(codeOf(waitFor(manager().followLibrary("not-a-guid", "https://example.com/l", {}))), 2);
    EXPECT_EQ(waitFor(manager().followLibrary(kGuid, nullptr, {})).error()->description(),
              "externalUrl can't be null");
    EXPECT_EQ(service.count("POST /libraries"), 0u);
    const auto followed = waitFor(manager().followLibrary(kGuid, " https://example.com/l ", {}));
    ASSERT_TRUE(followed.isValid()) << codeOf(followed);
    EXPECT_TRUE(followed.value());
    EXPECT_EQ(waitFor(manager().library(kGuid, {})).value(), nullptr) << "it comes with the service's notice";
}

TEST_F(ManagerLibraries, RemovingOwnLibrariesAndLeavingSharedOnes) {
    service.add({"own", "Own"});
    service.add({"shared", "Shared", 1, "incoming"});
    const auto own = waitFor(manager().library("own", {})).value();
    const auto shared = waitFor(manager().library("shared", {})).value();
    ASSERT_TRUE(own && shared);
    EXPECT_EQ(codeOf(waitFor(manager().removeLibrary(shared, {}))), 6);
    EXPECT_EQ(codeOf(waitFor(manager().leaveSharedLibrary(own, {}))), 5);
    EXPECT_EQ(codeOf(waitFor(manager().removeLibrary(nullptr, {}))), 2);

    // Its own: gone at once, and deleted.
    EXPECT_TRUE(waitFor(manager().removeLibrary(own, {})).value());
    EXPECT_TRUE(own->isDeleted());
    EXPECT_EQ(waitFor(manager().library("own", {})).value(), nullptr);
    EXPECT_EQ(codeOf(waitFor(manager().removeLibrary(own, {}))), 3);

    // Shared: listed until the service's notice, which tells the listeners.
    EXPECT_TRUE(waitFor(manager().leaveSharedLibrary(shared, {})).value());
    EXPECT_EQ(service.count("DELETE /libraries/shared?action=leave"), 1u);
    EXPECT_EQ(waitFor(manager().library("shared", {})).value(), shared);
    rig.onMain([&] { rig.impl().notifyLibraryRemoved_("shared"); });
    EXPECT_EQ(waitFor(manager().library("shared", {})).value(), nullptr);
    EXPECT_TRUE(shared->isDeleted());
    ASSERT_TRUE(listener->waitForCalls(1));
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{"removed shared"}));
}

TEST_F(ManagerLibraries, ANoticeOfAKnownLibraryIsAChangeAndOfANewOneAnAddition) {
    service.add({"known", "Known"});
    ASSERT_TRUE(waitFor(manager().library("known", {})).isValid());
    service.add({"new", "New"});
    rig.onMain([&] {
        rig.impl().notifyLibraryAdded_("known");
        rig.impl().notifyLibraryAdded_("new");
    });
    ASSERT_TRUE(listener->waitForCalls(1));
    ASSERT_TRUE(eventually([&] { return service.count("GET /libraries/known") == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(listener->count("added new"), 1u);
    EXPECT_EQ(listener->count("added known"), 0u);
    EXPECT_EQ(service.count("GET /libraries/new"), 1u);
    EXPECT_EQ(waitFor(manager().library("new", {})).value()->name(), "New");
}

TEST_F(ManagerLibraries, ASyncCompletionIsToldInOrderAndStandsForItself) {
    service.add({"known", "Known"});
    const auto known = waitFor(manager().library("known", {})).value();
    const auto failure = [](int32_t code) { return createError(code, nullptr); };
    rig.onMain([&] {
        rig.impl().notifySyncInitiated_();
        rig.impl().notifySyncCompleted_(failure(72),
                                        {{"known", {failure(71), failure(72)}}, {"unknown", {failure(72)}}});
    });
    ASSERT_TRUE(listener->waitForCalls(8));
    EXPECT_EQ(listener->calls(),
              (std::vector<std::string>{"syncStarted", "syncInitiated", "syncCompleted 72 1 1",
                                        "syncError  72", "syncError known 71", "syncError known 72",
                                        "syncError unknown 72", "syncFinished"}));
    EXPECT_EQ(manager().librariesWithSyncErrors(), (Libraries{known}));
    EXPECT_EQ(manager().lastSyncLibraryErrors().size(), 1u);
    EXPECT_EQ(known->syncErrors().size(), 2u);
    EXPECT_FALSE(manager().isSyncInProgress());

    // A completion without an initiation between keeps nothing of the one before.
    rig.onMain([&] { rig.impl().notifySyncCompleted_(nullptr, {}); });
    EXPECT_TRUE(manager().librariesWithSyncErrors().empty());
    EXPECT_TRUE(manager().lastSyncLibraryErrors().empty());
    EXPECT_EQ(manager().lastSyncError(), nullptr);
    EXPECT_TRUE(known->syncErrors().empty());
}

TEST_F(ManagerLibraries, AfterShutdownEveryOperationAnswers16) {
    service.add({"a", "A"});
    const auto library = waitFor(manager().library("a", {})).value();
    ASSERT_EQ(manager().shutdown(), nullptr);
    EXPECT_EQ(codeOf(waitFor(manager().libraries({}, {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().library("a", {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().defaultLibrary({}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().getToolkitLibrary("tk", {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().addLibrary("x", {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().followLibrary(kGuid, "https://example.com/l", {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().removeLibrary(library, {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().element("cloud-asset://h/p/a;node=e", {}))), 16);
}

} // namespace
