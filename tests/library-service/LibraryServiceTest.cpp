// Libraries against the stand-in library process: a library made from the service's list loads its
// groups and elements, and a batch with back-references and one refused entry reaches the service and
// comes back into the tree. The stand-in's own state is read back over HTTP.

#include "../library/LibraryFixture.h"
#include "../support/StandInServiceSession.h"
#include "element/NodeRequests.h"
#include "http/HTTPRequestData.h"
#include "http/HTTPRequestQueue.h"
#include "records/BackEndLibraryInfo.h"

#include <OrvexMox/HTTPSessionCommons.h>
#include <algorithm>
#include <map>
#include <rapidjson/document.h>
#include <tuple>

namespace librarytest {
namespace {

using lumo::test::HttpClient;
using lumo::test::LibraryProcess;
using lumo::test::TempFolder;

// GoogleTest builds this fixture anew for each test, so a test has its own library process and
// data folder. There are two ways to the service: call() and its helpers speak plain HTTP to set
// up and read back state, while the library objects go through the session in sharedData. Changes
// made with call() bypass the library objects, which is how a test makes the tree and the service
// disagree.
class LibraryServiceTest : public ::testing::Test {
protected:
    // The order matters: the client and the session are both made from the process, so it has to
    // be ready first. The listener goes in last, on the main queue, before a test makes its first
    // library.
    LibraryServiceTest()
        : sharedData(makeTestSharedData({}, false)) {
        // The option goes with the request to /_test/faults, by which one of the tests below makes
        // the service answer with an error.
        process =
            std::make_unique<LibraryProcess>(temp.path() / "data", std::vector<std::string>{"--fault-mode"});
        process->waitUntilReady();
        http = std::make_unique<HttpClient>(process->client());
        auto session = standInService::sessionTo(*process, "library-tests");
        sharedData->setHttpSession(SharedData::ServiceSession(session));
        executeTask(sharedData->mainQueue, [&] { insertChangeListener(sharedData->listeners, listener); });
    }

    // Sends to the stand-in directly and checks the status; the answer's JSON.
    rapidjson::Document call(const std::string& method, const std::string& target,
                             const std::string& body = {}, int expected = 200) {
        // A wrong status is recorded but does not end the test, and the body is parsed all the
        // same. When several checks fail together, the first status reported here is the one to
        // look at. Creating and deleting are expected to answer 200 too, unless the caller passes
        // another status.
        auto answer = http->send(method, target, body);
        EXPECT_EQ(answer.status, expected) << method << " " << target << " -> " << answer.body;
        return standInService::parsedAnswer(answer.body);
    }
    // The library's elements as the service lists them (its record carries none).
    rapidjson::Document elementsOf(const std::string& libraryId) {
        return standInService::elementsAtService(*http, libraryId);
    }
    // Gives an empty string when the answer is no object or has no id, so a refused creation does
    // not crash here but leads to paths such as "/libraries/" in later calls. An id that is
    // present has to be a string.
    std::string idOf(const rapidjson::Document& document) {
        return document.IsObject() && document.HasMember("id") ? document["id"].GetString() : "";
    }
    // A graphic element without representations made at the service in the library; its id.
    std::string makeElement(const std::string& libraryId, const std::string& name) {
        // The body is joined from pieces without escaping, so a name must not contain quotes or
        // backslashes. The new element belongs to no group; tests put it into one with a PUT of
        // their own.
        return idOf(call("POST", "/libraries/" + libraryId + "/elements",
                         R"({"name":")" + name + R"(","type":")" + std::string(kGraphic) +
                             R"(","representations":[]})"));
    }

    // The library as the manager makes it from the service's list: its groups, not its elements.
    std::shared_ptr<LibraryImpl> libraryFromTheList(const std::string& id) {
        // Uses the fixture's shared data; the test that makes its own shared data in each round
        // calls the other overload.
        return libraryFromTheList(id, sharedData);
    }
    std::shared_ptr<LibraryImpl> libraryFromTheList(const std::string& id,
                                                    const std::shared_ptr<SharedData>& data) {
        // The list is fetched again on each call, so the library knows the groups that exist at
        // this moment. Whatever a test wants in the first record has to be set up before calling
        // this.
        auto answer = http->send("GET", "/libraries");
        auto list = BackEndLibraryInfo::createLibrariesFromJson(standInService::parsedAnswer(answer.body));
        EXPECT_TRUE(list.isValid());
        for (const auto& info : *list.value()) {
            if (info.id() == id) {
                // The cast gives null if the factory made nothing or another kind of library,
                // which is why callers assert on the result before they use it.
                return std::dynamic_pointer_cast<LibraryImpl>(
                    factoryCreateLibraryFromBackEndInfo(data, info, true));
            }
        }
        // ASSERT macros return without a value and cannot be used in a function that returns one.
        // So the failure is recorded here, and the null pointer lets the caller stop.
        ADD_FAILURE() << "the list lacks " << id;
        return nullptr;
    }

    // For use after a job has answered and before the tree or the recorded events are compared, as
    // work may still be queued at that time.
    void settle() { settleQueues(*sharedData); }

    // Members are destroyed in reverse order: the listener and the hold on the shared data go
    // first, then the client, then the process, and the folder with the process's data last.
    // Moving temp below process would take the folder away from a process that still runs.
    TempFolder temp;
    std::unique_ptr<LibraryProcess> process;
    std::unique_ptr<HttpClient> http;
    std::shared_ptr<SharedData> sharedData;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

// Waits for an asynchronous answer, ten seconds at most. A missing answer becomes a test failure
// and a time-out error, so callers handle it like any other error instead of blocking for good in
// get(). The future is taken by value and is used up afterwards.
template <class T>
ValueOrError<T> awaited(std::future<ValueOrError<T>> future) {
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return ValueOrError<T>(predefinedError(kErrorAsyncRequestTimedOut));
    }
    return future.get();
}

// Works on the request queue directly, below the calls that change groups and elements, so that
// the answer to each entry of the batch can be seen. The next test goes through the public calls
// instead.
TEST_F(LibraryServiceTest, ALibraryLoadsItsGroupsAndElementsAndABatchComesBackIntoTheTree) {
    const std::string libraryId = idOf(call("POST", "/libraries", R"({"name":"Shelf"})"));
    const std::string base = "/libraries/" + libraryId;
    const std::string groupA =
        idOf(call("POST", base + "/groups", R"({"name":"A","order":"m","classifier":"$default"})"));
    auto element = [&](const std::string& name) { return makeElement(libraryId, name); };
    const std::string e1 = element("first");
    const std::string e2 = element("second");
    // Only e1 goes into A. The second element stays without a group and therefore has to show up
    // beside A at the top level.
    call("PUT", base + "/elements/" + e1,
         R"({"groups":{"$default":[{"id":")" + groupA + R"(","order":"n"}]}})");

    auto library = libraryFromTheList(libraryId);
    ASSERT_TRUE(library);
    orvexLumoLib::Library& lib = *library;
    EXPECT_EQ(lib.name(), "Shelf");
    EXPECT_FALSE(library->childrenLoaded) << "the list carries no elements";
    // This is the first request for elements. Both come back although the record the library was
    // made from had none, so the call has to fetch them from the service.
    auto listed = awaited(lib.elements({}));
    // GoogleTest evaluates the streamed message only when the check fails, so error() is not
    // touched for a valid answer.
    ASSERT_TRUE(listed.isValid()) << listed.error()->description();
    EXPECT_EQ(listed.value().size(), 2u);
    // The top level holds A and then e2. The first element is not repeated here, because it
    // already stands in A.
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
    // Filled by the answer callbacks, which may run on another thread than the test. Writing and
    // reading therefore both take the mutex.
    std::vector<std::string> entries;
    // Makes a callback that notes how one request ended. The name is captured by value because the
    // callback runs after heard() has returned; the mutex and the list are captured by reference
    // and have to outlive the batch. A success gives "post ok", a refusal the error code followed
    // by the underlying description.
    auto heard = [&](std::string name) {
        return [&, name](RapidJsonOrError answer) {
            std::lock_guard<std::mutex> lock(mutex);
            entries.push_back(name + " " +
                              (answer.isValid() ? "ok"
                                                : std::to_string(answer.error()->code()) + " " +
                                                      answer.error()->underlyingError()->description()));
        };
    };
    // Null means that the batch is open; anything else is the error that kept it from opening.
    ASSERT_EQ(lib.beginChanges(), nullptr);
    executeTask(sharedData->mainQueue, [&] {
        // All four requests are queued within one task on the main queue. The id is asked for
        // right before the POST it belongs to, and no other request may be queued between the two.
        auto queue = library->_requestQueue();
        // The id the new group takes; the batch names it by its back-reference.
        const std::string created = library->_idForCreatedNode();
        queue->addRequest(HTTPRequestData::makePost(
                              "groups", R"({"name":"B","order":"s","classifier":"$default"})", heard("post")),
                          true);
        // The back-reference stands in the body here and in the path of the next request, so both
        // places have to be resolved by the service. It means something only inside this batch,
        // which is why the real id is looked up afterwards.
        queue->addRequest(
            HTTPRequestData::makePut(nodeResourcePath("elements", e2),
                                     R"({"groups":{"$default":[{"id":")" + created + R"(","order":"n"}]}})",
                                     heard("move")),
            true);
        // The group is created with order "s" and changed to "t" here. Reading back "t" below
        // shows that this request reached the new group.
        queue->addRequest(
            HTTPRequestData::makePut(nodeResourcePath("groups", created), R"({"order":"t"})", heard("order")),
            true);
        // Comes last and names an element that does not exist. It must fail alone, without undoing
        // the three entries before it.
        queue->addRequest(HTTPRequestData::makeDelete(nodeResourcePath("elements", "nope"), heard("delete")),
                          true);
    });
    // Answers once for the whole batch. A single refused entry is enough to make it an error, so
    // which entries were taken can be seen only from their own callbacks or from the service.
    auto ended = awaited(lib.endChanges());
    ASSERT_FALSE(ended.isValid()) << "one entry was refused, and the end says so";
    EXPECT_EQ(ended.error()->code(), kErrorUnexpectedHTTPResponse);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Compared as an ordered list: the answers have to arrive in the order in which the
        // requests were queued.
        EXPECT_EQ(entries, (std::vector<std::string>{"post ok", "move ok", "order ok",
                                                     "delete 23 status 404: no such element"}));
    }

    // The service's state, read back, and the tree.
    auto groups = call("GET", base);
    // The service chose the id of the new group, so it is found by its name.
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
    // The events are read only after the queues have run out, or the announcement of the group
    // might still be on its way.
    settle();
    const auto events = listener->events();
    EXPECT_NE(std::find(events.begin(), events.end(), "groupAdded " + groupB), events.end())
        << "the group came from the service's record, and is announced";
}

// The groups of a library as the service holds them: name to (id, parent id, order).
std::map<std::string, std::tuple<std::string, std::string, std::string>>
groupsOf(const rapidjson::Document& library) {
    // Keyed by name, so the groups of a library need different names: of two groups named "A" only
    // the later one is kept, and the size is one too small. A group without a parent gets an empty
    // parent id.
    std::map<std::string, std::tuple<std::string, std::string, std::string>> groups;
    for (const auto& group : library["groups"].GetArray()) {
        groups[group["name"].GetString()] = {group["id"].GetString(),
                                             group.HasMember("parent_id") && group["parent_id"].IsString()
                                                 ? group["parent_id"].GetString()
                                                 : "",
                                             group["order"].GetString()};
    }
    return groups;
}

// The elements of a group as the service lists them, by name, in their order within the group.
std::vector<std::string> elementsIn(const rapidjson::Value& elements, const std::string& groupId) {
    // Pairs of order and name, so that sorting goes by order first and by name where orders are
    // equal. Orders compare as plain strings: with e2 at "t" and e1 at "b" the result is e1, e2.
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& element : elements.GetArray()) {
        for (const auto& group : element["groups"].GetArray()) {
            // The service lists memberships as one flat array, while they are sent grouped by
            // classifier, so the id alone decides here. The comparison is by content, as one side
            // is a std::string.
            if (group["id"].GetString() == groupId) {
                found.emplace_back(group["order"].GetString(), element["name"].GetString());
            }
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& [order, name] : found) {
        names.push_back(name);
    }
    return names;
}

// Unlike the test before, this one uses the public calls. Inside a batch they answer as soon as
// the change is noted, so the refusal can come to light only at endChanges().
TEST_F(LibraryServiceTest, ABatchOfLibraryChangesOfWhichOneIsRefusedKeepsTheRestAndSaysSo) {
    const std::string libraryId = idOf(call("POST", "/libraries", R"({"name":"Shelf"})"));
    const std::string base = "/libraries/" + libraryId;
    auto element = [&](const std::string& name) { return makeElement(libraryId, name); };
    const std::string kept = element("kept");
    const std::string gone = element("gone");
    auto library = libraryFromTheList(libraryId);
    ASSERT_TRUE(library);
    orvexLumoLib::Library& lib = *library;
    // Both elements have to be loaded before the service loses one, or there would be no object
    // left whose removal could be asked for.
    auto keptElement = awaited(lib.element(kept.c_str()));
    auto goneElement = awaited(lib.element(gone.c_str()));
    ASSERT_TRUE(keptElement.isValid() && keptElement.value() && goneElement.isValid() && goneElement.value());
    // The service loses one element behind the library's back: its removal will be refused.
    call("DELETE", base + "/elements/" + gone);

    ASSERT_EQ(lib.beginChanges(), nullptr);
    // Nothing has been sent yet, so the group has only a provisional id for now. The object
    // returned here is used on to the end of the test.
    auto added = awaited(lib.addGroup("B", nullptr, nullptr));
    ASSERT_TRUE(added.isValid());
    auto groupB = added.value();
    EXPECT_TRUE(static_cast<GroupInternal&>(*groupB)._storedId().starts_with("$0.id"))
        << "later requests of the batch name it so";
    ASSERT_TRUE(
        awaited(orvexLumoLib::Group::moveElementsToGroup(groupB, {keptElement.value()}, nullptr)).isValid());
    ASSERT_TRUE(awaited(lib.removeElement(goneElement.value(), false)).isValid()) << "taken at once";
    // Queued after the removal that will be refused. The new name at the service therefore shows
    // that a refusal does not stop the entries behind it.
    ASSERT_TRUE(awaited(lib.setName("Renamed shelf")).isValid());
    auto ended = awaited(lib.endChanges());
    ASSERT_FALSE(ended.isValid()) << "the refused removal is not reported as success";
    EXPECT_EQ(ended.error()->code(), kErrorUnexpectedHTTPResponse);

    // The service took the rest.
    auto state = call("GET", base);
    EXPECT_EQ(std::string(state["name"].GetString()), "Renamed shelf");
    auto groups = groupsOf(state);
    ASSERT_TRUE(groups.contains("B"));
    const std::string serviceB = std::get<0>(groups["B"]);
    EXPECT_EQ(elementsIn(elementsOf(libraryId), serviceB), std::vector<std::string>{"kept"});

    // And so does the tree: the closing record carries no elements, so the next lookup reads the list
    // again, and that list, not the refused removal, takes out the element the service lost.
    settle();
    // The same object that went by "$0.id..." during the batch now has the service's id, so
    // callers may keep the pointer they got from addGroup().
    EXPECT_EQ(groupB->id(), serviceB);
    EXPECT_EQ(lib.name(), "Renamed shelf");
    // Has to be checked before the next lookup, since that lookup loads the elements and sets the
    // flag again.
    EXPECT_FALSE(library->childrenLoaded) << "the element list is owed again";
    auto listed = awaited(lib.element(gone.c_str()));
    ASSERT_TRUE(listed.isValid());
    // An unknown element is a valid answer that holds null, not an error. Callers have to check
    // both.
    EXPECT_EQ(listed.value(), nullptr);
    EXPECT_TRUE(library->childrenLoaded);
    auto inB = awaited(library->group(serviceB.c_str())->orderedNodes());
    ASSERT_TRUE(inB.isValid());
    ASSERT_EQ(inB.value().size(), 1u);
    EXPECT_EQ(inB.value()[0]->asElement()->id(), kept);
    EXPECT_FALSE(library->_isBatchingChanges());
}

// In the source, A holds e1 at "b", the group B at "k" and e2 at "t", and B holds e3. A group
// stands between two elements, so the copy has to keep one common order for both kinds of nodes.
TEST_F(LibraryServiceTest, AGroupWithItsContentsIsCopiedIntoAnotherLibrary) {
    const std::string sourceId = idOf(call("POST", "/libraries", R"({"name":"Source"})"));
    const std::string targetId = idOf(call("POST", "/libraries", R"({"name":"Target"})"));
    const std::string source = "/libraries/" + sourceId;
    const std::string a =
        idOf(call("POST", source + "/groups", R"({"name":"A","order":"m","classifier":"$default"})"));
    const std::string b =
        idOf(call("POST", source + "/groups",
                  R"({"name":"B","order":"k","classifier":"$default","parent_id":")" + a + R"("})"));
    auto element = [&](const std::string& name, const std::string& group, const std::string& order) {
        auto id = makeElement(sourceId, name);
        call("PUT", source + "/elements/" + id,
             R"({"groups":{"$default":[{"id":")" + group + R"(","order":")" + order + R"("}]}})");
        return id;
    };
    element("e1", a, "b");
    element("e2", a, "t");
    element("e3", b, "n");

    // Made only now, after the groups exist, so that the record each library is built from already
    // contains them.
    auto from = libraryFromTheList(sourceId);
    auto into = libraryFromTheList(targetId);
    ASSERT_TRUE(from && into);
    orvexLumoLib::Library& target = *into;
    // The null parent puts the copy at the top level of the target, and the last argument asks for
    // the contents as well. Without it the group is copied empty, as another test below shows.
    auto copied = awaited(target.copyGroup(from->group(a.c_str()), nullptr, true));
    ASSERT_TRUE(copied.isValid()) << copied.error()->description();
    ASSERT_NE(copied.value(), nullptr);
    EXPECT_EQ(copied.value()->name(), "A");
    EXPECT_EQ(copied.value()->parent(), nullptr);

    // The service's state, read back.
    auto state = call("GET", "/libraries/" + targetId);
    auto groups = groupsOf(state);
    ASSERT_EQ(groups.size(), 2u);
    // These names refer into the map, which has to stay alive as long as they are used. at()
    // throws for a missing group, where [] would quietly add an empty entry.
    const auto& [newA, parentOfA, orderOfA] = groups.at("A");
    const auto& [newB, parentOfB, orderOfB] = groups.at("B");
    EXPECT_EQ(newA, copied.value()->id());
    EXPECT_EQ(parentOfA, "");
    EXPECT_EQ(parentOfB, newA);
    const auto copies = elementsOf(targetId);
    EXPECT_EQ(copies.Size(), 3u);
    auto inA = elementsIn(copies, newA);
    EXPECT_EQ(inA, (std::vector<std::string>{"e1", "e2"}));
    // The copy need not keep the order "k". Any value that sorts after "b" and before "t" leaves B
    // in its place.
    EXPECT_TRUE(orderOfB > "b" && orderOfB < "t") << "B stands between e1 and e2: " << orderOfB;
    EXPECT_EQ(elementsIn(copies, newB), std::vector<std::string>{"e3"});
    EXPECT_EQ(elementsOf(sourceId).Size(), 3u) << "a copy leaves the source as it was";

    // And the tree: the new A lists e1, B, e2.
    auto nodes = awaited(copied.value()->orderedNodes());
    ASSERT_TRUE(nodes.isValid());
    std::vector<std::string> names;
    for (const auto& node : nodes.value()) {
        // Groups and elements come mixed in one list, so the kind has to be asked before the node
        // is converted.
        names.push_back(node->isElement() ? node->asElement()->name() : node->asGroup()->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"e1", "B", "e2"}));
}

TEST_F(LibraryServiceTest, ElementsMovedToAnotherLibraryLeaveTheirOwn) {
    const std::string sourceId = idOf(call("POST", "/libraries", R"({"name":"Source"})"));
    const std::string targetId = idOf(call("POST", "/libraries", R"({"name":"Target"})"));
    auto element = [&](const std::string& name) { return makeElement(sourceId, name); };
    element("stays");
    element("goes");
    auto from = libraryFromTheList(sourceId);
    auto into = libraryFromTheList(targetId);
    ASSERT_TRUE(from && into);
    orvexLumoLib::Library& source = *from;
    orvexLumoLib::Library& target = *into;
    // The filter is run on the source's elements and picks the one to move by its name, as the id
    // was not kept when it was made.
    auto listed = awaited(source.elements([](const std::shared_ptr<const orvexLumoLib::Element>& candidate) {
        return candidate->name() == "goes";
    }));
    ASSERT_TRUE(listed.isValid());
    ASSERT_EQ(listed.value().size(), 1u);
    auto goes = listed.value().front();
    auto moved = awaited(target.moveElements({goes}));
    ASSERT_TRUE(moved.isValid()) << moved.error()->description();
    ASSERT_EQ(moved.value().size(), 1u);
    EXPECT_EQ(moved.value().front()->name(), "goes");
    // The old object does not turn into the element of the target. It is marked as deleted, and
    // the moved element is the one in the answer.
    EXPECT_TRUE(goes->isDeleted());
    EXPECT_EQ(awaited(source.count({})).value(), 1u);

    const auto inSource = elementsOf(sourceId);
    const auto inTarget = elementsOf(targetId);
    ASSERT_EQ(inSource.Size(), 1u);
    EXPECT_EQ(std::string(inSource[0]["name"].GetString()), "stays");
    ASSERT_EQ(inTarget.Size(), 1u);
    EXPECT_EQ(std::string(inTarget[0]["id"].GetString()), moved.value().front()->id());
}

TEST_F(LibraryServiceTest, AGroupWithoutItsContentsIsCopiedEmptyAndAFailedMoveSaysSo) {
    const std::string sourceId = idOf(call("POST", "/libraries", R"({"name":"Source"})"));
    const std::string targetId = idOf(call("POST", "/libraries", R"({"name":"Target"})"));
    const std::string source = "/libraries/" + sourceId;
    // A classifier other than "$default", so that the check on the copy shows that the classifier
    // is carried over.
    const std::string a =
        idOf(call("POST", source + "/groups", R"({"name":"A","order":"m","classifier":"kind"})"));
    const std::string e1 = makeElement(sourceId, "e1");
    call("PUT", source + "/elements/" + e1, R"({"groups":{"kind":[{"id":")" + a + R"(","order":"n"}]}})");
    auto from = libraryFromTheList(sourceId);
    auto into = libraryFromTheList(targetId);
    ASSERT_TRUE(from && into);
    orvexLumoLib::Library& target = *into;

    auto empty = awaited(target.copyGroup(from->group(a.c_str()), nullptr, false));
    ASSERT_TRUE(empty.isValid()) << empty.error()->description();
    EXPECT_EQ(empty.value()->classifier(), "kind");
    auto state = call("GET", "/libraries/" + targetId);
    EXPECT_EQ(groupsOf(state).size(), 1u);
    EXPECT_EQ(elementsOf(targetId).Size(), 0u) << "no element was asked for";

    // The source's removal fails: the move is reported as failed, and the source keeps its group.
    call("POST", "/_test/faults",
         R"({"method":"PATCH","path":")" + source + R"(","action":"status","status":500})");
    // A move works in steps: the elements go over, the groups are made in the target, and only
    // then is the source asked to drop its own. That last request is the one that gets status 500,
    // so the steps before it have taken effect and are not rolled back.
    auto moved = awaited(target.moveGroup(from->group(a.c_str()), nullptr, true));
    EXPECT_EQ(codeOf(moved), kErrorUnexpectedHTTPResponse);
    auto sourceState = call("GET", source);
    EXPECT_EQ(groupsOf(sourceState).count("A"), 1u);
    EXPECT_EQ(elementsOf(sourceId).Size(), 0u) << "the elements went before the groups were made";
    // Counted in the raw answer, because both groups are named "A" and groupsOf() would merge them
    // into one.
    EXPECT_EQ(call("GET", "/libraries/" + targetId)["groups"].Size(), 2u) << "the copy and the moved group";
    EXPECT_FALSE(from->group(a.c_str())->isDeleted());
}

// Group jobs over the stand-in: many at once, with the service taking its time, once with a serial
// background queue and once with the pool; and moves inside a caller's batch.
TEST_F(LibraryServiceTest, ManyGroupJobsAtOnceAllAnswerAndTheTreeAgreesWithTheService) {
    // Even jobs copy and odd jobs move, so 16 of the 32 groups have to leave the source and 16
    // stay. The halves checked at the end hold only for an even number.
    constexpr int kJobs = 32;
    for (const bool serialBackground : {false, true}) {
        SCOPED_TRACE(serialBackground ? "serial background queue" : "background pool");
        // Each round has its own shared data and session and does not use those of the fixture.
        // The process is the same for both rounds, but the libraries are made anew, so the counts
        // start from nothing.
        auto data = makeTestSharedData({}, false, serialBackground);
        data->setHttpSession(SharedData::ServiceSession(standInService::sessionTo(*process, "group-jobs")));
        const std::string sourceId = idOf(call("POST", "/libraries", R"({"name":"Source"})"));
        const std::string source = "/libraries/" + sourceId;
        // One target each: batches of one library that overlap are another matter.
        std::vector<std::string> targetIds;
        std::vector<std::string> groupIds;
        for (int i = 0; i < kJobs; ++i) {
            const std::string n = std::to_string(i);
            targetIds.push_back(idOf(call("POST", "/libraries", R"({"name":"Target"})")));
            // For i = 3 this makes the group "G3" with order "m3", and the element "e3" is then
            // put into it alone. The matching number is how the results are checked below.
            groupIds.push_back(
                idOf(call("POST", source + "/groups",
                          R"({"name":"G)" + n + R"(","order":"m)" + n + R"(","classifier":"kind"})")));
            const auto element = makeElement(sourceId, "e" + n);
            call("PUT", source + "/elements/" + element,
                 R"({"groups":{"kind":[{"id":")" + groupIds.back() + R"(","order":"n"}]}})");
        }
        auto from = libraryFromTheList(sourceId, data);
        ASSERT_TRUE(from);
        std::vector<std::shared_ptr<LibraryImpl>> targets;
        std::vector<std::future<ValueOrError<std::shared_ptr<orvexLumoLib::Group>>>> jobs;
        // All targets are made before the first job starts. Otherwise the requests for the list
        // would stand between the jobs and keep them from overlapping.
        for (int i = 0; i < kJobs; ++i) {
            targets.push_back(libraryFromTheList(targetIds[i], data));
            ASSERT_TRUE(targets.back());
        }
        for (int i = 0; i < kJobs; ++i) {
            orvexLumoLib::Library& target = *targets[i];
            auto group = from->group(groupIds[i].c_str());
            // All jobs share one source library, which is read by the copies while the moves take
            // groups and elements out of it.
            jobs.push_back(i % 2 == 0 ? target.copyGroup(group, nullptr, true)
                                      : target.moveGroup(group, nullptr, true));
        }
        // One bound for all: a pool that hangs shows at once, not job after job.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            ASSERT_EQ(jobs[i].wait_until(bound), std::future_status::ready)
                << "job " << i << " never answered";
            auto made = jobs[i].get();
            EXPECT_TRUE(made.isValid()) << "job " << i << ": " << made.error()->description();
        }
        // The fixture's settle() would wait for the wrong queues here, as this round runs on its
        // own shared data.
        settleQueues(*data);
        auto sourceState = call("GET", source);
        for (int i = 0; i < kJobs; ++i) {
            const std::string n = std::to_string(i);
            auto targetState = call("GET", "/libraries/" + targetIds[i]);
            const auto made = groupsOf(targetState);
            ASSERT_EQ(made.size(), 1u) << n;
            EXPECT_EQ(elementsIn(elementsOf(targetIds[i]), std::get<0>(made.at("G" + n))),
                      std::vector<std::string>{"e" + n});
            // The group map is read on the library's main queue, not on the test's thread, so that
            // the reading does not overlap with work on that queue.
            const auto inTree = executeFunctionNoParams<std::size_t>(
                data->mainQueue, [&] { return targets[i]->groupMap.size(); });
            EXPECT_EQ(inTree, 1u) << n;
        }
        EXPECT_EQ(groupsOf(sourceState).size(), static_cast<std::size_t>(kJobs / 2)) << "the moved ones left";
        EXPECT_EQ(elementsOf(sourceId).Size(), static_cast<rapidjson::SizeType>(kJobs / 2));
        const auto leftInTree =
            executeFunctionNoParams<std::size_t>(data->mainQueue, [&] { return from->groupMap.size(); });
        EXPECT_EQ(leftInTree, static_cast<std::size_t>(kJobs / 2));
    }
}

TEST_F(LibraryServiceTest, AMoveInsideACallersBatchTakesTheSourceOnlyWhenTheBatchIsTaken) {
    const std::string sourceId = idOf(call("POST", "/libraries", R"({"name":"Source"})"));
    const std::string targetId = idOf(call("POST", "/libraries", R"({"name":"Target"})"));
    const std::string source = "/libraries/" + sourceId;
    const std::string a =
        idOf(call("POST", source + "/groups", R"({"name":"A","order":"m","classifier":"kind"})"));
    auto from = libraryFromTheList(sourceId);
    auto into = libraryFromTheList(targetId);
    ASSERT_TRUE(from && into);
    orvexLumoLib::Library& target = *into;
    // Asks the service each time instead of the tree, so it tells whether the group has really
    // been removed there.
    auto sourceHolds = [&] { return groupsOf(call("GET", source)).count("A") == 1; };

    ASSERT_EQ(target.beginChanges(), nullptr);
    // The move answers as valid although nothing has been sent. Its success means only that the
    // change has been taken into the batch.
    auto moved = awaited(target.moveGroup(from->group(a.c_str()), nullptr, false));
    ASSERT_TRUE(moved.isValid()) << moved.error()->description();
    ASSERT_TRUE(awaited(target.discardChanges()).isValid());
    // Gives work still queued the chance to run, so that a removal sent in spite of the discarded
    // batch would show in the next check.
    settle();
    EXPECT_TRUE(sourceHolds()) << "the caller discarded the batch: the group must stay somewhere";
    EXPECT_TRUE(groupsOf(call("GET", "/libraries/" + targetId)).empty());
    EXPECT_NE(from->group(a.c_str()), nullptr);

    ASSERT_EQ(target.beginChanges(), nullptr);
    // The same group is moved again, which works only if the discarded attempt left it in place
    // and usable.
    moved = awaited(target.moveGroup(from->group(a.c_str()), nullptr, false));
    ASSERT_TRUE(moved.isValid()) << moved.error()->description();
    EXPECT_TRUE(sourceHolds()) << "nothing goes before the batch is sent";
    ASSERT_TRUE(awaited(target.endChanges()).isValid());
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The source's removal follows the batch and may still be under way when endChanges() answers.
    // So the service is asked again every few milliseconds, for five seconds at most, instead of
    // just once.
    while (sourceHolds() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(sourceHolds()) << "taken by the service: the source goes";
    EXPECT_EQ(groupsOf(call("GET", "/libraries/" + targetId)).count("A"), 1u);
}

TEST_F(LibraryServiceTest, AnElementInTwoCopiedGroupsIsInBothCopies) {
    const std::string sourceId = idOf(call("POST", "/libraries", R"({"name":"Source"})"));
    const std::string targetId = idOf(call("POST", "/libraries", R"({"name":"Target"})"));
    const std::string source = "/libraries/" + sourceId;
    const std::string a =
        idOf(call("POST", source + "/groups", R"({"name":"A","order":"m","classifier":"kind"})"));
    const std::string b =
        idOf(call("POST", source + "/groups",
                  R"({"name":"B","order":"k","classifier":"kind","parent_id":")" + a + R"("})"));
    const auto shared = makeElement(sourceId, "shared");
    // The element is in A and also in B, which is itself inside A. Copying A therefore meets it
    // twice, and the two memberships have to end up on a single copy.
    call("PUT", source + "/elements/" + shared,
         R"({"groups":{"kind":[{"id":")" + a + R"(","order":"b"},{"id":")" + b + R"(","order":"c"}]}})");
    auto from = libraryFromTheList(sourceId);
    auto into = libraryFromTheList(targetId);
    ASSERT_TRUE(from && into);
    orvexLumoLib::Library& target = *into;
    auto copied = awaited(target.copyGroup(from->group(a.c_str()), nullptr, true));
    ASSERT_TRUE(copied.isValid()) << copied.error()->description();
    auto state = call("GET", "/libraries/" + targetId);
    const auto groups = groupsOf(state);
    const auto copies = elementsOf(targetId);
    ASSERT_EQ(copies.Size(), 1u) << "copied once";
    EXPECT_EQ(elementsIn(copies, std::get<0>(groups.at("A"))), std::vector<std::string>{"shared"});
    EXPECT_EQ(elementsIn(copies, std::get<0>(groups.at("B"))), std::vector<std::string>{"shared"});
    settle();
    // The service was checked above; this reads the library's own tree, which has to list the
    // element under the nested group too.
    auto inB = awaited(into->group(std::get<0>(groups.at("B")).c_str())->orderedNodes());
    ASSERT_TRUE(inB.isValid());
    EXPECT_EQ(inB.value().size(), 1u) << "the tree agrees";
}

TEST_F(LibraryServiceTest, SeveralGroupsMoveTogetherAndAGroupMovedWithoutItsContentsLeavesThem) {
    const std::string sourceId = idOf(call("POST", "/libraries", R"({"name":"Source"})"));
    const std::string targetId = idOf(call("POST", "/libraries", R"({"name":"Target"})"));
    const std::string source = "/libraries/" + sourceId;
    auto group = [&](const std::string& name, const std::string& order, const std::string& parent) {
        // The parent is added only if one is given: without it the body ends after the classifier,
        // and with "x" it goes on with "parent_id":"x". The same joining without escaping as in
        // makeElement().
        return idOf(call("POST", source + "/groups",
                         R"({"name":")" + name + R"(","order":")" + order + R"(","classifier":"kind")" +
                             (parent.empty() ? "" : R"(,"parent_id":")" + parent + R"(")") + "}"));
    };
    auto element = [&](const std::string& name, const std::string& in) {
        const auto id = makeElement(sourceId, name);
        call("PUT", source + "/elements/" + id,
             R"({"groups":{"kind":[{"id":")" + in + R"(","order":"n"}]}})");
    };
    // A, B and D stand at the top level and C is inside B. The elements are in A, C and D, so B
    // has only the group C as its content.
    const auto a = group("A", "m", "");
    const auto b = group("B", "k", "");
    const auto c = group("C", "p", b);
    const auto d = group("D", "t", "");
    element("e1", a);
    element("e2", c);
    element("e3", d);
    auto from = libraryFromTheList(sourceId);
    auto into = libraryFromTheList(targetId);
    ASSERT_TRUE(from && into);
    orvexLumoLib::Library& target = *into;

    // Only the two groups asked for are in the answer, while the target gets three, because C
    // travels along inside B. By their orders B ("k") would come before A ("m"), so the check on
    // the sequence shows that the answer follows the arguments.
    auto moved = awaited(target.moveGroups({from->group(a.c_str()), from->group(b.c_str())}, nullptr, true));
    ASSERT_TRUE(moved.isValid()) << moved.error()->description();
    ASSERT_EQ(moved.value().size(), 2u);
    EXPECT_EQ(moved.value()[0]->name(), "A") << "in the order given";
    EXPECT_EQ(moved.value()[1]->name(), "B");
    auto state = call("GET", "/libraries/" + targetId);
    auto groups = groupsOf(state);
    ASSERT_EQ(groups.size(), 3u);
    // C has to hang below the new B; the parent's id from the source means nothing in the target.
    EXPECT_EQ(std::get<1>(groups.at("C")), std::get<0>(groups.at("B")));
    const auto inTarget = elementsOf(targetId);
    EXPECT_EQ(elementsIn(inTarget, std::get<0>(groups.at("A"))), std::vector<std::string>{"e1"});
    EXPECT_EQ(elementsIn(inTarget, std::get<0>(groups.at("C"))), std::vector<std::string>{"e2"});
    auto left = call("GET", source);
    EXPECT_EQ(groupsOf(left).size(), 1u) << "only D stays";
    EXPECT_EQ(elementsOf(sourceId).Size(), 1u);

    // The same call without the contents: D goes, and e3 stays behind. Since its only group has
    // left, the element has to end up with no membership instead of one that points to a missing
    // group.
    auto bare = awaited(target.moveGroup(from->group(d.c_str()), nullptr, false));
    ASSERT_TRUE(bare.isValid()) << bare.error()->description();
    left = call("GET", source);
    EXPECT_TRUE(groupsOf(left).empty());
    const auto stayed = elementsOf(sourceId);
    ASSERT_EQ(stayed.Size(), 1u) << "without its contents, the element stays in the source";
    EXPECT_EQ(stayed[0]["groups"].Size(), 0u);
    state = call("GET", "/libraries/" + targetId);
    EXPECT_EQ(groupsOf(state).count("D"), 1u);
    // Still just e1 and e2 from the first move; the bare group brought no element with it.
    EXPECT_EQ(elementsOf(targetId).Size(), 2u);
}

} // namespace
} // namespace librarytest
