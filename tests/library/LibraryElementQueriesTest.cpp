// Element lookups: when the list is loaded from the service, what a failed load reports, how ids are
// taken, and which elements listings show.

#include "LibraryFixture.h"

namespace librarytest {
namespace {

// The base is given kGraphic as its one type, which is why an element of type kAudio stays out of
// listings here. The library starts without its element list, so the first lookup of a test has to
// fetch it.
class LibraryElementQueriesTest : public LibraryFixture {
protected:
    LibraryElementQueriesTest()
        : LibraryFixture({kGraphic}) {}

    // The list is turned into text once, here, and every later request gets that same 200 answer
    // whatever its path. Call it before the lookup that should see it; a second call replaces what
    // the next load receives.
    void answerElements(std::vector<ElementJson> elements) {
        session->setResponder(
            [list = elementList(elements)](const FakeSent&) { return FakeAnswer::reply(200, list); });
    }
    // Keeps the order of the listing, so comparing with a vector checks the order as well as the
    // members.
    std::vector<std::string> ids(const LibraryInternal::Elements& elements) {
        std::vector<std::string> found;
        for (const auto& element : elements) {
            // Read on the main queue, where a later answer may still change the id.
            found.push_back(
                TReturnOnMainTQ(&static_cast<const ElementInternal&>(*element), &ElementInternal::_storedId));
        }
        return found;
    }
    orvexLumoLib::Library& lib() { return *library; }

    // Initialised after the base class, so makeLibrary can use what the base has set up.
    std::shared_ptr<LibraryImpl> library = makeLibrary();
};

TEST_F(LibraryElementQueriesTest, TheFirstLookupLoadsTheListAndLaterOnesAnswerFromTheTree) {
    // e2 comes first in the answer but e1 first in the listing, so the order cannot have been
    // copied from the answer.
    answerElements({{.id = "e2"}, {.id = "e1"}});
    auto listed = await(lib().elements({}));
    ASSERT_TRUE(listed.isValid());
    EXPECT_EQ(ids(listed.value()), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /libraries/L1/elements"});
    EXPECT_TRUE(library->childrenLoaded);

    auto counted = await(lib().count(
        [](const std::shared_ptr<const orvexLumoLib::Element>& element) { return element->id() == "e2"; }));
    EXPECT_EQ(counted.value(), 1u);
    // White space around an id is cut off before the search, so this finds e1.
    auto found = await(lib().element(" \te1\n"));
    ASSERT_TRUE(found.isValid());
    ASSERT_NE(found.value(), nullptr);
    EXPECT_EQ(found.value()->id(), "e1");
    // An id that no element has is a valid result holding null, not an error, and it does not
    // trigger another load.
    auto missing = await(lib().element("e9"));
    EXPECT_TRUE(missing.isValid());
    EXPECT_EQ(missing.value(), nullptr);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(LibraryElementQueriesTest, LookupsMadeBeforeTheListArrivesEachLoadIt) {
    // The scripted answer serves one request and is held back; the other request falls to the
    // responder.
    session->script({FakeAnswer::reply(200, elementList({{.id = "e1"}})).held()});
    answerElements({{.id = "e1"}});
    auto first = lib().elements({});
    auto second = lib().elements({});
    // Waits for an empty task on the main queue, so that what the two lookups queued there earlier
    // has run before the held answer is let go.
    onMain([] {});
    ASSERT_TRUE(releaseHeld());
    EXPECT_EQ(ids(await(first).value()), std::vector<std::string>{"e1"});
    EXPECT_EQ(ids(await(second).value()), std::vector<std::string>{"e1"});
    // A load under way is not shared: each lookup sends its own GET. Merging the same list twice
    // still leaves e1 in it once.
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(LibraryElementQueriesTest, AFailedLoadReportsWhatWentWrongAndChangesNothing) {
    struct Case {
        const char* what;
        FakeAnswer answer;
        int32_t code;
        std::string message;
    };
    const std::string expectedArray = "expected json field: elements as an array with name";
    // An empty message means that only the code is compared. In the last case a good element
    // stands next to one without an id, and the good one must not be kept either: a list is taken
    // whole or not at all.
    Case cases[] = {
        {"service down", FakeAnswer::reply(503, "{}"), kErrorBackEndUnreachable, ""},
        {"connection lost", FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost), kErrorHTTPConnectionError,
         ""},
        {"no user", FakeAnswer::reply(403, R"({"userId":"u1"})"), kErrorNoLibraryAccess, ""},
        {"members is an object", FakeAnswer::reply(200, R"({"elements":{}})"), kErrorJsonParseFailed,
         expectedArray},
        {"no members", FakeAnswer::reply(200, R"({"other":[]})"), kErrorJsonParseFailed, expectedArray},
        {"root is an array", FakeAnswer::reply(200, "[]"), kErrorJsonParseFailed, expectedArray},
        {"one item without id",
         FakeAnswer::reply(200, R"({"elements":[)" + ElementJson{.id = "e1"}.text() +
                                    R"(,{"name":"x","type":"t"}]})"),
         kErrorJsonParseFailed, ""},
    };
    // All cases run on one library. Because a failure leaves childrenLoaded false, each round
    // sends a new request and meets its own scripted answer.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        session->script({c.answer});
        auto result = await(lib().elements({}));
        ASSERT_EQ(codeOf(result), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(result.error()->description(), c.message);
        }
        EXPECT_FALSE(library->childrenLoaded);
        onMain([&] { EXPECT_TRUE(library->children.empty()); });
    }
    // Lookup by id and ordered listing load the same list first and pass its error on. The order
    // cache must stay empty, or a later call could take the failure for a library without nodes.
    session->script({FakeAnswer::reply(503, "{}")});
    EXPECT_EQ(codeOf(await(lib().element("e1"))), kErrorBackEndUnreachable);
    session->script({FakeAnswer::reply(503, "{}")});
    EXPECT_EQ(codeOf(await(lib().orderedNodes(std::string()))), kErrorBackEndUnreachable);
    onMain([&] { EXPECT_TRUE(library->orderedNodesCache.empty()); });
}

TEST_F(LibraryElementQueriesTest, AnIdIsCheckedOnTheCallersThread) {
    auto nullId = lib().element(nullptr);
    // A wait of zero seconds succeeds only if the future was complete when the call returned,
    // which shows that the check did not go through a queue.
    ASSERT_EQ(nullId.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto result = nullId.get();
    EXPECT_EQ(codeOf(result), kErrorInvalidArgument);
    EXPECT_EQ(result.error()->description(), "id can't be null");
    // The id is trimmed before it is tested for being empty, so white space alone counts as empty.
    EXPECT_EQ(await(lib().element(" \n")).error()->description(), "id can't be empty");
    // Gives a request still on its way the time to show up before the list of requests is found
    // empty.
    settle();
    EXPECT_TRUE(requests().empty());
}

TEST_F(LibraryElementQueriesTest, ListingsShowTheHostsTypesAndLookupsByIdAnyType) {
    answerElements({{.id = "e1"}, {.id = "e2", .type = kAudio}});
    EXPECT_EQ(ids(await(lib().elements({})).value()), std::vector<std::string>{"e1"});
    // An empty filter counts what a listing would show: one of the two elements, since e2 is
    // audio.
    EXPECT_EQ(await(lib().count({})).value(), 1u);
    auto audio = await(lib().element("e2"));
    ASSERT_NE(audio.value(), nullptr);
    EXPECT_EQ(audio.value()->type(), kAudio);
}

TEST_F(LibraryElementQueriesTest, AnElementBeingRemovedIsNoLongerListed) {
    answerElements({{.id = "e1"}, {.id = "e2"}});
    ASSERT_TRUE(await(lib().elements({})).isValid());
    // Sets the mark by hand without sending a DELETE. The element stays in children, so it is the
    // listing that has to leave it out.
    onMain([&] { library->children.at("e1")->deletedAtBackEnd = true; });
    EXPECT_EQ(ids(await(lib().elements({})).value()), std::vector<std::string>{"e2"});
    // Once the whole library is marked, the marks of single elements no longer filter: e1, hidden
    // a moment ago, is counted again, which gives 2.
    onMain([&] { library->_markTreeDeleted(true); });
    EXPECT_EQ(await(lib().count({})).value(), 2u) << "a library the service removed can still be read, whole";
}

TEST_F(LibraryElementQueriesTest, AListThatWasNeverLoadedIsLoadedInsideABatchToo) {
    answerElements({{.id = "e1"}});
    EXPECT_EQ(library->beginChanges(), nullptr);
    onMain([&] {
        // Adding a child does not mark the list as loaded. The lookup below must therefore still
        // send its GET, although children is not empty, and the merge must keep this element
        // although the answer does not name it.
        library->_addOrUpdateChild(
            factoryCreateElement(sharedData, "$0.id", "New", kGraphic, 1, 1, false, true), false);
    });
    auto listed = await(lib().elements({}));
    ASSERT_TRUE(listed.isValid());
    EXPECT_EQ(ids(listed.value()), (std::vector<std::string>{"$0.id", "e1"}))
        << "the element made in the batch stays beside the loaded ones";
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /libraries/L1/elements"});
}

TEST_F(LibraryElementQueriesTest, AfterShutDownLookupsFailWithSixteen) {
    // Only the flag is set and the library object lives on, so each call has to complete its
    // future with the error rather than leave the caller waiting.
    library->managerShut = true;
    EXPECT_EQ(codeOf(await(lib().elements({}))), kErrorManagerShut);
    EXPECT_EQ(codeOf(await(lib().count({}))), kErrorManagerShut);
    EXPECT_EQ(codeOf(await(lib().element("e1"))), kErrorManagerShut);
    EXPECT_EQ(codeOf(await(lib().orderedNodes(std::string()))), kErrorManagerShut);
}

TEST_F(LibraryElementQueriesTest, AMergedListKeepsHeldElementsAndDropsTheOnesTheServiceLost) {
    answerElements({{.id = "e1"}, {.id = "e2"}});
    auto listed = await(lib().elements({}));
    auto held = onMain([&] { return library->children.at("e1"); });
    session->setResponder(
        [](const FakeSent&) { return FakeAnswer::reply(200, elementList({{.id = "e1"}})); });
    // Makes the next lookup load again and merge the answer into elements that already exist.
    library->childrenLoaded = false;
    EXPECT_EQ(ids(await(lib().elements({})).value()), std::vector<std::string>{"e1"});
    // The same object must survive the merge, since a host may still hold a pointer to it.
    EXPECT_EQ(onMain([&] { return library->children.at("e1"); }), held);
    // Index 1 of the first listing is e2. The new answer lacks it, so the object the host still
    // holds reports itself deleted.
    EXPECT_TRUE(listed.value()[1]->isDeleted());
    settle();
    EXPECT_TRUE(listener->events().empty()) << "a loaded list is merged without telling anyone";
}

} // namespace
} // namespace librarytest
