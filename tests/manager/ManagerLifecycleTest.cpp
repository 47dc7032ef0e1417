// The manager's life: initialise, connect on the first request, answer what waits, shut down; over a
// scripted messaging facade and in-memory sessions.

#include "../support/RecordingChangeListener.h"
#include "ManagerRig.h"
#include "element/ElementImpl.h"
#include "group/GroupImpl.h"
#include "library/LibraryInternal.h"
#include "manager/BackEndRequests.h"
#include "queues/BlockingWaitCheck.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/MoxErrorUtilities.h>
#include <gtest/gtest.h>
#include <orvexLumoLib/ChangeListener.h>
#include <orvexLumoLib/MediaTypes.h>

namespace {

using namespace manager_test;
using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;
using OrvexTest::FakeAnswer;
using State = processBackend::eBackEndState;

// The times at which a session was sent the library list, and what it answers: the failures in turn,
// then the last one again and again.
class ListAnswers {
public:
    explicit ListAnswers(std::vector<FakeAnswer> inTurn)
        : answers(std::move(inTurn)) {}

    OrvexTest::FakeHTTPSession::Responder responder() {
        return [this](const OrvexTest::FakeSent& sent) {
            if (sent.url != "/libraries") {
                return FakeAnswer::never(); // the long polls
            }
            std::lock_guard lock(mutex);
            sentAt.push_back(std::chrono::steady_clock::now());
            return answers.at(std::min(sentAt.size(), answers.size()) - 1);
        };
    }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard lock(mutex);
        return sentAt;
    }

private:
    const std::vector<FakeAnswer> answers;
    mutable std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> sentAt;
};

class ListRetryUnit {
public:
    explicit ListRetryUnit(std::chrono::milliseconds unit)
        : previous(listRetryDelayUnit()) {
        setListRetryDelayUnit(unit);
    }
    ~ListRetryUnit() { setListRetryDelayUnit(previous); }

private:
    const std::chrono::milliseconds previous;
};

int32_t thrownCode(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error ? error->code() : -2;
    }
    return -1;
}

TEST(ManagerLifecycle, InitializeOnceThenCode15OnTheCallingThread) {
    ManagerRig rig;
    EXPECT_FALSE(rig.manager->isInitialized());
    const auto result = rig.initialize();
    ASSERT_TRUE(result.isValid()) << codeOf(result);
    EXPECT_TRUE(result.value());
    EXPECT_TRUE(rig.manager->isInitialized());
    EXPECT_EQ(rig.onMain([&] { return rig.impl().clientId; }), "LUMO LIB KX/2.17.7 (Lumo Test/1.0)");

    Probe again;
    EXPECT_EQ(thrownCode([&] {
                  rig.manager->initialize("Lumo Test", "1.0", rig.settings, rig.mainQueue,
                                          rig.backgroundQueue, rig.callbackQueue, false,
                                          again.completion<const ValueOrError<bool>&>());
              }),
              15);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(again.calls(), 0u);
}

struct BadArguments {
    const char* label;
    const char* name;
    const char* version;
    bool noSettings;
    bool sameQueues;
    std::string message;
};

TEST(ManagerLifecycle, ArgumentsAreCheckedAndFailThroughTheFutureAndTheCallback) {
    const std::vector<BadArguments> cases = {
        {"blank name", " \t\n\r\f\v", "1.0", false, false, "name cant' be empty"},
        {"no name", nullptr, "1.0", false, false, "name can't be null"},
        {"blank version", "Lumo", "  ", false, false, "version cant' be empty"},
        {"no settings", "Lumo", "1.0", true, false, "Argument supplied are invalid"},
        {"one queue twice", "Lumo", "1.0", false, true, "Argument supplied are invalid"},
    };
    for (const BadArguments& bad : cases) {
        ManagerRig rig;
        Probe callback;
        auto future = rig.manager->initialize(bad.name, bad.version, bad.noSettings ? nullptr : rig.settings,
                                              rig.mainQueue, rig.backgroundQueue,
                                              bad.sameQueues ? rig.mainQueue : rig.callbackQueue, false,
                                              callback.completion<const ValueOrError<bool>&>());
        ASSERT_EQ(future.wait_for(0s), std::future_status::ready) << bad.label;
        const ValueOrError<bool> result = future.get();
        ASSERT_FALSE(result.isValid()) << bad.label;
        EXPECT_EQ(result.error()->code(), 2) << bad.label;
        EXPECT_EQ(result.error()->description(), bad.message) << bad.label;
        ASSERT_TRUE(callback.waitForCalls(1)) << bad.label;
        EXPECT_EQ(callback.code(), 2);
        EXPECT_FALSE(rig.manager->isInitialized());
        EXPECT_EQ(rig.ipcc->queries, 0);
    }
}

TEST(ManagerLifecycle, TheTrimmedNameAndVersionAreUsed) {
    ManagerRig rig;
    ASSERT_TRUE(rig.initialize("  Lumo Test\t", "\n1.0 ").isValid());
    EXPECT_EQ(rig.onMain([&] { return rig.impl().clientId; }), "LUMO LIB KX/2.17.7 (Lumo Test/1.0)");
}

TEST(ManagerLifecycle, ShutdownBeforeAndAfterAndInitializeAgain) {
    ManagerRig rig;
    rig.factory.responder = [](const OrvexTest::FakeSent&) { return FakeAnswer::reply(200, "[]"); };
    EXPECT_EQ(rig.manager->shutdown()->code(), 14);
    ASSERT_TRUE(rig.initialize().isValid());
    EXPECT_EQ(rig.manager->shutdown(), nullptr);
    EXPECT_FALSE(rig.manager->isInitialized());
    EXPECT_EQ(rig.manager->shutdown()->code(), 16);

    ASSERT_TRUE(rig.initialize().isValid());
    EXPECT_TRUE(rig.manager->isInitialized());
    auto libraries = rig.fetchLibraries();
    ASSERT_EQ(libraries.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(codeOf(libraries.get()), 0);
}

struct FailedStart {
    const char* label;
    std::function<void(ManagerRig&)> arrange;
    int32_t code;
};

// A failed initialisation leaves the manager as it was, and a later one can succeed.
TEST(ManagerLifecycle, AFailedInitialisationCanBeRetried) {
    const std::vector<FailedStart> cases = {
        {"messaging does not start", [](ManagerRig& rig) { rig.ipcc->initializeResult = false; }, 40},
        {"library process not installed", [](ManagerRig& rig) { rig.ipcc->known = false; }, 41},
        {"local storage mode",
         [](ManagerRig& rig) { rig.settings->storage = orvexLumoLib::kStorageModeLocal; }, 17},
        // Fails inside the main-queue part itself: the manager is not left initialising.
        {"settings that throw", [](ManagerRig& rig) { rig.settings->failLocale = true; }, 30},
    };
    for (const FailedStart& start : cases) {
        ManagerRig rig;
        start.arrange(rig);
        const auto failed = rig.initialize();
        ASSERT_FALSE(failed.isValid()) << start.label;
        EXPECT_EQ(failed.error()->code(), start.code) << start.label;
        EXPECT_FALSE(rig.manager->isInitialized()) << start.label;

        rig.ipcc->initializeResult = true;
        rig.ipcc->known = true;
        rig.settings->storage = orvexLumoLib::kStorageModeShared;
        rig.settings->failLocale = false;
        const auto retried = rig.initialize();
        EXPECT_TRUE(retried.isValid()) << start.label << ": " << codeOf(retried);
    }
}

TEST(ManagerLifecycle, TheFirstRequestConnectsAndTheSessionIsTheService) {
    ManagerRig rig;
    rig.factory.responder = [](const OrvexTest::FakeSent&) {
        return FakeAnswer::reply(
            200, R"({"libraries":[{"id":"lib-1","name":"Shapes","created_date":1,"modified_date":2}]})");
    };
    rig.ipcc->answerWith(queryAnswer("t0k", 15));
    ASSERT_TRUE(rig.initialize().isValid());
    EXPECT_EQ(rig.onMain([&] { return rig.impl().backEndStateIndex(); }), State::kInitializedButNotConnected);
    EXPECT_EQ(rig.ipcc->queries, 0) << "initialising does not connect";

    auto libraries = rig.fetchLibraries();
    ASSERT_EQ(libraries.wait_for(5s), std::future_status::ready);
    const auto result = libraries.get();
    ASSERT_TRUE(result.isValid()) << codeOf(result);
    ASSERT_EQ(result.value()->size(), 1u);
    EXPECT_EQ(result.value()->front().id(), "lib-1");

    const auto asked = rig.factory.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].baseAddress, "http://127.0.0.1:4711");
    EXPECT_EQ(asked[0].first, "Lumo Test");
    EXPECT_EQ(asked[0].second, "LUMO LIB KX/2.17.7 (Lumo Test/1.0)");
    EXPECT_EQ(rig.factory.session()->sent().at(0).headers,
              (OrvexMox::HTTPHeaders{{"token", "t0k"}, {"x-client-version", "3"}}));
    EXPECT_EQ(rig.onMain([&] { return rig.impl().backEndStateIndex(); }), State::kConnected);
    EXPECT_EQ(rig.manager->currentSharedData()->apiVersion, 15);
    EXPECT_EQ(rig.manager->currentSharedData()->apiMinVersion, 2);
    EXPECT_EQ(rig.manager->currentSharedData()->apiMaxVersion, 15);
}

// A library process that never answers: the waiting request fails within the resolver's bound.
TEST(ManagerLifecycle, ARequestWaitingForASilentProcessIsAnsweredWithinItsBound) {
    ManagerRig rig(200, 100);
    rig.ipcc->answerWith("");
    ASSERT_TRUE(rig.initialize().isValid());
    const auto begin = std::chrono::steady_clock::now();
    auto libraries = rig.fetchLibraries();
    ASSERT_EQ(libraries.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(codeOf(libraries.get()), 20);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
    EXPECT_EQ(rig.onMain([&] { return rig.impl().backEndStateIndex(); }), State::kInitializedButNotConnected);

    // The next request tries again, and an answer now connects.
    rig.ipcc->answerWith(queryAnswer());
    auto again = rig.fetchLibraries();
    ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(rig.onMain([&] { return rig.impl().backEndStateIndex(); }), State::kConnected);
}

// The same answer again after a session could not be made still answers the waiting request.
TEST(ManagerLifecycle, AnAnswerThatGivesNoSessionFailsWithCode20AndTheNextTryIsAnswered) {
    ManagerRig rig;
    rig.factory.makeSessions = false;
    ASSERT_TRUE(rig.initialize().isValid());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto libraries = rig.fetchLibraries();
        ASSERT_EQ(libraries.wait_for(5s), std::future_status::ready) << attempt;
        EXPECT_EQ(codeOf(libraries.get()), 20) << attempt;
    }
}

TEST(ManagerLifecycle, ANewAnswerWhileConnectedReplacesTheSession) {
    ManagerRig rig;
    ASSERT_TRUE(rig.initialize().isValid());
    ASSERT_EQ(rig.fetchLibraries().wait_for(5s), std::future_status::ready);
    // The library process was started again: it says so, and answers with its new token.
    rig.ipcc->answerWith(queryAnswer("n3w"));
    rig.ipcc->deliver(kServiceInitializedMessageType, "");
    ASSERT_TRUE(eventually([&] { return rig.factory.sessionCount() == 2; }));
    ASSERT_EQ(rig.fetchLibraries().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(rig.factory.session(1)->sent().at(0).headers.at("token"), "n3w");
    EXPECT_EQ(rig.onMain([&] { return rig.impl().backEndStateIndex(); }), State::kConnected);
}

TEST(ManagerLifecycle, ShutdownAnswersRequestsInFlightAndWaitingListRequestsWithCode16) {
    ManagerRig rig;
    rig.factory.responder = [](const OrvexTest::FakeSent&) { return FakeAnswer::never(); };
    ASSERT_TRUE(rig.initialize().isValid());
    auto inFlight = rig.fetchLibraries();
    // The list, and the two long polls that start with the connection.
    ASSERT_TRUE(eventually([&] { return rig.factory.session() && rig.factory.session()->sentCount() == 3; }));
    Probe waiting;
    rig.onMain([&] {
        rig.impl().pendingLibrariesCompletions.push_back(
            waiting.completion<const ValueOrError<ManagerOmtq::InternalLibraries>&>());
        rig.impl().librariesFetchInProgress = true;
    });
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.manager->shutdown(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    ASSERT_EQ(inFlight.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(codeOf(inFlight.get()), 16);
    ASSERT_TRUE(waiting.waitForCalls(1));
    EXPECT_EQ(waiting.code(), 16);
    EXPECT_EQ(rig.factory.session()->cancelCount(), 3u);
    EXPECT_FALSE(rig.onMain([&] { return rig.impl().librariesFetchInProgress; }));
}

// With a serial background queue: a shut-down while lists wait to be sent again answers them at once
// and sends nothing more; a manager initialised again after it waits between its attempts as before.
TEST(ManagerLifecycle, AShutdownEndsAListRetrysWaitAndTheNextStartWaitsAgain) {
    constexpr auto kUnit = 300ms;
    const ListRetryUnit shortRetries(kUnit);
    ManagerRig rig;
    rig.backgroundQueue = serialQueue();
    ListAnswers unavailable({FakeAnswer::reply(503, "{}")});
    rig.factory.responder = unavailable.responder();
    ASSERT_TRUE(rig.initialize().isValid());
    std::vector<std::future<ManagerRig::LibrariesResult>> waiting;
    for (int list = 0; list < 3; ++list) {
        waiting.push_back(rig.fetchLibraries());
    }
    ASSERT_TRUE(eventually([&] { return unavailable.times().size() == 3; }));
    std::this_thread::sleep_for(30ms);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.manager->shutdown(), nullptr);
    for (auto& list : waiting) {
        ASSERT_EQ(list.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(codeOf(list.get()), 16);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begin, kUnit);
    std::this_thread::sleep_for(2 * kUnit);
    EXPECT_EQ(unavailable.times().size(), 3u) << "nothing is sent after the shut-down";

    ListAnswers recovering({FakeAnswer::reply(503, "{}"), FakeAnswer::reply(200, "[]")});
    rig.factory.responder = recovering.responder();
    ASSERT_TRUE(rig.initialize().isValid());
    auto listed = rig.fetchLibraries();
    ASSERT_EQ(listed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(codeOf(listed.get()), 0);
    const auto times = recovering.times();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], kUnit) << "the new start's retry waits";
}

// Everything of the tree held from before is unusable afterwards, groups included.
TEST(ManagerLifecycle, ShutdownMarksTheWholeTree) {
    ManagerRig rig;
    ASSERT_TRUE(rig.initialize().isValid());
    const auto data = rig.manager->currentSharedData();
    auto library = factoryCreateLibrary(data, "lib-1", "Shapes", 1, 1, orvexLumoLib::Library::kNotShared,
                                        false, false, false);
    auto element =
        factoryCreateElement(data, "el-1", "Tree", orvexLumoLib::kElementType_Image, 1, 1, false, false);
    auto group = factoryCreateGroup(data, "g-1", "Group", "a", "", 1, 1, false, false, "");
    auto representation = std::make_shared<RepresentationImpl>(
        data, "rep-1", "image/png", "", "", false, false, false, 0, 0, orvexLumoLib::kPrimary, false);
    rig.onMain([&] {
        element->_attachRepresentation(representation, orvexLumoLib::kPrimary);
        library->children[element->_storedId()] = element;
        library->_groupMap()[group->_storedId()] = group;
        rig.impl().libraryMap[library->_storedId()] = library;
    });
    ASSERT_EQ(rig.manager->shutdown(), nullptr);
    EXPECT_TRUE(library->deletedAtBackEnd);
    EXPECT_TRUE(element->deletedAtBackEnd);
    EXPECT_TRUE(representation->omtqPointer()->deletedAtBackEnd);
    EXPECT_FALSE(representation->omtqPointer()->deleted);
    EXPECT_TRUE(library->managerShut);
    EXPECT_TRUE(element->managerShut);
    EXPECT_TRUE(group->managerShut);
    EXPECT_EQ(thrownCode([&] { group->_ensureUsable(); }), 16);
    EXPECT_TRUE(rig.onMain([&] { return rig.impl().libraryMap.empty(); }));
    EXPECT_TRUE(data->shut);
}

TEST(ManagerLifecycle, ListenersSyncAndOption) {
    ManagerRig rig;
    auto listener = std::make_shared<testsupport::RecordingChangeListener>();
    EXPECT_EQ(rig.manager->registerChangeListener(nullptr)->code(), 2);
    EXPECT_EQ(rig.manager->registerChangeListener(listener)->code(), 14);
    EXPECT_EQ(thrownCode([&] { rig.manager->setOption(true); }), 14);
    EXPECT_FALSE(rig.manager->option());

    ASSERT_TRUE(rig.initialize("Lumo Test", "1.0", true).isValid());
    EXPECT_TRUE(rig.manager->option());
    rig.manager->setOption(false);
    EXPECT_FALSE(rig.manager->option());

    EXPECT_EQ(rig.manager->unregisterChangeListener(listener)->code(), 7);
    EXPECT_EQ(rig.manager->sync(), nullptr);
    rig.onMain([&] { rig.impl().syncInProgress = true; });
    EXPECT_EQ(rig.manager->sync()->code(), 35);
    // Registered during a sync, it hears of that sync at once.
    EXPECT_EQ(rig.manager->registerChangeListener(listener), nullptr);
    EXPECT_EQ(rig.manager->registerChangeListener(listener)->code(), 8);
    ASSERT_TRUE(listener->waitForCalls(2));
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{"syncStarted", "syncInitiated"}));
    EXPECT_EQ(rig.manager->unregisterChangeListener(listener), nullptr);

    ASSERT_EQ(rig.manager->shutdown(), nullptr);
    EXPECT_EQ(rig.manager->sync()->code(), 16);
}

TEST(ManagerLifecycle, InitializeAccessorAPIBeforeInitializeAnswersAtOnce) {
    ManagerRig rig;
    Probe callback;
    auto future = rig.manager->initializeAccessorAPI("/tmp/", {}, {}, {},
                                                     callback.completion<const ValueOrError<bool>&>());
    EXPECT_EQ(callback.calls(), 1u) << "before the call returned";
    EXPECT_EQ(callback.code(), 14);
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(codeOf(future.get()), 14);
}

TEST(ManagerLifecycle, ANotificationFetchAsksForALaunchOnlyWhenTheConnectionBroke) {
    ManagerRig rig;
    ASSERT_TRUE(rig.initialize().isValid());
    ASSERT_EQ(rig.fetchLibraries().wait_for(5s), std::future_status::ready);
    rig.ipcc->running = false;
    const auto overHttp = [](int32_t code) {
        return createError(kErrorHTTPConnectionError,
                           OrvexMox::makeMoxErrorWithHTTPError(code, nullptr, nullptr));
    };
    rig.impl().requestProcessLaunch(overHttp(OrvexMox::kMoxErrorTimeout));
    rig.impl().requestProcessLaunch(
        createError(kErrorHTTPConnectionError, OrvexMox::makeMoxError(77, "lost")));
    rig.impl().requestProcessLaunch(predefinedError(kErrorBackEndUnreachable));
    rig.onMain([] {});
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.ipcc->launches, 0);
    rig.impl().requestProcessLaunch(overHttp(OrvexMox::kMoxErrorConnectionLost));
    EXPECT_TRUE(eventually([&] { return rig.ipcc->launches == 1; }));
}

TEST(ManagerLifecycle, TheSessionOfAProcessInfoAnswer) {
    SessionFactory factory;
    const ProcessInfo good{"http://127.0.0.1:4711", "t0k", 3, 2, 15};
    auto sessionFor = [&](const ProcessInfo& info, bool proxy = false) {
        return ManagerImpl::createHTTPSession(ValueOrError<ProcessInfo>(info), "App", "agent", proxy);
    };
    EXPECT_EQ(codeOf(sessionFor(good)), 0);
    EXPECT_EQ(codeOf(sessionFor({"http://127.0.0.1:4711", "", 3, 2, 15})), 20);
    EXPECT_EQ(codeOf(sessionFor({"", "t0k", 3, 2, 15})), 20);
    EXPECT_EQ(codeOf(sessionFor({"http://127.0.0.1:4711", "t0k\r\nx-evil: 1", 3, 2, 15})), 20);
    EXPECT_EQ(
        codeOf(ManagerImpl::createHTTPSession(
            ValueOrError<ProcessInfo>(predefinedError(kErrorClientUpdateRequired)), "App", "agent", false)),
        45);

    EXPECT_EQ(codeOf(sessionFor(good, true)), 0);
    EXPECT_EQ(factory.asked().back().baseAddress, "http://127.0.0.1:4711") << "the proxy keeps the port";
    EXPECT_EQ(codeOf(sessionFor({"http://localhost:8123", "t0k", 3, 2, 15}, true)), 0);
    EXPECT_EQ(factory.asked().back().baseAddress,
              std::string(ManagerImpl::kDebuggingProxyBaseAddress) + ":8123");
    EXPECT_EQ(codeOf(sessionFor({"http://localhost", "t0k", 3, 2, 15}, true)), 0);
    EXPECT_EQ(factory.asked().back().baseAddress, "http://localhost") << "no port: no proxy";

    factory.makeSessions = false;
    EXPECT_EQ(codeOf(sessionFor(good)), 20);
}

// The last owner of an initialised manager shuts it down on the main queue, never on its own thread.
TEST(ManagerLifecycle, TheLastOwnerShutsTheManagerDownOnTheMainQueue) {
    ManagerRig rig;
    ASSERT_TRUE(rig.initialize().isValid());
    const std::thread::id mainThread = rig.onMain([] { return std::this_thread::get_id(); });
    auto data = rig.manager->currentSharedData();
    const std::weak_ptr<ManagerInternal> released = rig.manager;
    rig.manager.reset();
    // The initialisation's last task may hold the manager a moment longer, and then hand the shut-down
    // to the main queue.
    ASSERT_TRUE(eventually([&] { return released.expired() && data->shut; }));
    const auto shutdowns = rig.ipcc->shutdowns();
    ASSERT_FALSE(shutdowns.empty());
    EXPECT_EQ(shutdowns.front(), mainThread);
    rig.manager = ManagerInternal::create();
}

// What the main queue does with a task by the time the last owner lets go.
enum class MainQueue { Runs, Refuses, Drops };

// A main queue that can be made to refuse every task, or to take and drop it unrun, as one that is being
// torn down may.
class ClosingQueue final : public OrvexMox::TaskQueue {
public:
    void enqueue(const Task& task) override {
        switch (mode.load()) {
        case MainQueue::Runs:
            inner->enqueue(task);
            return;
        case MainQueue::Refuses:
            throw std::runtime_error("closed");
        case MainQueue::Drops:
            return;
        }
    }
    std::atomic<MainQueue> mode{MainQueue::Runs};

private:
    const std::shared_ptr<OrvexMox::TaskQueue> inner = serialQueue();
};

enum class Thread { Background, Callback, HttpAnswer, Host, Main, OtherMain };

// Lets go of the last owner there; the future is ready once that thread is past it.
std::future<void> letGo(Thread thread, const std::shared_ptr<SharedData>& data,
                        std::shared_ptr<ManagerInternal> owner) {
    auto past = std::make_shared<std::promise<void>>();
    std::future<void> done = past->get_future();
    auto inATaskOf = [&](const EnhancedTaskQueue& queue) {
        // The task's own copy is its last: it lets go as the queue lets go of the task, once this
        // thread's copies are gone. The next task of the serial queue runs after that.
        auto posted = std::make_shared<std::promise<void>>();
        queue.enqueue([owner = std::move(owner), posted = posted->get_future().share()] { posted.wait(); });
        posted->set_value();
        queue.enqueue([past] { past->set_value(); });
    };
    switch (thread) {
    case Thread::Background:
        inATaskOf(data->backgroundQueue);
        break;
    case Thread::Callback:
        inATaskOf(data->callbackQueue);
        break;
    case Thread::Main:
        inATaskOf(data->mainQueue);
        break;
    case Thread::OtherMain: {
        // Another manager's main queue: its tasks carry the main queue's id, on a thread of their own.
        static const auto* otherMain = new EnhancedTaskQueue(serialQueue(), kMainTaskQueueId);
        inATaskOf(*otherMain);
        break;
    }
    case Thread::HttpAnswer:
    case Thread::Host:
        std::thread([thread, owner = std::move(owner), past]() mutable {
            std::optional<HttpCompletionScope> answering;
            if (thread == Thread::HttpAnswer) {
                answering.emplace();
            }
            owner.reset();
            past->set_value();
        }).detach();
        break;
    }
    return done;
}

struct LastOwner {
    const char* where;
    Thread thread;
    MainQueue mainQueue;
    // Whether that thread returns with the manager shut down: it waited for the main queue, ran on it,
    // or, the main queue taking no task, shut the manager down on its behalf.
    bool waits;
};

// The last owner of a manager on a thread of the SDK's queues hands the shut-down and the delete to the
// main queue and goes on, however busy the main queue is; a thread of the host waits for both.
TEST(ManagerLifecycle, WhereTheLastOwnerLetsGo) {
    const LastOwner cases[] = {
        {"a background task", Thread::Background, MainQueue::Runs, false},
        {"a callback task", Thread::Callback, MainQueue::Runs, false},
        {"an HTTP answer's thread", Thread::HttpAnswer, MainQueue::Runs, false},
        {"a host thread", Thread::Host, MainQueue::Runs, true},
        {"a main-queue task", Thread::Main, MainQueue::Runs, true},
        {"a task of another manager's main queue", Thread::OtherMain, MainQueue::Runs, false},
        {"a background task, the main queue refusing tasks", Thread::Background, MainQueue::Refuses, true},
        {"a background task, the main queue dropping tasks", Thread::Background, MainQueue::Drops, true},
    };
    for (const LastOwner& last : cases) {
        ManagerRig rig;
        rig.backgroundQueue = serialQueue();
        auto closing = std::make_shared<ClosingQueue>();
        rig.mainQueue = closing;
        ASSERT_TRUE(rig.initialize().isValid()) << last.where;
        const std::thread::id mainThread = rig.onMain([] { return std::this_thread::get_id(); });
        std::shared_ptr<SharedData> data = rig.manager->currentSharedData();
        // The initialisation's last task may hold the manager a moment longer.
        ASSERT_TRUE(eventually([&] { return rig.manager.use_count() == 1; })) << last.where;

        // The main queue is held busy until the gate opens.
        std::promise<void> gate;
        bool opened = false;
        auto open = [&] {
            if (!std::exchange(opened, true)) {
                gate.set_value();
            }
        };
        if (last.thread != Thread::Main) {
            data->mainQueue.enqueue([held = gate.get_future().share()] { held.wait(); });
        }
        closing->mode = last.mainQueue;
        // The rig goes on with a manager of its own.
        std::future<void> past =
            letGo(last.thread, data, std::exchange(rig.manager, ManagerInternal::create()));
        if (last.thread == Thread::Host) {
            EXPECT_EQ(past.wait_for(100ms), std::future_status::timeout) << last.where;
            EXPECT_FALSE(data->shut) << last.where;
            open();
        }
        ASSERT_EQ(past.wait_for(2s), std::future_status::ready) << last.where;
        EXPECT_EQ(data->shut.load(), last.waits) << last.where;
        open();
        ASSERT_TRUE(eventually([&] { return data->shut.load(); })) << last.where;
        if (last.mainQueue == MainQueue::Runs) {
            const auto shutdowns = rig.ipcc->shutdowns();
            ASSERT_FALSE(shutdowns.empty()) << last.where;
            EXPECT_EQ(shutdowns.front(), mainThread) << last.where;
        }
        // Freed: nothing of it holds the shared data any more.
        EXPECT_TRUE(eventually([&] { return data.use_count() == 1; }))
            << last.where << ": " << data.use_count();
    }
}

// A manager never initialised has one queue of its own for all three roles: let go of on another SDK
// queue, it is freed by a task of that queue, which its delete lets go of.
TEST(ManagerLifecycle, AManagerNeverInitialisedIsFreedByATaskOfItsOwnQueue) {
    SharedData other(serialQueue(), serialQueue(), serialQueue(), nullptr);
    for (int round = 0; round < 5; ++round) {
        std::shared_ptr<ManagerInternal> owner = ManagerInternal::create();
        const std::weak_ptr<SharedData> data = owner->currentSharedData();
        auto posted = std::make_shared<std::promise<void>>();
        other.backgroundQueue.enqueue(
            [owner = std::move(owner), posted = posted->get_future().share()] { posted.wait(); });
        posted->set_value();
        ASSERT_TRUE(eventually([&] { return data.expired(); })) << round;
    }
}

} // namespace
