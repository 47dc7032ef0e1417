// The order hooks the groups call, the library's name and custom data at the service, and its
// temporary folder.

#include "LibraryFixture.h"

#include <orvexLumoLib/OrderedNode.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace librarytest {
namespace {

class LibraryAttributesTest : public LibraryFixture {
protected:
    orvexLumoLib::Library& lib() { return *library; }
    // This record lists none of the nodes in the state below. Tests that answer with it go on
    // using e1 and g2 afterwards, so they rely on the library not replacing its tree with it.
    static std::string unapplied() { return LibraryJson{.created = 0}.text(); }
    std::shared_ptr<GroupInternal> groupAt(const std::string& id) {
        return onMain([&] { return library->_group(id); });
    }
    std::shared_ptr<ElementInternal> elementAt(const std::string& id) {
        return onMain([&] { return library->children.at(id); });
    }
    // Runs an order hook on the main queue and waits for its completion.
    ValueOrError<bool> hook(const std::function<void(Completion<bool>)>& call) {
        // The promise is shared because the completion is a copyable function that may still be
        // held after onMain has returned.
        auto promise = std::make_shared<ResultPromise<bool>>();
        auto future = promise->get_future();
        onMain([&] { call([promise](const ValueOrError<bool>& result) { promise->set_value(result); }); });
        // The wait is on the test's own thread, which leaves the main queue free to run the
        // completion.
        return await(future);
    }
    // Flattens the entries of all requests sent so far into lines of method, path and compact JSON
    // body, such as PUT groups/g2 {"order":"k","parent_id":null}. The list starts from the first
    // request each time, so a test with several batches has to skip the earlier lines.
    std::vector<std::string> bodies() {
        std::vector<std::string> sent;
        for (const auto& request : session->sent()) {
            const auto entries = parsedBody(request.data);
            // A request whose body is not an array adds no lines. The type is tested before
            // Size(), which rapidjson permits on arrays alone.
            for (rapidjson::SizeType i = 0; entries.IsArray() && i < entries.Size(); ++i) {
                const auto& entry = entries[i];
                std::string line = std::string(entry["method"].GetString()) + " " + entry["path"].GetString();
                if (entry.HasMember("body")) {
                    rapidjson::StringBuffer buffer;
                    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                    entry["body"].Accept(writer);
                    line += std::string(" ") + buffer.GetString();
                }
                sent.push_back(line);
            }
        }
        return sent;
    }

    // The classifier is written already escaped for JSON, so its real value holds a plain quote,
    // which has to be escaped again on the way out. One custom data key has no '#' and one has
    // two, for the listing test.
    LibraryJson state{.customData = R"({"app#one":1,"noseparator":2,"app#two#parts":3})",
                      .groups = {{.id = "g1", .classifier = R"(we\"ird)"}, {.id = "g2", .parent = "g1"}},
                      .elements = {{.id = "e1"}, {.id = "e2"}}};
    // Declared after state because members are initialised in order of declaration and the library
    // is built from it.
    std::shared_ptr<LibraryImpl> library = makeLibrary(state);
};

TEST_F(LibraryAttributesTest, OrderRequestsOfOneCallTravelTogetherWithEscapedBodies) {
    session->setResponder([](const FakeSent& sent) { return acceptedBatch(sent, unapplied()); });
    auto g1 = groupAt("g1");
    auto result = hook([&](Completion<bool> done) {
        // Keys belong to the elements by position, so e1 gets b.
        library->updateElementsOrderWithinGroupAtBackEnd({elementAt("e1"), elementAt("e2")}, {"b", ""}, g1,
                                                         done);
    });
    ASSERT_TRUE(result.isValid());
    // Two elements are changed, yet a single PATCH leaves. Its last entry reads the library back.
    EXPECT_EQ(requests(), std::vector<std::string>{"PATCH /libraries/L1"});
    EXPECT_EQ(bodies(),
              (std::vector<std::string>{R"(PUT elements/e1 {"groups":{"we\"ird":[{"id":"g1","order":"b"}]}})",
                                        R"(PUT elements/e2 {"groups":{"we\"ird":[]}})", "GET "}));
    EXPECT_TRUE(onMain([&] { return elementAt("e1")->groupOrders.empty(); }))
        << "outside a batch the caller stores the keys";

    session->setResponder([](const FakeSent& sent) { return acceptedBatch(sent, unapplied()); });
    const auto before = session->sentCount();
    // This hook takes groups and elements mixed in one list, again matched to the keys by
    // position: k for g2 and m for e1.
    LibraryInternal::OrderedNodes nodes{groupAt("g2"), elementAt("e1")};
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    onMain([&] {
        // The completion gets the nodes, keys and flag handed back, so it needs no copy of its
        // own. With the flag true, the entry for the group g2 also sets parent_id to null.
        library->updateOrderedNodesOrderWithinGroupAtBackEnd(
            nodes, {"k", "m"}, g1, true,
            [promise](const LibraryInternal::OrderedNodes& handed, const std::vector<std::string>& keys,
                      const std::shared_ptr<const GroupInternal>&, bool leaving,
                      const ValueOrError<bool>& outcome) {
                EXPECT_EQ(handed.size(), 2u);
                EXPECT_EQ(keys[0], "k");
                EXPECT_TRUE(leaving);
                promise->set_value(outcome);
            });
    });
    ASSERT_TRUE(await(future).isValid());
    auto later = bodies();
    // The first three lines belong to the earlier batch: two changes and the closing read.
    EXPECT_EQ(std::vector<std::string>(later.begin() + 3, later.end()),
              (std::vector<std::string>{R"(PUT groups/g2 {"order":"k","parent_id":null})",
                                        R"(PUT elements/e1 {"groups":{"we\"ird":[{"id":"g1","order":"m"}]}})",
                                        "GET "}));
    EXPECT_EQ(session->sentCount(), before + 1);
}

TEST_F(LibraryAttributesTest, InsideABatchTheTreeTakesTheKeysAndARefusalPutsOnlyThatNodeBack) {
    // The batch answer has one part per change and then the library record: the empty object
    // accepts e1 and the 409 refuses g2. It is held back until releaseHeld, and the second answer
    // is there for the second batch.
    session->script(
        {FakeAnswer::reply(200, R"([{},{"error":"no","status":409},)" + state.text() + "]").held(),
         FakeAnswer::reply(200, state.text())});
    auto g1 = groupAt("g1");
    ASSERT_EQ(lib().beginChanges(), nullptr);
    auto result = hook([&](Completion<bool> done) {
        library->updateOrderedNodesOrderWithinGroupAtBackEnd(
            {elementAt("e1"), groupAt("g2")}, {"c", "d"}, g1, false,
            [done](const LibraryInternal::OrderedNodes&, const std::vector<std::string>&,
                   const std::shared_ptr<const GroupInternal>&, bool,
                   const ValueOrError<bool>& outcome) { done(outcome); });
    });
    ASSERT_TRUE(result.isValid()) << "answered at once";
    settle();
    EXPECT_TRUE(requests().empty());
    // The tree already shows both new keys although nothing has been sent.
    EXPECT_EQ(onMain([&] { return elementAt("e1")->groupOrders.order(g1); }), "c");
    EXPECT_EQ(onMain([&] { return groupAt("g2")->_order(); }), "d");
    // The future can't be awaited yet, because the answer stays held until the second batch is
    // open.
    auto ended = lib().endChanges();
    // A second batch keeps the first one's record from being applied, so that only the refusal acts.
    ASSERT_EQ(lib().beginChanges(), nullptr);
    ASSERT_TRUE(releaseHeld());
    // One refused entry is enough to make the whole endChanges report an error, even though the
    // accepted change to e1 stays.
    EXPECT_EQ(codeOf(await(ended)), kErrorUnexpectedHTTPResponse);
    settle();
    // The rollback is per node: g2 goes from d back to m, while e1 keeps c.
    EXPECT_EQ(onMain([&] { return groupAt("g2")->_order(); }), "m") << "the refused node gets its key back";
    EXPECT_EQ(onMain([&] { return elementAt("e1")->groupOrders.order(g1); }), "c");
    await(lib().endChanges());
}

TEST_F(LibraryAttributesTest, AnOrderCallWithoutNodesStillReadsTheLibrary) {
    session->setResponder(
        [](const FakeSent&) { return FakeAnswer::reply(200, LibraryJson{.created = 0}.text()); });
    // Without nodes there is no change to carry, so a plain GET goes out in place of a PATCH
    // batch.
    EXPECT_TRUE(
        hook([&](Completion<bool> done) { library->updateGroupsOrderAtBackEnd({}, {}, done); }).isValid());
    EXPECT_EQ(requests(), std::vector<std::string>{"GET /libraries/L1"});
}

// --- Name -------------------------------------------------------------------------------------------------

TEST_F(LibraryAttributesTest, ARenameSendsTheTrimmedEscapedNameAndTakesTheAnswer) {
    // The answers are used in order, one per rename that reaches the service: name and date, date
    // alone, name alone.
    session->script({FakeAnswer::reply(200, R"({"modified_date":1800000000,"name":"Served"})"),
                     FakeAnswer::reply(200, R"({"modified_date":1800000001})"),
                     FakeAnswer::reply(200, R"({"name":"No date"})")});
    // The leading space and the trailing tab go, the inner spaces stay, and the quotes and the
    // backslash are escaped in the body.
    auto renamed = await(lib().setName(" A \"q\" \\ b\t"));
    ASSERT_TRUE(renamed.isValid() && renamed.value());
    EXPECT_EQ(session->sent()[0].method, "PUT");
    EXPECT_EQ(session->sent()[0].url, "/libraries/L1");
    EXPECT_EQ(session->sent()[0].data, R"({"name":"A \"q\" \\ b"})");
    // The name in the answer wins over the one sent.
    EXPECT_EQ(lib().name(), "Served");
    EXPECT_EQ(lib().modifiedDate(), 1800000000);
    ASSERT_TRUE(await(lib().setName("Kept")).isValid());
    EXPECT_EQ(lib().name(), "Kept") << "an answer without a name keeps the one sent";
    // The date is required even with status 200. Without it the rename fails as a whole, and
    // neither the name sent nor the one answered is taken.
    auto undated = await(lib().setName("Other"));
    ASSERT_EQ(codeOf(undated), kErrorLogicalError);
    EXPECT_EQ(undated.error()->description(), "could not find the required key'modified_date'");
    EXPECT_EQ(lib().name(), "Kept");
    EXPECT_EQ(await(lib().setName("  ")).error()->description(), "name can't be empty");
    library->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().setName("X"))), kErrorReadOnly);
    settle();
    // Three requests for five calls: the blank name and the read-only library were refused before
    // anything was sent.
    EXPECT_EQ(session->sentCount(), 3u);
    // None of these renames, successful or failed, is reported to the listener.
    EXPECT_TRUE(listener->events().empty());
}

TEST_F(LibraryAttributesTest, InsideABatchARenameIsTakenAtOnceAndADiscardPutsTheNameBack) {
    session->setResponder([&](const FakeSent&) { return FakeAnswer::reply(200, state.text()); });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    // This completes while the batch is open, so a caller can read the new name without waiting
    // for the service.
    ASSERT_TRUE(await(lib().setName("Batched")).isValid());
    EXPECT_EQ(lib().name(), "Batched");
    ASSERT_TRUE(await(lib().discardChanges()).isValid());
    // The check polls, so it doesn't depend on the old name being back at the moment the discard
    // completes.
    EXPECT_TRUE(eventually([&] { return lib().name() == "Library"; }));
}

// --- Custom data ----------------------------------------------------------------------------------------

TEST_F(LibraryAttributesTest, CustomDataIsReadByNamespaceAndNameAndListedSplitAtTheFirstMark) {
    EXPECT_EQ(lib().customData("app", "one").value(), OrvexMox::JSONValue(1));
    EXPECT_FALSE(lib().customData("app", "none").isValid());
    // A null namespace gives an invalid result, just as an unknown name does.
    EXPECT_FALSE(lib().customData(nullptr, "one").isValid());
    auto entries = lib().allCustomData();
    // Three keys are stored but two are listed: noseparator can't be split into a namespace and a
    // name. The key app#two#parts splits into app and two#parts.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].keyNamespace, "app");
    EXPECT_EQ(entries[0].keyName, "one");
    EXPECT_EQ(entries[1].keyName, "two#parts");
}

TEST_F(LibraryAttributesTest, AWriteGoesToTheServiceAndIsTakenWithItsDate) {
    session->script({FakeAnswer::reply(200, R"({"modified_date":1800000000})"),
                     FakeAnswer::reply(200, R"({"modified_date":1800000001})"), FakeAnswer::reply(503, "{}"),
                     FakeAnswer::reply(200, R"({"modified_date":"soon"})")});
    // The last argument decides the query: true adds preserve_modified=true and false leaves the
    // address bare. The default JSONValue is sent as null.
    ASSERT_TRUE(await(lib().setCustomData("app", "k\"ey", OrvexMox::JSONValue(), true)).isValid());
    EXPECT_EQ(session->sent()[0].url, "/libraries/L1?preserve_modified=true");
    EXPECT_EQ(session->sent()[0].data, R"({"custom_data":{"app#k\"ey":null}})");
    auto stored = lib().customData("app", "k\"ey");
    // A stored null must stay distinguishable from an absent key, which gives an invalid result.
    ASSERT_TRUE(stored.isValid()) << "a null is a value";
    EXPECT_EQ(stored.value().valueType(), OrvexMox::JSONValue::ValueType::Null);
    EXPECT_EQ(lib().modifiedDate(), 1800000000);
    ASSERT_TRUE(await(lib().setCustomData("app", "n", OrvexMox::JSONValue(5), false)).isValid());
    EXPECT_EQ(session->sent()[1].url, "/libraries/L1");
    EXPECT_EQ(codeOf(await(lib().setCustomData("app", "n", OrvexMox::JSONValue(6), false))),
              kErrorBackEndUnreachable)
        << "the service's own reason";
    // The service accepted this write, but a date that is text fails it on the client. The value
    // must then stay at 5, as it did after the 503.
    auto badDate = await(lib().setCustomData("app", "n", OrvexMox::JSONValue(7), false));
    EXPECT_EQ(badDate.error()->description(), "expected Uint64 value for key 'modified_date'");
    EXPECT_EQ(lib().customData("app", "n").value(), OrvexMox::JSONValue(5));
}

TEST_F(LibraryAttributesTest, WritesThatCouldNotBeKeptAreRefused) {
    // Joined, this would be a#b#c, which splits at the first '#' into namespace a and name b#c, so
    // the entry would come back under another name.
    EXPECT_EQ(await(lib().setCustomData("a#b", "c", OrvexMox::JSONValue(1), false)).error()->description(),
              "keyNamespace can't hold '#'");
    EXPECT_EQ(await(lib().setCustomData("a", nullptr, OrvexMox::JSONValue(1), false)).error()->description(),
              "keyName can't be null");
    auto unknown = factoryCreateLibrary(sharedData, "local-1", "New", 1, 1, orvexLumoLib::Library::kNotShared,
                                        false, true, false);
    EXPECT_EQ(codeOf(await(static_cast<orvexLumoLib::Library&>(*unknown).setCustomData(
                  "a", "b", OrvexMox::JSONValue(1), false))),
              kErrorNotOnCloud)
        << "nowhere to keep it";
    library->readOnly = true;
    EXPECT_EQ(codeOf(await(lib().setCustomData("a", "b", OrvexMox::JSONValue(1), false))), kErrorReadOnly);
    settle();
    // All four writes were refused on the client.
    EXPECT_TRUE(requests().empty());
}

TEST_F(LibraryAttributesTest, InsideABatchAWriteIsTakenAtOnceAndADiscardUndoesIt) {
    session->setResponder(
        [&](const FakeSent&) { return FakeAnswer::reply(200, LibraryJson{.created = 0}.text()); });
    ASSERT_EQ(lib().beginChanges(), nullptr);
    // The two writes cover both kinds of undo: one replaces an existing value, 1 by 10, and new
    // adds a key that wasn't there.
    ASSERT_TRUE(await(lib().setCustomData("app", "one", OrvexMox::JSONValue(10), false)).isValid());
    ASSERT_TRUE(await(lib().setCustomData("app", "new", OrvexMox::JSONValue(11), false)).isValid());
    EXPECT_EQ(lib().customData("app", "one").value(), OrvexMox::JSONValue(10));
    await(lib().discardChanges());
    // Undoing the addition removes the key again. The test waits for that before it checks that
    // the replaced value is back at 1.
    EXPECT_TRUE(eventually([&] { return !lib().customData("app", "new").isValid(); }));
    EXPECT_EQ(lib().customData("app", "one").value(), OrvexMox::JSONValue(1));
}

// --- Temporary folder --------------------------------------------------------------------------------------

TEST_F(LibraryAttributesTest, TheTemporaryFolderIsAskedForAtOnceEvenInsideABatch) {
    // Code 0 stands for success, and the path is compared just in that case.
    struct Case {
        FakeAnswer answer;
        int32_t code;
        const char* path;
    };
    // A path that is a number is handed on as its text, 12 in the second case. A null or missing
    // path still counts as success, so the caller can't take a valid result as proof that the
    // service named a folder.
    Case cases[] = {
        {FakeAnswer::reply(200, R"({"path":"/tmp/L1"})"), 0, "/tmp/L1"},
        {FakeAnswer::reply(200, R"({"path":12})"), 0, "12"},
        {FakeAnswer::reply(200, R"({"path":null})"), 0, ""},
        {FakeAnswer::reply(200, "{}"), 0, ""},
        {FakeAnswer::reply(503, "{}"), kErrorBackEndUnreachable, ""},
        {FakeAnswer::reply(404, "{}"), kErrorUnexpectedHTTPResponse, ""},
    };
    // The batch is open and the library read-only for all six calls. The folder request changes
    // nothing in the library, and neither condition may hold it back.
    ASSERT_EQ(lib().beginChanges(), nullptr);
    library->readOnly = true;
    for (auto& c : cases) {
        // One answer is scripted per pass, so each result belongs to its own case.
        session->script({c.answer});
        auto result = await(lib().tempLocation());
        EXPECT_EQ(codeOf(result), c.code);
        if (result.isValid()) {
            EXPECT_EQ(result.value(), c.path);
        }
    }
    EXPECT_EQ(requests().front(), "GET /libraries/L1/temp_dir");
    EXPECT_EQ(requests().size(), 6u) << "none of them waits for the batch";
    library->readOnly = false;
    // The six scripted answers are used up by now, so this responder serves whatever the discard
    // asks for.
    session->setResponder(
        [&](const FakeSent&) { return FakeAnswer::reply(200, LibraryJson{.created = 0}.text()); });
    await(lib().discardChanges());

    // This library gets shared data of its own, without the fixture's session. The call has to end
    // with an error result, as a future left unfulfilled would keep the caller waiting.
    auto unconnected = std::make_shared<SharedData>();
    auto lonely = factoryCreateLibrary(unconnected, "L9", "L", 1, 1, orvexLumoLib::Library::kNotShared, false,
                                       false, false);
    EXPECT_EQ(codeOf(await(static_cast<orvexLumoLib::Library&>(*lonely).tempLocation())),
              kErrorObjectNotInitializedBeforeUse);
}

} // namespace
} // namespace librarytest
