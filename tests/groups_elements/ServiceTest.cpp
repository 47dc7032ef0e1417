// Groups and elements of a real library against the stand-in library process: their changes reach the
// service, whose state is read back over HTTP, and its answers come back into the tree; inside a batch a
// change the service refuses is undone while the others stay.

#include "../support/StandInServiceSession.h"
#include "Fixture.h"
#include "records/BackEndLibraryInfo.h"

#include <OrvexMox/HTTPSessionCommons.h>
#include <filesystem>
#include <orvexLumoLib/Library.h>

namespace getest {
namespace {

using lumo::test::HttpClient;
using lumo::test::LibraryProcess;
using lumo::test::TempFolder;

// A missing key, a value that is not a string and a value that is not an object all read as "", so
// an empty result cannot tell absent from empty. The text is copied out, so it may outlive the
// document it came from, as with the ids taken from temporary answers below.
std::string text(const rapidjson::Value& value, const char* key) {
    return value.IsObject() && value.HasMember(key) && value[key].IsString() ? value[key].GetString() : "";
}

// Gives a test its own service process, data folder and library. The tests work on two paths to
// the same process: the library goes through the session in sharedData, while http asks the
// service directly, so a change counts as arrived only when the second path shows it.
class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() {
        process = std::make_unique<LibraryProcess>(temp.path() / "data");
        // Requests follow a few lines below, so the process must be answering before the client
        // and the session are made from it.
        process->waitUntilReady();
        http = std::make_unique<HttpClient>(process->client());
        auto session = standInService::sessionTo(*process, "groups-tests");
        sharedData->setHttpSession(SharedData::ServiceSession(session));
        sharedData->apiMinVersion = 6;

        // The library is made over HTTP and its id kept; base can only be built after this, and
        // the helpers below depend on it.
        libraryId = text(call("POST", "/libraries", R"({"name":"Shelf"})"), "id");
        base = "/libraries/" + libraryId;
    }

    // Talks to the service without passing through the library. An unexpected status is recorded
    // as a failure but does not stop the test, and the body is parsed and returned in either case.
    // 200 is expected unless the caller says otherwise, for POST and DELETE as well.
    rapidjson::Document call(const std::string& method, const std::string& target,
                             const std::string& body = {}, int expected = 200) {
        auto answer = http->send(method, target, body);
        EXPECT_EQ(answer.status, expected) << method << " " << target << " -> " << answer.body;
        return standInService::parsedAnswer(answer.body);
    }
    // The arguments are pasted into the JSON unescaped, so they must hold no quotes or
    // backslashes. makeGroup("A", "m") sends {"name":"A","order":"m","classifier":"$default"};
    // parent_id appears only when a parent is given.
    std::string makeGroup(const std::string& name, const std::string& order, const std::string& parent = "",
                          const std::string& classifier = "$default") {
        return text(call("POST", base + "/groups",
                         R"({"name":")" + name + R"(","order":")" + order + R"(","classifier":")" +
                             classifier + "\"" + (parent.empty() ? "" : R"(,"parent_id":")" + parent + "\"") +
                             "}"),
                    "id");
    }
    // The element starts without representations, so a test that needs a file has to set one
    // itself. The name is pasted in unescaped here too.
    std::string makeElement(const std::string& name) {
        return text(call("POST", base + "/elements",
                         R"({"name":")" + name +
                             R"(","type":"application/vnd.orvex.element.image+mox",)"
                             R"("representations":[]})"),
                    "id");
    }
    // The service's record of an element, as it lists it.
    rapidjson::Document serviceElement(const std::string& id) {
        auto list = call("GET", base + "/elements");
        rapidjson::Document found;
        for (auto& element : list["elements"].GetArray()) {
            if (text(element, "id") == id) {
                // Copied with the allocator of the returned document, because the list and its
                // memory are gone when this method returns.
                found.CopyFrom(element, found.GetAllocator());
            }
        }
        // A fresh rapidjson document is null, so it is an object only if the loop found the id.
        EXPECT_TRUE(found.IsObject()) << "the service lists no element " << id;
        return found;
    }
    rapidjson::Document serviceGroup(const std::string& id) {
        // Groups are read out of the library's own record, whereas elements have a list of their
        // own.
        auto library = call("GET", base);
        rapidjson::Document found;
        for (auto& group : library["groups"].GetArray()) {
            if (text(group, "id") == id) {
                found.CopyFrom(group, found.GetAllocator());
            }
        }
        EXPECT_TRUE(found.IsObject()) << "the service has no group " << id;
        return found;
    }

    // The library as the manager makes it from the service's list, its elements loaded.
    std::shared_ptr<LibraryInternal> loadLibrary() {
        // Called after a test has made its groups and elements at the service, so that the loaded
        // tree contains them.
        auto list = BackEndLibraryInfo::createLibrariesFromJson(
            standInService::parsedAnswer(http->send("GET", "/libraries").body));
        EXPECT_TRUE(list.isValid());
        for (const auto& info : *list.value()) {
            if (info.id() == libraryId) {
                auto library = factoryCreateLibraryFromBackEndInfo(sharedData, info, true);
                orvexLumoLib::Library& lib = *library;
                // Awaited so that the children are there before elementOf looks them up.
                EXPECT_TRUE(await(lib.elements({})).isValid());
                return library;
            }
        }
        ADD_FAILURE() << "the list lacks " << libraryId;
        // ADD_FAILURE does not end the test, so callers assert on the pointer before using it.
        return nullptr;
    }
    std::shared_ptr<ElementInternal> elementOf(const std::shared_ptr<LibraryInternal>& library,
                                               const std::string& id) {
        // The tree is looked up on the main queue, where the service's answers are handled too, so
        // the lookup does not run in the middle of such a change. An unknown id gives null.
        return executeFunctionNoParams<std::shared_ptr<ElementInternal>>(sharedData->mainQueue, [&] {
            auto found = library->children.find(id);
            return found == library->children.end() ? nullptr : found->second;
        });
    }
    std::shared_ptr<orvexLumoLib::Group> groupOf(const std::shared_ptr<LibraryInternal>& library,
                                                 const std::string& id) {
        orvexLumoLib::Library& lib = *library;
        return lib.group(id.c_str());
    }

    // Declared before the process because members are destroyed in reverse order: the process
    // object goes first, the folder holding its data after it.
    TempFolder temp;
    std::unique_ptr<LibraryProcess> process;
    std::unique_ptr<HttpClient> http;
    std::shared_ptr<SharedData> sharedData = makeSharedData();
    std::string libraryId;
    std::string base;
};

TEST_F(ServiceTest, ChangesOfGroupsAndElementsReachTheServiceAndItsAnswersTheTree) {
    const std::string shelf = makeGroup("Shelf one", "m");
    const std::string e1 = makeElement("first");
    auto library = loadLibrary();
    ASSERT_TRUE(library);
    auto element = elementOf(library, e1);
    ASSERT_TRUE(element);

    // The blank in front and the line break behind are trimmed, while the inner quotes must
    // survive the way into JSON and back.
    ASSERT_TRUE(await(element->setName(" Tree \"x\"\n")).isValid());
    ASSERT_TRUE(await(element->tags({"b", " a "})).isValid());
    ASSERT_TRUE(await(element->setCustomData("ns", "k", OrvexMox::JSONValue("v\"1"))).isValid());
    auto stored = serviceElement(e1);
    EXPECT_EQ(text(stored, "name"), "Tree \"x\"");
    // " a " is trimmed to "a" and comes first in the stored list, although "b" was given first.
    ASSERT_EQ(stored["tags"].Size(), 2u);
    EXPECT_EQ(std::string(stored["tags"][0].GetString()), "a");
    // The service keeps custom data flat, with namespace and key joined by "#": "ns" and "k"
    // become "ns#k".
    EXPECT_EQ(text(stored["custom_data"], "ns#k"), "v\"1");
    // The same values are now read from the tree, which must hold the trimmed forms and not the
    // texts passed in.
    EXPECT_EQ(element->name(), "Tree \"x\"");
    EXPECT_EQ(element->tags(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(element->customData("ns", "k").value().stringValue(), "v\"1");

    auto group = groupOf(library, shelf);
    ASSERT_TRUE(group);
    ASSERT_TRUE(await(group->setName("Renamed \"shelf\"")).isValid());
    ASSERT_TRUE(await(group->sharedSelf()->setOrder("q", {})).isValid());
    auto storedGroup = serviceGroup(shelf);
    EXPECT_EQ(text(storedGroup, "name"), "Renamed \"shelf\"");
    EXPECT_EQ(text(storedGroup, "order"), "q");
    EXPECT_EQ(group->name(), "Renamed \"shelf\"");
    EXPECT_EQ(group->order(), "q");

    // A new representation set with a file: the service takes the file, gives the representation its
    // id, and serves it as the element's rendition.
    const auto source = temp.path() / "picture.png";
    // The content is no real image; the test only follows these bytes to the service and back.
    lumo::test::writeFile(source, "png bytes");
    std::shared_ptr<OrvexMox::Error> error;
    auto primary = RepresentationImpl::createFromFilePath("image/png", source.string().c_str(), false, false,
                                                          8, 8, &error);
    // The message is evaluated only when the assertion fails, so error is not touched after a
    // success.
    ASSERT_TRUE(primary) << error->description();
    ASSERT_TRUE(await(element->representations(primary, {}, {})).isValid());
    stored = serviceElement(e1);
    ASSERT_EQ(stored["representations"].Size(), 1u);
    // The id from the service is written into the very object passed in, and the element keeps
    // that object as its primary, as the pointer comparison below shows.
    EXPECT_EQ(primary->id(), text(stored["representations"][0], "id"));
    EXPECT_EQ(element->primaryRepresentation(), primary);
    auto rendition = await(element->renditionPath(256, false));
    ASSERT_TRUE(rendition.isValid()) << messageOf(rendition);
    // The path comes back as UTF-8 text, so it is converted with u8path and not with the
    // platform's narrow encoding.
    EXPECT_EQ(lumo::test::readFile(std::filesystem::u8path(rendition.value())), "png bytes");
}

TEST_F(ServiceTest, InsideABatchARefusedChangeIsUndoneAndTheOthersStay) {
    const std::string shelf = makeGroup("Shelf", "m");
    const std::string kept = makeElement("kept");
    const std::string gone = makeElement("gone");
    auto library = loadLibrary();
    ASSERT_TRUE(library);
    // The objects are fetched before the deletion below, so the tree still knows the element that
    // the service is about to lose.
    auto keptElement = elementOf(library, kept);
    auto goneElement = elementOf(library, gone);
    auto group = groupOf(library, shelf);
    ASSERT_TRUE(keptElement && goneElement && group);
    // The service loses one element behind the library's back.
    call("DELETE", base + "/elements/" + gone);

    orvexLumoLib::Library& lib = *library;
    // beginChanges answers with an error pointer, so null means that the batch is open.
    ASSERT_EQ(lib.beginChanges(), nullptr);
    ASSERT_TRUE(await(keptElement->setName("Kept renamed")).isValid());
    // Inside the batch this succeeds although the service no longer has the element; the refusal
    // only shows when the batch ends. The entry stands between two good ones, so the group's
    // change must get through after a refused one.
    ASSERT_TRUE(await(goneElement->setName("Gone renamed")).isValid());
    ASSERT_TRUE(await(group->setName("Shelf renamed")).isValid());
    // A second change to the lost element, so that both its name and its custom data have to be
    // undone.
    ASSERT_TRUE(await(goneElement->setCustomData("ns", "k", 1)).isValid());
    EXPECT_EQ(goneElement->name(), "Gone renamed") << "taken at once inside the batch";
    // A set without a primary is refused at once with its own code, without waiting for the end of
    // the batch.
    EXPECT_EQ(codeOf(await(keptElement->representations(nullptr, {}, {}))), kErrorInvalidArgument);
    auto ended = await(lib.endChanges());
    EXPECT_EQ(codeOf(ended), kErrorUnexpectedHTTPResponse) << "the end tells of the refused entries";

    EXPECT_EQ(text(serviceElement(kept), "name"), "Kept renamed");
    EXPECT_EQ(text(serviceGroup(shelf), "name"), "Shelf renamed");
    EXPECT_EQ(keptElement->name(), "Kept renamed");
    EXPECT_EQ(group->name(), "Shelf renamed");
    // The refused entries come back once their answers are handled on the main queue.
    for (int round = 0; round < 100 && goneElement->name() != "gone"; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(goneElement->name(), "gone");
    EXPECT_FALSE(goneElement->customData("ns", "k").isValid());
}

// The element's groups at the service as "<classifier>:<id>", and each group's parent.
std::set<std::string> groupsAtService(const rapidjson::Value& element) {
    // A set makes the comparison independent of the order in which the service lists the groups.
    std::set<std::string> groups;
    for (const auto& entry : element["groups"].GetArray()) {
        groups.insert(text(entry, "classifier") + ":" + text(entry, "id"));
    }
    return groups;
}

TEST_F(ServiceTest, MovesAndRemovalsChangeOnlyTheGroupsTheyName) {
    const std::string a = makeGroup("A", "m");
    const std::string b = makeGroup("B", "n");
    const std::string c = makeGroup("C", "p");
    const std::string kind = makeGroup("K", "m", "", "kind");
    const std::string e1 = makeElement("first");
    // Puts the element into A and B of one classifier and K of another. The orders here are the
    // element's places inside the groups ("n", "p", "q"), not the groups' own orders. It must
    // happen before the library is loaded, so that the tree starts with them.
    call("PUT", base + "/elements/" + e1,
         R"({"groups":{"$default":[{"id":")" + a + R"(","order":"n"},{"id":")" + b +
             R"(","order":"p"}],)"
             R"("kind":[{"id":")" +
             kind + R"(","order":"q"}]}})");
    auto library = loadLibrary();
    ASSERT_TRUE(library);
    auto element = elementOf(library, e1);
    auto groupA = groupOf(library, a);
    auto groupB = groupOf(library, b);
    auto groupC = groupOf(library, c);
    auto groupK = groupOf(library, kind);
    ASSERT_TRUE(element && groupA && groupB && groupC && groupK);

    // Leaving A keeps B and K, at the service as here.
    auto removed = await(orvexLumoLib::Group::removeElementsFromGroup(groupA, {element}));
    ASSERT_TRUE(removed.isValid()) << messageOf(removed);
    EXPECT_EQ(groupsAtService(serviceElement(e1)), (std::set<std::string>{"$default:" + b, "kind:" + kind}));
    // An empty order means that the element is not in the group; its place in B is still the "p"
    // set above.
    EXPECT_EQ(element->order(groupA), "");
    EXPECT_EQ(element->order(groupB), "p");

    // Moving into C leaves the other "$default" groups; K stays.
    auto moved = await(orvexLumoLib::Group::moveElementsToGroup(groupC, {element}, nullptr));
    ASSERT_TRUE(moved.isValid()) << messageOf(moved);
    EXPECT_EQ(groupsAtService(serviceElement(e1)), (std::set<std::string>{"$default:" + c, "kind:" + kind}));
    EXPECT_EQ(element->order(groupB), "");
    // The library picks the new place itself, so the test only asks that there is one.
    EXPECT_NE(element->order(groupC), "");
    EXPECT_EQ(element->order(groupK), "q");

    // B goes under A; A may not go under B then; B comes back to the top level.
    ASSERT_TRUE(await(orvexLumoLib::Group::moveOrderedNodesToGroup(groupA, {groupB}, nullptr)).isValid());
    EXPECT_EQ(text(serviceGroup(b), "parent_id"), a);
    EXPECT_EQ(groupB->parent(), groupA);
    // A is B's parent at this point, so the move would close a circle.
    EXPECT_EQ(codeOf(await(orvexLumoLib::Group::moveOrderedNodesToGroup(groupB, {groupA}, nullptr))),
              kErrorInvalidArgument);
    ASSERT_TRUE(await(orvexLumoLib::Group::removeOrderedNodesFromGroup(groupA, {groupB})).isValid());
    EXPECT_EQ(text(serviceGroup(b), "parent_id"), "");
    EXPECT_EQ(groupB->parent(), nullptr);
    // B had "n", between A's "m" and C's "p". Coming back, it does not get its old place but an
    // order greater than "p".
    EXPECT_GT(groupB->order(), groupC->order()) << "after the last group of its classifier";
}

} // namespace
} // namespace getest
