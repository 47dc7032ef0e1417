// The manager's library operations and what the service's notifications do to its libraries, over a
// small in-memory library service behind the manager's session.

#include "../support/RecordingChangeListener.h"
#include "../support/Signal.h"
#include "ManagerRig.h"
#include "library/LibraryInternal.h"

#include <future>
#include <gtest/gtest.h>
#include <orvexLumoLib/ChangeListener.h>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Library.h>
#include <orvexLumoLib/MediaTypes.h>
#include <rapidjson/document.h>

namespace {

using namespace manager_test;
using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;
using OrvexTest::FakeAnswer;
using OrvexTest::FakeSent;
using PublicLibrary = std::shared_ptr<orvexLumoLib::Library>;
using Libraries = orvexLumoLib::Manager::Libraries;

// An id in the form that followLibrary accepts. The service stores the followed library under it.
constexpr char kGuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The library service in memory: the libraries it holds and what it was asked.
class MemoryService {
public:
    // The tests fill this by position, as in {"a", "A", 3}, so the order of the fields matters.
    // With only an id and a name it is a private library of the user's own, created at 1 and
    // without a toolkit.
    struct Library {
        std::string id;
        std::string name;
        int64_t created = 1;
        std::string ownership = "private";
        std::string toolkit;
    };

    // Answers every request of every session, from whichever thread it comes, under one lock. The
    // polls are handled first, then the exact address /libraries, and what remains names a single
    // library. The contents stay when the manager is shut, so a later session finds what an
    // earlier one created.
    FakeAnswer answer(const FakeSent& sent) {
        std::lock_guard lock(mutex);
        // Recorded before anything is decided, so a request counts even if its answer fails or is
        // held back. The text, such as "GET /libraries/a", is what count() is asked for.
        asked.push_back(sent.method + " " + sent.url);
        if (sent.url == "/notifications/libraries" && answerFirstPoll && !firstPollAnswered) {
            firstPollAnswered = true;
            std::string versions = "{";
            for (const auto& [id, library] : libraries) {
                // Builds an object of versions such as {"a":3,"b":4}. The text is longer than its
                // opening brace only after the first entry, and then a comma is due.
                versions +=
                    (versions.size() > 1 ? ",\"" : "\"") + id + "\":" + std::to_string(library.created);
            }
            // The versions are those of the moment of asking, and only the delivery is put off.
            // The lock is released on return, so other requests are answered meanwhile.
            return FakeAnswer::reply(200, versions + "}").after(firstPollDelay);
        }
        // True for each address that begins with this prefix, so library polls and sync polls both
        // end here. Their bodies are kept for polls() and their answers do not come. A first poll
        // answered above is not among them.
        if (sent.url.rfind("/notifications/", 0) == 0) {
            pollBodies.push_back(sent.data);
            return FakeAnswer::never();
        }
        if (sent.method == "GET" && sent.url == "/libraries") {
            if (failedLists > 0) {
                // A 403 without a user reaches the caller as 47. It is not a failure that the list
                // request retries, so each one costs exactly one request.
                --failedLists;
                return FakeAnswer::reply(403, "{}");
            }
            std::string list = R"({"libraries":[)";
            for (const auto& [id, library] : libraries) {
                // The text ends in an opening bracket just before the first record, which is the
                // one that takes no comma. The map is sorted by id, and so is the list, whatever
                // the order in which libraries were added.
                list += (list.back() == '[' ? "" : ",") + recordOf(library);
            }
            return FakeAnswer::reply(200, list + "]}").after(listDelay);
        }
        if (sent.method == "POST" && sent.url == "/libraries") {
            rapidjson::Document body;
            body.Parse(sent.data.c_str());
            Library made;
            // Following and creating come to the same address, and the "follow" member tells them
            // apart. A followed library keeps the id it was asked for and is public.
            if (body.HasMember("follow")) {
                made = Library{body["id"].GetString(), "Followed", 1, "public", {}};
            } else {
                // The ids run lib-1, lib-2 and so on for the life of the service, which is why
                // tests can name a library before it has been created.
                made.id = "lib-" + std::to_string(++created);
                made.name = body.HasMember("name") ? body["name"].GetString() : "";
                // The first creation is dated 101 and the next 102, later than any library the
                // tests put in by hand.
                made.created = 100 + created;
                if (body.HasMember("custom_data")) {
                    made.toolkit = body["custom_data"]["toolkit#id"].GetString();
                }
            }
            // The library exists from this moment, even if the answer about it is delayed. A
            // notice or a read of it can thus overtake the answer of its creation.
            libraries[made.id] = made;
            return FakeAnswer::reply(200, recordOf(made)).after(createDelay);
        }
        const std::string prefix = "/libraries/";
        const std::string rest = sent.url.substr(prefix.size());
        // Cuts off a query, so "shared?action=leave" gives "shared". Without a question mark
        // find() gives npos and the whole rest is the id.
        const std::string id = rest.substr(0, rest.find('?'));
        // Nine is the length of "/elements", and the rest must be longer so that an id remains:
        // "a/elements" has ten characters and gives "a".
        if (sent.method == "GET" && rest.size() > 9 && rest.compare(rest.size() - 9, 9, "/elements") == 0) {
            std::string list = R"({"elements":[)";
            // A library without elements gets an empty entry here, and so an empty list as its
            // answer instead of an error.
            for (const std::string& element : elements[rest.substr(0, rest.size() - 9)]) {
                list += (list.back() == '[' ? "" : ",") + recordOfElement(element);
            }
            return FakeAnswer::reply(200, list + "]}");
        }
        if (sent.method == "GET") {
            const auto found = libraries.find(id);
            return found == libraries.end() ? FakeAnswer::reply(404, "{}")
                                            : FakeAnswer::reply(200, recordOf(found->second));
        }
        if (sent.method == "DELETE") {
            // Deleting, leaving and unfollowing have the same effect here, since the action was
            // cut off with the query. An id the service does not hold is no error.
            libraries.erase(id);
            // An empty body is enough: a request that only wants to know whether it worked takes
            // any 200 with it as a success.
            return FakeAnswer::reply(200, "");
        }
        return FakeAnswer::reply(404, "{}");
    }

    void add(Library library) {
        std::lock_guard lock(mutex);
        // std::move is only a cast, so the id is still there to be read as the key. The contents
        // move in the assignment that follows. A library with the same id is replaced.
        libraries[library.id] = std::move(library);
    }
    void addElement(const std::string& libraryId, const std::string& elementId) {
        std::lock_guard lock(mutex);
        elements[libraryId].push_back(elementId);
    }
    // Compares whole entries, so "GET /libraries" does not count the reads of single libraries
    // such as "GET /libraries/a".
    size_t count(const std::string& request) const {
        std::lock_guard lock(mutex);
        return std::count(asked.begin(), asked.end(), request);
    }

    // Returns a copy made under the lock, so the caller can go through it while further polls
    // arrive.
    std::vector<std::string> polls() const {
        std::lock_guard lock(mutex);
        return pollBodies;
    }

    // The first library poll is answered, after `firstPollDelay`, with every library's version; every
    // other poll is held.
    bool answerFirstPoll = false;
    std::chrono::milliseconds firstPollDelay{0};
    // Holds the list's answer back, to keep a load under way while a test does something else.
    std::chrono::milliseconds listDelay{0};
    // The same for a creation, whose library is nevertheless in the service from the moment it is
    // asked for.
    std::chrono::milliseconds createDelay{0};
    // How many of the next list requests are refused. Each refusal lowers it by one.
    int failedLists = 0;

private:
    // Joins the texts without escaping, so ids and names must hold no quote or backslash. The
    // modification date repeats the creation date, which is also the version a poll reports, so
    // the list and the first poll agree about a library.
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
    // An image element with empty tags, groups and representations: these tests look elements up
    // by their id only.
    static std::string recordOfElement(const std::string& id) {
        return R"({"id":")" + id + R"(","name":"Element","is_auto_named":false,"type":")" +
               orvexLumoLib::kElementType_Image +
               R"(","created_date":1,"modified_date":1,"tags":[],"groups":[],"representations":[],)"
               R"("custom_data":{}})";
    }

    // Mutable, because the const readers take the lock as well.
    mutable std::mutex mutex;
    std::map<std::string, Library> libraries;
    // The element ids of each library.
    std::map<std::string, std::vector<std::string>> elements;
    std::vector<std::string> asked;
    // The bodies of the polls held.
    std::vector<std::string> pollBodies;
    bool firstPollAnswered = false;
    // The number of libraries created by request, from which their ids and dates are made.
    int created = 0;
};

using RecordingListener = testsupport::RecordingChangeListener;

// Takes the future by value, since the result can be fetched once, so callers move theirs in. The
// limit of five seconds turns an answer that does not come into a failed test instead of a run
// that hangs.
template <class T>
ValueOrError<T> waitFor(orvexLumoLib::ResultFuture<T> future) {
    if (future.wait_for(5s) != std::future_status::ready) {
        // Records the failure and goes on. The fatal form can't be used here, because it returns
        // without a value.
        ADD_FAILURE() << "no answer";
        return ValueOrError<T>(predefinedError(kErrorNone));
    }
    return future.get();
}

// A failed result gives an empty list, so comparing with the expected ids fails and does not
// throw. A test that expects an empty list has to check validity itself.
std::vector<std::string> idsOf(const ValueOrError<Libraries>& result) {
    std::vector<std::string> ids;
    if (result.isValid()) {
        for (const auto& library : result.value()) {
            ids.push_back(library->id());
        }
    }
    return ids;
}

// Joins the manager under test to the in-memory service, with a listener that records what it is
// told.
class ManagerLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be in place before initialize(), so that the session made there is answered by the
        // service.
        rig.factory.responder = [this](const FakeSent& sent) { return service.answer(sent); };
        ASSERT_TRUE(rig.initialize().isValid());
        // A registration that succeeds returns no error.
        ASSERT_EQ(rig.manager->registerChangeListener(listener), nullptr);
    }

    // Declared before the rig and so destroyed after it: the rig's sessions call into the service
    // through the responder and may do so until they are gone.
    MemoryService service;
    ManagerRig rig;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
    ManagerInternal& manager() { return *rig.manager; }
};

TEST_F(ManagerLibraries, OneListFetchServesEveryCallerWaitingForIt) {
    service.add({"b", "B"});
    service.add({"a", "A"});
    // Keeps the first load under way when the second call arrives, so the two overlap.
    service.listDelay = 100ms;
    auto first = manager().libraries({}, {});
    auto second = manager().libraries({}, {});
    // The libraries come sorted by id, though "b" was added first.
    EXPECT_EQ(idsOf(waitFor(std::move(first))), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(idsOf(waitFor(std::move(second))), (std::vector<std::string>{"a", "b"}));
    // The filter is applied to what is already loaded, so the count of list requests below is
    // still one.
    EXPECT_EQ(
        idsOf(waitFor(manager().libraries([](const auto& library) { return library->name() == "B"; }, {}))),
        (std::vector<std::string>{"b"}));
    EXPECT_EQ(service.count("GET /libraries"), 1u);
    // A filter that lets nothing through gives an empty list, which is a success.
    EXPECT_TRUE(waitFor(manager().libraries([](const auto&) { return false; }, {})).value().empty());
    // A filter's failure is its own caller's result.
    EXPECT_EQ(codeOf(waitFor(manager().libraries(
                  [](const auto&) -> bool { throw predefinedError(kErrorLogicalError); }, {}))),
              kErrorLogicalError);
    // The call after a throwing filter gets the full list, so the failure left nothing behind.
    EXPECT_EQ(idsOf(waitFor(manager().libraries({}, {}))), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ManagerLibraries, AFailedLoadFailsEveryWaiterAndTheNextCallLoadsAgain) {
    service.failedLists = 1;
    service.add({"a", "A"});
    // Both calls are on the main queue before the failed answer can be taken there: the second waits
    // for the first's load rather than starting one of its own.
    const auto release = testsupport::holdQueue(rig.manager->currentSharedData()->mainQueue);
    ASSERT_TRUE(release);
    auto first = manager().libraries({}, {});
    auto second = manager().libraries({}, {});
    release->set();
    // The refusal named no user, hence 47, and both waiters receive it.
    EXPECT_EQ(codeOf(waitFor(std::move(first))), 47);
    EXPECT_EQ(codeOf(waitFor(std::move(second))), 47);
    EXPECT_EQ(idsOf(waitFor(manager().libraries({}, {}))), (std::vector<std::string>{"a"}));
    // One request shared by the two that failed and one for the call after them. A failed load is
    // not remembered as an empty list.
    EXPECT_EQ(service.count("GET /libraries"), 2u);
}

TEST_F(ManagerLibraries, LookUpsByIdAndByReference) {
    service.add({"a", "A"});
    // Blanks around an id are dropped before the check, so two spaces count as empty. The text of
    // the error is compared to the letter.
    const auto blank = waitFor(manager().library("  ", {}));
    EXPECT_EQ(codeOf(blank), 2);
    EXPECT_EQ(blank.error()->description(), "id cant' be empty");
    EXPECT_EQ(waitFor(manager().library("a", {})).value()->name(), "A");
    // An id that no library has is no failure: the result is valid and holds null. Callers have to
    // check both.
    const auto unknown = waitFor(manager().library("zz", {}));
    ASSERT_TRUE(unknown.isValid());
    EXPECT_EQ(unknown.value(), nullptr);

    // The main-queue look-up answers the same.
    const auto onMainQueue = [&](const std::string& id) {
        // Shared with the callback, which must be copyable and may still run after the wait below
        // has given up.
        auto found = std::make_shared<std::promise<ValueOrError<std::shared_ptr<LibraryInternal>>>>();
        rig.onMain(
            [&] { rig.impl().library_(id, [found](const auto& result) { found->set_value(result); }); });
        auto answered = found->get_future();
        if (answered.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return ValueOrError<std::shared_ptr<LibraryInternal>>(predefinedError(kErrorNone));
        }
        return answered.get();
    };
    EXPECT_EQ(onMainQueue("a").value()->name(), "A");
    EXPECT_EQ(onMainQueue("zz").value(), nullptr);

    const auto none = waitFor(manager().element(nullptr, {}));
    EXPECT_EQ(none.error()->description(), "reference can't be null");
    EXPECT_EQ(codeOf(waitFor(manager().element("not a reference", {}))), 2);
    // The reference is well formed but names the library "zz", which nobody holds, so the answer
    // is again null without an error.
    const auto elsewhere = waitFor(manager().element("cloud-asset://h/assets/x/zz;node=e1", {}));
    ASSERT_TRUE(elsewhere.isValid()) << codeOf(elsewhere);
    EXPECT_EQ(elsewhere.value(), nullptr);
}

TEST_F(ManagerLibraries, AnElementIsFoundByItsReference) {
    service.add({"a", "A"});
    service.add({"b", "B"});
    service.addElement("a", "e1");
    service.addElement("a", "e2");
    // The library's id is the last part of the path and the element's id follows "node=". The
    // parts before them do not matter to the look-up: the shorter path used below leads to the
    // same element.
    const auto found = waitFor(manager().element("cloud-asset://h/assets/orvex-libraries/a;node=e2", {}));
    ASSERT_TRUE(found.isValid()) << codeOf(found);
    ASSERT_NE(found.value(), nullptr);
    EXPECT_EQ(found.value()->id(), "e2");
    // Compares pointers: looking an element up twice gives the same object, not a second copy of
    // it.
    EXPECT_EQ(found.value(), waitFor(manager().element("cloud-asset://h/p/a;node=e2", {})).value());
    // Of another library, or an id the library does not hold: nothing, and no error.
    EXPECT_EQ(waitFor(manager().element("cloud-asset://h/p/b;node=e2", {})).value(), nullptr);
    EXPECT_EQ(waitFor(manager().element("cloud-asset://h/p/a;node=e3", {})).value(), nullptr);
    EXPECT_EQ(waitFor(manager().element(" ", {})).error()->description(), "reference cant' be empty");
}

// Three callers at once, while the service takes its time to create: the libraries they received, each
// a success.
template <class Call>
std::set<PublicLibrary> answersOfConcurrentCalls(Call call) {
    // All three calls are made before the first is waited for, so they overlap while the service
    // holds the creation back. The answers are pointers in a set, so a size of one means that
    // everyone got the same object. A failed call adds null and would be noticed.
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
    // Without a delay the first creation could be over before the second caller asks, and nothing
    // would be shared.
    service.createDelay = 100ms;
    const auto answers = answersOfConcurrentCalls([&] { return manager().defaultLibrary({}); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ((*answers.begin())->name(), "Your Library");
    // A later call finds the library just created, so the count of creations stays at one.
    EXPECT_EQ(waitFor(manager().defaultLibrary({})).value(), *answers.begin());
    EXPECT_EQ(service.count("POST /libraries"), 1u);
}

TEST_F(ManagerLibraries, TheDefaultLibraryIsTheUsersOwnCreatedFirst) {
    // The first three are older than the rest but don't qualify: one is shared with the user, one
    // is followed and one belongs to a toolkit.
    service.add({"inc", "Shared with the user", 1, "incoming"});
    service.add({"pub", "Followed", 1, "public"});
    service.add({"tk", "Toolkit", 1, "private", "tk-1"});
    service.add({"out", "Shared by the user", 7, "outgoing"});
    service.add({"own", "Own", 4});
    service.add({"own2", "Own too", 4});
    // Of the three that qualify, "out" dates from 7 and the two own ones from 4. The tie goes to
    // "own", the first in the order of ids.
    EXPECT_EQ(waitFor(manager().defaultLibrary({})).value()->id(), "own");
    EXPECT_EQ(service.count("POST /libraries"), 0u);
}

TEST_F(ManagerLibraries, ConcurrentCallersShareOneToolkitLibrary) {
    service.createDelay = 100ms;
    // The toolkit's id is given with blanks around it. The library is created with "tk-1", so they
    // are dropped before the id is sent or compared.
    const auto answers = answersOfConcurrentCalls([&] { return manager().getToolkitLibrary(" tk-1 ", {}); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ((*answers.begin())->toolkitId(), "tk-1");
    EXPECT_EQ(service.count("POST /libraries"), 1u);
    // An empty id is refused with 2 and does not mean a library without a toolkit.
    EXPECT_EQ(codeOf(waitFor(manager().getToolkitLibrary("", {}))), 2);
}

TEST_F(ManagerLibraries, TheToolkitLibraryCreatedFirstIsTheOne) {
    service.add({"c", "C", 5, "private", "tk"});
    service.add({"b", "B", 3, "private", "tk"});
    service.add({"a", "A", 3, "private", "other"});
    service.add({"d", "D", 3, "private", "tk"});
    // "c" is younger, at 5, and "a" belongs to another toolkit. "b" and "d" both date from 3, and
    // the tie goes to "b", the first in the order of ids.
    EXPECT_EQ(waitFor(manager().getToolkitLibrary("tk", {})).value()->id(), "b");
    EXPECT_EQ(service.count("POST /libraries"), 0u);
}

TEST_F(ManagerLibraries, AnAddedLibraryIsFoundAndNoListenerIsTold) {
    const auto added = waitFor(manager().addLibrary(" Shapes ", {}));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    EXPECT_EQ(added.value()->name(), "Shapes");
    // The new library can be looked up at once, as the same object, without waiting for a notice
    // from the service.
    EXPECT_EQ(waitFor(manager().library(added.value()->id().c_str(), {})).value(), added.value());
    // Listeners would be told from another thread, so a call that ought not to come is given time
    // to arrive before the list is found empty.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(listener->calls().empty());
    // A tab is trimmed like a space, so this name is empty.
    EXPECT_EQ(codeOf(waitFor(manager().addLibrary("\t", {}))), 2);
}

// The service's notice of a library this process creates may come before the answer that created it.
TEST_F(ManagerLibraries, AnAddedLibraryWhoseNoticeCameFirstIsTheOneInTheMap) {
    service.createDelay = 300ms;
    auto adding = manager().addLibrary("Shapes", {});
    // From here on the service holds "lib-1", while the answer about it is still 300 ms away.
    ASSERT_TRUE(eventually([&] { return service.count("POST /libraries") == 1; }));
    rig.onMain([&] { rig.impl().notifyLibraryAdded_("lib-1"); });
    // The notice makes the manager read the library and put it into its map. Waiting for that
    // makes sure the notice is ahead of the creation's answer.
    ASSERT_TRUE(
        eventually([&] { return rig.onMain([&] { return rig.impl().libraryMap.count("lib-1") == 1; }); }));
    const auto added = waitFor(std::move(adding));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    // The caller gets the object that the notice put into the map. A second object for the same id
    // would leave the caller with a library that later changes pass by.
    EXPECT_EQ(added.value(), rig.onMain([&] { return PublicLibrary(rig.impl().libraryMap.at("lib-1")); }));
    ASSERT_TRUE(listener->waitForCalls(1));
    // Told once, because of the notice. The creation's answer adds nothing to it.
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{"added lib-1"}));
}

// The fetched list is what the service holds: what the map held beside it leaves and reads as deleted,
// and a record that cannot be applied costs only itself.
TEST_F(ManagerLibraries, AMergedListReplacesWhatTheMapHeld) {
    const auto records = [](std::vector<std::string> texts) {
        auto made = std::make_shared<std::vector<BackEndLibraryInfo>>();
        for (const std::string& text : texts) {
            auto record = BackEndLibraryInfo::createFromJsonText(text);
            EXPECT_TRUE(record.isValid()) << text;
            made->push_back(record.value());
        }
        // A record without an id, which the list's reader would not even give.
        made->insert(made->begin() + 1, BackEndLibraryInfo());
        return made;
    };
    const auto library = [](const std::string& id, const std::string& name, int64_t modified = 5) {
        return R"({"id":")" + id + R"(","name":")" + name + R"(","created_date":1,"modified_date":)" +
               std::to_string(modified) + R"(,"ownership":"private"})";
    };
    rig.onMain([&] {
        rig.impl().mergeFetchedLibraries_(records({library("early", "Early"), library("kept", "Kept")}),
                                          false);
    });
    // Held from here on, so that the object can still be asked after it has left the map.
    const auto early = rig.onMain([&] { return rig.impl().libraryMap.at("early"); });
    const auto kept = rig.onMain([&] { return rig.impl().libraryMap.at("kept"); });
    rig.onMain([&] {
        rig.impl().mergeFetchedLibraries_(
            records({library("kept", "Renamed"), library("bad", "No date", 0), library("new", "New")}),
            false);
    });
    EXPECT_EQ(rig.onMain([&] {
        std::vector<std::string> ids;
        for (const auto& [id, known] : rig.impl().libraryMap) {
            ids.push_back(id);
        }
        return ids;
    }),
              (std::vector<std::string>{"kept", "new"}));
    EXPECT_TRUE(early->isDeleted());
    EXPECT_FALSE(kept->isDeleted());
    // The library is changed in place: a host that holds the object sees the new name through it.
    EXPECT_EQ(rig.onMain([&] { return rig.impl().libraryMap.at("kept"); }), kept);
    EXPECT_EQ(kept->name(), "Renamed");
    EXPECT_TRUE(rig.onMain([&] { return rig.impl().librariesLoaded; }));
    // Additions and removals of a merge are no listener's news; the kept library's change is its own.
    std::this_thread::sleep_for(20ms);
    // These two are counted by name and the list of calls is not expected to be empty, since the
    // change of "kept" may well be told.
    EXPECT_EQ(listener->count("added new"), 0u);
    EXPECT_EQ(listener->count("removed early"), 0u);
}

// The first poll's reply repeats the versions the list just brought: nothing to fetch again, nothing
// to tell, and the next poll says what is known, so that the service can hold it.
TEST_F(ManagerLibraries, TheFirstPollReportsOnlyWhatChangedSinceTheList) {
    service.add({"a", "A", 3});
    service.add({"b", "B", 4});
    service.answerFirstPoll = true;
    // Lets the list arrive first. The poll's reply, {"a":3,"b":4}, then finds both libraries at
    // those very versions.
    service.firstPollDelay = 200ms;
    ASSERT_EQ(idsOf(waitFor(manager().libraries({}, {}))), (std::vector<std::string>{"a", "b"}));
    // The next poll follows the reply by the notifications' usual second.
    ASSERT_TRUE(eventually([&] { return service.polls().size() >= 2; }, 3s));
    std::string library;
    for (const std::string& body : service.polls()) {
        // The body of a sync poll has a "state", which the body of a library poll lacks.
        if (body.find("state") == std::string::npos) {
            library = body;
        }
    }
    rapidjson::Document sent;
    sent.Parse(library.c_str());
    ASSERT_TRUE(sent.IsObject()) << library;
    // One version for each of the two libraries, so the service could tell that nothing is new.
    EXPECT_EQ(sent.MemberCount(), 2u) << library;
    EXPECT_EQ(service.count("GET /libraries/a") + service.count("GET /libraries/b"), 0u);
    EXPECT_TRUE(listener->calls().empty());
}

// A first reply merged before the list it races with: the libraries it names are the list's, not news.
TEST_F(ManagerLibraries, AFirstPollAheadOfTheListAddsNothing) {
    service.add({"a", "A", 3});
    service.answerFirstPoll = true;
    // Reverses the order of the test above: the poll is answered without delay, with {"a":3}, and
    // the list comes 300 ms later.
    service.listDelay = 300ms;
    ASSERT_EQ(idsOf(waitFor(manager().libraries({}, {}))), (std::vector<std::string>{"a"}));
    // Heard again after the list, the library is known at the version the reply named: nothing to read
    // again (at a thousand libraries, a thousand reads the host would wait behind).
    ASSERT_TRUE(eventually([&] { return service.polls().size() >= 2; }, 3s));
    EXPECT_EQ(service.count("GET /libraries/a"), 0u);
    // The library is in the map once, although both the reply and the list named it.
    EXPECT_EQ(rig.onMain([&] { return rig.impl().libraryMap.size(); }), 1u);
    EXPECT_EQ(listener->count("added a"), 0u);
}

TEST_F(ManagerLibraries, FollowingChecksTheAddressAndTheId) {
    ASSERT_TRUE(waitFor(manager().libraries({}, {})).isValid());
    // The address has to be https, and the id has to be a GUID in the check after this one. Both
    // are refused with 2.
    EXPECT_EQ(codeOf(waitFor(manager().followLibrary(kGuid, "http://example.com/l", {}))), 2);
    EXPECT_EQ(codeOf(waitFor(manager().followLibrary("not-a-guid", "https://example.com/l", {}))), 2);
    EXPECT_EQ(waitFor(manager().followLibrary(kGuid, nullptr, {})).error()->description(),
              "externalUrl can't be null");
    // The refusals above were made before anything was sent.
    EXPECT_EQ(service.count("POST /libraries"), 0u);
    // Blanks around the address are dropped before it is checked.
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
    // The two ways of parting with a library are not interchangeable: removing one shared by
    // somebody else gives 6 and leaving one of the user's own gives 5. Neither call sends a
    // request or changes the library.
    EXPECT_EQ(codeOf(waitFor(manager().removeLibrary(shared, {}))), 6);
    EXPECT_EQ(codeOf(waitFor(manager().leaveSharedLibrary(own, {}))), 5);
    EXPECT_EQ(codeOf(waitFor(manager().removeLibrary(nullptr, {}))), 2);

    // Its own: gone at once, and deleted.
    EXPECT_TRUE(waitFor(manager().removeLibrary(own, {})).value());
    EXPECT_TRUE(own->isDeleted());
    EXPECT_EQ(waitFor(manager().library("own", {})).value(), nullptr);
    // The object is still held here, but its library has been deleted, so a second removal gives 3
    // instead of asking the service again.
    EXPECT_EQ(codeOf(waitFor(manager().removeLibrary(own, {}))), 3);

    // Shared: listed until the service's notice, which tells the listeners.
    EXPECT_TRUE(waitFor(manager().leaveSharedLibrary(shared, {})).value());
    EXPECT_EQ(service.count("DELETE /libraries/shared?action=leave"), 1u);
    // The service has agreed by now, yet the library stays in the map until the notice arrives.
    EXPECT_EQ(waitFor(manager().library("shared", {})).value(), shared);
    rig.onMain([&] { rig.impl().notifyLibraryRemoved_("shared"); });
    EXPECT_EQ(waitFor(manager().library("shared", {})).value(), nullptr);
    EXPECT_TRUE(shared->isDeleted());
    ASSERT_TRUE(listener->waitForCalls(1));
    // The only removal told is the one that came with a notice. The user's own library went
    // without a word to the listeners.
    EXPECT_EQ(listener->calls(), (std::vector<std::string>{"removed shared"}));
}

// A notice of a library the tree holds at the version last reported is no change; of a new one, an addition.
TEST_F(ManagerLibraries, ANoticeOfAKnownLibraryAtItsVersionIsNoChangeAndOfANewOneAnAddition) {
    service.add({"known", "Known"});
    ASSERT_TRUE(waitFor(manager().library("known", {})).isValid());
    // Added after the manager has loaded its list, so the manager can learn of this one only
    // through the notice.
    service.add({"new", "New"});
    rig.onMain([&] {
        rig.impl().notifyLibraryAdded_("known");
        rig.impl().notifyLibraryAdded_("new");
    });
    ASSERT_TRUE(listener->waitForCalls(1));
    EXPECT_EQ(listener->count("added new"), 1u);
    EXPECT_EQ(listener->count("added known"), 0u);
    // The known library is not even read again, whereas the new one takes exactly one read, which
    // brings its name.
    EXPECT_EQ(service.count("GET /libraries/known"), 0u);
    EXPECT_EQ(service.count("GET /libraries/new"), 1u);
    EXPECT_EQ(waitFor(manager().library("new", {})).value()->name(), "New");
}

TEST_F(ManagerLibraries, ASyncCompletionIsToldInOrderAndStandsForItself) {
    service.add({"known", "Known"});
    const auto known = waitFor(manager().library("known", {})).value();
    const auto failure = [](int32_t code) { return createError(code, nullptr); };
    rig.onMain([&] {
        rig.impl().notifySyncInitiated_();
        // One overall error, two errors for a library the manager holds and one for an id that it
        // does not.
        rig.impl().notifySyncCompleted_(failure(72),
                                        {{"known", {failure(71), failure(72)}}, {"unknown", {failure(72)}}});
    });
    // Eight calls: started, initiated, completed and finished, and between them four errors, one
    // overall, two for "known" and one for "unknown".
    ASSERT_TRUE(listener->waitForCalls(8));
    EXPECT_EQ(listener->calls(),
              (std::vector<std::string>{"syncStarted", "syncInitiated", "syncCompleted 72 1 1",
                                        "syncError  72", "syncError known 71", "syncError known 72",
                                        "syncError unknown 72", "syncFinished"}));
    // Only a library that the manager holds can be listed here. The error of the unknown id was
    // still told to the listeners above.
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

TEST_F(ManagerLibraries, SyncProgressReachesEachListener) {
    struct ProgressListener : testsupport::RecordingChangeListener {
        void syncProgress(const char* libraryId, uint64_t progress) override {
            // A promise can be set only once, which is enough here since a single progress report
            // is sent. The id is copied into a string, as the pointer need not stay valid after
            // the call.
            heard.set_value(std::string(libraryId) + " " + std::to_string(progress));
        }
        std::promise<std::string> heard;
    };
    const auto second = std::make_shared<ProgressListener>();
    ASSERT_EQ(manager().registerChangeListener(second), nullptr);
    auto heard = second->heard.get_future();
    // Two listeners are registered at this point, the fixture's and this one, and the later one
    // has to be reached as well.
    rig.onMain([&] { rig.impl().notifySyncProgress_("lib-1", 40); });
    ASSERT_EQ(heard.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(heard.get(), "lib-1 40");
}

// Callers waiting for a creation that the shut-down cuts short are answered, each with 16.
TEST_F(ManagerLibraries, AShutdownAnswersTheCallersWaitingForACreation) {
    // Far longer than the test needs to get to the shut-down, so the creations are still
    // unanswered then.
    service.createDelay = 2s;
    std::vector<orvexLumoLib::ResultFuture<PublicLibrary>> waiting;
    waiting.push_back(manager().defaultLibrary({}));
    waiting.push_back(manager().defaultLibrary({}));
    waiting.push_back(manager().getToolkitLibrary("tk", {}));
    waiting.push_back(manager().getToolkitLibrary("tk", {}));
    // Four callers but two creations: those who want the default library share one, and those who
    // want the toolkit's library share the other.
    ASSERT_TRUE(eventually([&] { return service.count("POST /libraries") == 2; }));
    ASSERT_EQ(manager().shutdown(), nullptr);
    for (auto& future : waiting) {
        EXPECT_EQ(codeOf(waitFor(std::move(future))), 16);
    }
}

// An answer to a request of a session shut since, taken once the next session runs: it is answered as
// shut, and what it brought enters the next session's map neither as a created library nor as a list.
TEST_F(ManagerLibraries, AnAnswerOfASessionShutMeanwhileEntersNoLaterSessionsMap) {
    service.add({"a", "A"});
    for (const char* held : {"POST", "GET"}) {
        SCOPED_TRACE(held);
        // Shared with the sessions, which keep the responder past this round.
        const auto holding = std::make_shared<std::atomic<bool>>(true);
        rig.factory.responder = [this, held, holding](const FakeSent& sent) {
            // The service acts on the request even though its answer is kept back, so the library
            // "Old" is created there all the same.
            auto answer = service.answer(sent);
            return *holding && sent.url == "/libraries" && sent.method == held ? std::move(answer).held()
                                                                               : answer;
        };
        // The factory's responder serves the sessions it makes from now on. Those that exist
        // already have to be given the new one themselves.
        for (size_t index = 0; index < rig.factory.sessionCount(); ++index) {
            rig.factory.session(index)->setResponder(rig.factory.responder);
        }
        // Asked from a thread of its own, because the answer is waited for there while this thread
        // shuts the manager and starts it again.
        auto asking = std::string(held) == "POST"
                          ? std::async(std::launch::async,
                                       [&] { return codeOf(waitFor(manager().addLibrary("Old", {}))); })
                          : std::async(std::launch::async,
                                       [&] { return codeOf(waitFor(manager().libraries({}, {}))); });
        // The session that holds the answer (another may hold the service's polls).
        std::shared_ptr<OrvexTest::FakeHTTPSession> session;
        ASSERT_TRUE(eventually([&] {
            for (size_t index = 0; index < rig.factory.sessionCount() && !session; ++index) {
                for (const auto& sent : rig.factory.session(index)->sent()) {
                    if (sent.method == held && sent.url == "/libraries") {
                        session = rig.factory.session(index);
                    }
                }
            }
            return session != nullptr;
        }));
        ASSERT_EQ(manager().shutdown(), nullptr);
        *holding = false;
        ASSERT_TRUE(rig.initialize().isValid());

        // Delivers the held answer only now, with the next session running, which is the moment
        // when it could be taken for one of that session's own.
        session->releaseHanging();
        EXPECT_EQ(asking.get(), 16);
        session->abandonPending();
        // The main queue is serial, so when this empty task has run, whatever the late answer had
        // queued there before it has run too.
        rig.onMain([] {});
        EXPECT_EQ(rig.onMain([&] { return rig.impl().libraryMap.size(); }), 0u)
            << "nothing of the shut session enters the next one's map";
        EXPECT_FALSE(rig.onMain([&] { return rig.impl().librariesLoaded; })) << "the next session lists anew";
    }
    const auto listed = waitFor(manager().libraries({}, {}));
    // The service kept the library that the first round created, though its caller was answered
    // with 16. The new session learns of it by listing, as "lib-1".
    EXPECT_EQ(idsOf(listed), (std::vector<std::string>{"a", "lib-1"}));
}

// The creation of the default or a toolkit library whose answer is on its way while the session is shut
// and the next one starts: the shut-down answers the callers waiting, a caller of the next session asks
// anew, and the old session's answer, taken once the next one runs, answers none of the next one's.
TEST_F(ManagerLibraries, ACreationOfASessionShutMeanwhileAnswersNoCallerOfTheNextOne) {
    for (const bool toolkit : {true, false}) {
        SCOPED_TRACE(toolkit ? "toolkit library" : "default library");
        // The first creation's answer leaves the transport and waits on its thread until `go`.
        struct Gate {
            std::promise<void> reached;
            std::promise<void> go;
            std::atomic<bool> armed{true};
        };
        const auto gate = std::make_shared<Gate>();
        rig.factory.responder = [this, gate](const FakeSent& sent) {
            auto answer = service.answer(sent);
            // The gate is asked last, so only a creation can use it up. The exchange lets exactly
            // one through to the wait below, and the next session's requests pass freely.
            if (sent.url != "/libraries" || sent.method != "POST" || !gate->armed.exchange(false)) {
                return answer;
            }
            // The service has finished with the request by now and released its lock, so it can
            // answer others while this thread waits.
            return std::move(answer).delivering([gate] {
                gate->reached.set_value();
                gate->go.get_future().wait();
            });
        };
        for (size_t index = 0; index < rig.factory.sessionCount(); ++index) {
            rig.factory.session(index)->setResponder(rig.factory.responder);
        }
        const auto ask = [&] {
            return toolkit ? manager().getToolkitLibrary("tk", {}) : manager().defaultLibrary({});
        };
        auto old = ask();
        // From here on the answer has left the service but has not reached the manager, which is
        // the state that the shut-down is to meet.
        ASSERT_EQ(gate->reached.get_future().wait_for(5s), std::future_status::ready);
        ASSERT_EQ(manager().shutdown(), nullptr);
        EXPECT_EQ(codeOf(waitFor(std::move(old))), 16) << "the shut-down answers the caller waiting";
        ASSERT_TRUE(rig.initialize().isValid());

        // Asked before the gate opens, so the old answer arrives after the next session's caller
        // has begun to wait.
        auto fresh = ask();
        gate->go.set_value();
        const auto created = waitFor(std::move(fresh));
        ASSERT_TRUE(created.isValid()) << "the next session's caller gets a library of its own, not 16";
        // In the second round the service still holds the toolkit library of the first. It must
        // not be taken for the default one, whose toolkit id is empty.
        EXPECT_EQ(created.value()->toolkitId(), toolkit ? "tk" : "");
    }
}

TEST_F(ManagerLibraries, AfterShutdownEveryOperationAnswers16) {
    service.add({"a", "A"});
    // Taken while the manager runs, so that the removal below is given a real library and fails
    // for no other reason than the shut-down.
    const auto library = waitFor(manager().library("a", {})).value();
    ASSERT_EQ(manager().shutdown(), nullptr);
    EXPECT_EQ(codeOf(waitFor(manager().libraries({}, {}))), 16);
    // The library was loaded before, but what a shut manager once knew is not answered from
    // memory.
    EXPECT_EQ(codeOf(waitFor(manager().library("a", {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().defaultLibrary({}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().getToolkitLibrary("tk", {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().addLibrary("x", {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().followLibrary(kGuid, "https://example.com/l", {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().removeLibrary(library, {}))), 16);
    EXPECT_EQ(codeOf(waitFor(manager().element("cloud-asset://h/p/a;node=e", {}))), 16);
}

// The SDK's own choices among the libraries and their elements are made on the main queue, so their
// answers never hold a background thread while the main queue is busy: neither the only one of a
// serial background queue nor, with more overlapping calls than threads, every one of the pool.
class ManagerLookUpsWhileTheMainQueueIsHeld : public ManagerLibraries,
                                              public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        // The queue has to be chosen before the base class initialises the manager. Without the
        // parameter the rig keeps the background queue it has by default.
        if (GetParam()) {
            rig.backgroundQueue = serialQueue();
        }
        ManagerLibraries::SetUp();
    }
};

TEST_P(ManagerLookUpsWhileTheMainQueueIsHeld, NoAnswerHoldsTheBackgroundQueue) {
    using PublicElement = std::shared_ptr<orvexLumoLib::Element>;
    constexpr char kReference[] = "cloud-asset://h/p/a;node=e1";
    service.add({"a", "A"});
    // Created after "a" and tied to a toolkit, so the default library is "a" and the toolkit's
    // library is "t".
    service.add({"t", "T", 2, "private", "tk"});
    service.addElement("a", "e1");
    // Loaded first: every answer below comes from the map and the library's elements.
    ASSERT_TRUE(waitFor(manager().element(kReference, {})).isValid());
    const auto toolkitLibrary = waitFor(manager().getToolkitLibrary("tk", {}));
    ASSERT_TRUE(toolkitLibrary.isValid()) << codeOf(toolkitLibrary);

    // More than the pool's ten threads.
    constexpr int kOverlapping = 12;
    std::vector<orvexLumoLib::ResultFuture<PublicLibrary>> byId;
    std::vector<orvexLumoLib::ResultFuture<PublicLibrary>> defaults;
    std::vector<orvexLumoLib::ResultFuture<PublicLibrary>> ofToolkit;
    std::vector<orvexLumoLib::ResultFuture<PublicElement>> elements;
    std::vector<std::future<ValueOrError<std::shared_ptr<LibraryInternal>>>> onMainQueue;
    testsupport::Signal called;
    testsupport::Signal release;
    const auto data = rig.manager->currentSharedData();
    // The calls are made in a task on the main queue, which then stays busy until released. None
    // of the answers can be chosen there before that. The task refers to the locals of the test,
    // so the test must not end while it runs.
    ASSERT_TRUE(data->mainQueue.enqueue([&] {
        for (int i = 0; i < kOverlapping; ++i) {
            byId.push_back(manager().library("a", {}));
            defaults.push_back(manager().defaultLibrary({}));
            ofToolkit.push_back(manager().getToolkitLibrary("tk", {}));
            elements.push_back(manager().element(kReference, {}));
            auto found = std::make_shared<std::promise<ValueOrError<std::shared_ptr<LibraryInternal>>>>();
            onMainQueue.push_back(found->get_future());
            rig.impl().library_("a", [found](const auto& result) { found->set_value(result); });
        }
        called.set();
        // Held busy while the answers reach the background queue.
        release.wait();
    }));
    // All the calls have been made by now, and the lists of futures are no longer written to.
    ASSERT_TRUE(called.wait());
    testsupport::Signal probe;
    // This task needs just one free background thread. It would not run if each of them were
    // waiting for the main queue.
    ASSERT_TRUE(data->backgroundQueue.enqueue([&] { probe.set(); }));
    // Not fatal, so that the release below is reached in any case. Otherwise the main queue's task
    // would go on waiting.
    EXPECT_TRUE(probe.wait(2s)) << "the background queue is held by answers waiting for the main queue";
    release.set();

    for (int i = 0; i < kOverlapping; ++i) {
        const auto library = waitFor(std::move(byId[i]));
        ASSERT_TRUE(library.isValid() && library.value()) << codeOf(library);
        EXPECT_EQ(library.value()->name(), "A");
        // The default library is the very object found by its id, and so is the answer of the
        // main-queue look-up checked further down.
        EXPECT_EQ(waitFor(std::move(defaults[i])).value(), library.value());
        EXPECT_EQ(waitFor(std::move(ofToolkit[i])).value(), toolkitLibrary.value());
        const auto element = waitFor(std::move(elements[i]));
        ASSERT_TRUE(element.isValid() && element.value()) << codeOf(element);
        EXPECT_EQ(element.value()->id(), "e1");
        ASSERT_EQ(onMainQueue[i].wait_for(5s), std::future_status::ready);
        EXPECT_EQ(PublicLibrary(onMainQueue[i].get().value()), library.value());
    }
    // The list was fetched once, before the calls that overlap, and none of them asked for it
    // again.
    EXPECT_EQ(service.count("GET /libraries"), 1u);
}

// Runs the test with both values of the parameter. The function turns them into readable names,
// since a bare true or false would not say which queue was used.
INSTANTIATE_TEST_SUITE_P(Queues, ManagerLookUpsWhileTheMainQueueIsHeld, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& queue) {
                             return queue.param ? "SerialBackgroundQueue" : "BackgroundPool";
                         });

} // namespace
