// An element's state inside a library as the service's answers and records arrive: which representation
// takes which id, what a record does to an element whose removal is under way, the keys an element keeps
// when a new one is refused, what a read-only element refuses first, and a group's children and moves.

#include "LibraryFixture.h"
#include "representation/RepresentationImpl.h"
#include "representation/RepresentationInternal.h"

#include <orvexLumoLib/Representation.h>

namespace librarytest {
namespace {

// A representation entry as the service writes it in an element record.
std::string representationJson(const std::string& id, const std::string& relationship) {
    // An empty id is written out as an empty string, not left out; the case of a record without id
    // relies on that.
    return R"({"id":")" + id + R"(","type":"image/png","relationship":")" + relationship + R"("})";
}

// The record of an element "e1" of type kGraphic with the given representation entries.
std::string elementWithRepresentations(const std::vector<std::string>& representations) {
    // Entries are joined in the order given, so a test decides in which order the service seems to
    // answer.
    std::string list;
    for (const auto& representation : representations) {
        list += (list.empty() ? "" : ",") + representation;
    }
    return R"({"id":"e1","name":"Element","is_auto_named":false,"type":")" + std::string(kGraphic) +
           R"(","created_date":1700000300,"modified_date":1700000300,"tags":[],"groups":[],)"
           R"("representations":[)" +
           list + R"(],"custom_data":{}})";
}

// A record that cannot be read fails the test but lets it run on with an empty one: the fatal
// ASSERT macros cannot be used in a function that returns a value.
BackEndElementInfo elementRecord(const std::string& json) {
    auto document = parsedBody(json);
    auto info = BackEndElementInfo::createFromJson(document);
    EXPECT_TRUE(info.isValid()) << json;
    return info.isValid() ? info.value() : BackEndElementInfo();
}

// Tests start from a library whose elements are already loaded, so lookups send nothing and
// requests() shows just what the tested operation sent. Elements and groups are fetched on the
// main queue, where the tree is kept, and are then used through their public calls from the test's
// thread.
class LibraryElementStateTest : public LibraryFixture {
protected:
    orvexLumoLib::Library& lib() { return *library; }
    std::shared_ptr<ElementInternal> element(const std::string& id) {
        return onMain([&] { return library->children.at(id); });
    }
    std::shared_ptr<GroupInternal> group(const std::string& id) {
        return onMain([&] { return library->_group(id); });
    }
    // Each call makes a new, unattached representation. Its id is empty until an answer of the
    // service gives it one.
    static std::shared_ptr<orvexLumoLib::Representation> picture() {
        std::shared_ptr<OrvexMox::Error> error;
        auto made = RepresentationImpl::createFromUrl("image/png", "https://example.test/new.png", false, 0,
                                                      0, &error);
        EXPECT_TRUE(made) << (error ? error->description() : "");
        return made;
    }
    // Sends the element's DELETE, whose answer, of this status, waits for releaseHeld.
    std::future<ValueOrError<bool>> startRemoval(const std::shared_ptr<ElementInternal>& of, int32_t status) {
        // The answer has to be scripted before the removal starts, because the request may go out
        // at once. It is held, so awaiting the returned future without calling releaseHeld first
        // would not finish.
        session->script({FakeAnswer::reply(status, "{}").held()});
        const auto sentBefore = session->sentCount();
        auto removing = lib().removeElement(of, false);
        // Returns only when the DELETE is out, so what the test does next falls between request
        // and answer. The count is compared with the one taken before, since a test may already
        // have sent other requests.
        EXPECT_TRUE(session->waitForSent(sentBefore + 1));
        return removing;
    }
    // Applies the library's record, later than the last, as `change` makes it from the first state.
    template <class Change>
    void applyLater(Change change) {
        // Each record is built from the first state, not from the one applied before it, so
        // changes do not add up: a rename made by one call is gone from the record of the next
        // unless it is made again.
        LibraryJson record = state;
        // The first call adds 1 to the modified time and the second adds 2, so every record is
        // newer than the one before although both start from the same state.
        record.modified += ++records;
        change(record);
        EXPECT_TRUE(onMain([&] { return library->_updateWithBackEndInfo(record.record(), true, true); }));
    }
    // Each representation the element holds as "<key>=<its own stored id>".
    std::vector<std::string> filing(const std::shared_ptr<ElementInternal>& of) {
        return onMain([&] {
            std::vector<std::string> entries;
            for (const auto& [key, representation] : of->children) {
                entries.push_back(key + "=" + representation->omtqPointer()->storedId);
            }
            return entries;
        });
    }

    // In g1 the key m puts e2 before e1 with p, the reverse of their ids, so a listing by id would
    // be noticed. The group g2 is empty and e3 is in no group; the tests on moves and refused keys
    // build on that.
    LibraryJson state{.groups = {{.id = "g1", .order = "m"}, {.id = "g2", .order = "n"}},
                      .elements = {{.id = "e1", .groups = {{"g1", "p"}}},
                                   {.id = "e2", .created = 1700000200, .groups = {{"g1", "m"}}},
                                   {.id = "e3"}}};
    // Must stay below state: members are initialised in the order they are declared, and
    // makeLibrary reads it.
    std::shared_ptr<LibraryImpl> library = makeLibrary(state);
    int records = 0;
};

// --- Representations: the ids the service answers ---------------------------------------------------------

TEST_F(LibraryElementStateTest, AKnownRepresentationKeepsItsIdAndANewOneTakesTheIdLeftForIt) {
    const std::string p1 = representationJson("p1", "primary");
    const std::string r5 = representationJson("r5", "rendition");
    const std::string s8 = representationJson("s8", "rendition");
    const std::string s9 = representationJson("s9", "rendition");
    struct Case {
        const char* what;
        std::vector<std::string> answered;
        // The id the new representation takes; "" when the answer gives it none.
        std::string newId;
    };
    // The set is sent as p1, the new one, r5. Matching by position would hand r5 to the new
    // representation in the first case; instead p1 and r5 are taken out by id and s9 is what
    // remains. With p1, s8, s9 the known r5 has no record and two are left over, so the new one
    // gets none. A repeated r5 or a record without an id leaves nothing to take either.
    const Case cases[] = {
        {"the service's own order", {p1, r5, s9}, "s9"},
        {"the order sent", {p1, s9, r5}, "s9"},
        {"a known representation missing from the answer", {p1, s8, s9}, ""},
        {"a known id answered twice", {p1, r5, r5}, ""},
        {"a record without id", {p1, r5, representationJson("", "rendition")}, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto e1 = element("e1");
        // Puts e1 back to p1 and r5 before each case, whatever the last one left behind.
        ASSERT_NO_THROW(onMain([&] {
            e1->updateFromBackEndInfo(elementRecord(elementWithRepresentations({p1, r5})), false, nullptr);
        }));
        auto primary = e1->representation("p1");
        auto rendition = e1->representation("r5");
        ASSERT_TRUE(primary && rendition);
        auto fresh = picture();
        session->script({FakeAnswer::reply(200, elementWithRepresentations(test.answered))});

        auto replaced = await(e1->representations(primary, {fresh, rendition}, {}));
        if (test.newId.empty()) {
            EXPECT_EQ(codeOf(replaced), kErrorUnexpectedHTTPResponse)
                << "the object handed in did not become the element's";
            EXPECT_EQ(fresh->element(), nullptr);
        } else {
            ASSERT_TRUE(replaced.isValid()) << replaced.error()->description();
        }
        // Checked after failures too: an answer that does not fit must not change the ids of
        // representations the element already had.
        EXPECT_EQ(rendition->id(), "r5") << "the caller's object keeps the id it had";
        EXPECT_EQ(primary->id(), "p1");
        EXPECT_EQ(fresh->id(), test.newId);
        if (!test.newId.empty()) {
            EXPECT_EQ(e1->representation(test.newId.c_str()), fresh);
            EXPECT_EQ(e1->representation("r5"), rendition);
        }
        // An entry reads like r5=r5, and the two sides of the equals sign must agree. A new
        // representation still filed under some earlier key would show here.
        for (const auto& entry : filing(e1)) {
            EXPECT_EQ(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1))
                << "each is filed under its own id";
        }
    }
}

// Two new renditions of one type, answered in the other order than sent: each takes the record that
// carries its own address, size or custom data, and where nothing tells the records apart, neither takes
// one and the caller hears so.
TEST_F(LibraryElementStateTest, NewRenditionsOfOneTypeTakeTheRecordsThatDescribeThem) {
    const std::string p1 = representationJson("p1", "primary");
    auto rendition = [](const std::string& id, const std::string& extra) {
        return R"({"id":")" + id + R"(","type":"image/png","relationship":"rendition")" + extra + "}";
    };
    struct Case {
        const char* what;
        std::string large;
        std::string small;
        bool paired;
    };
    // Small is sent first and large second, while the answer lists rl before rs, so pairing by
    // position would swap them. In the case with one width alone, the record with 200 fits only
    // large, and small takes the record that is left although nothing in it describes small.
    const Case cases[] = {
        {"by address", R"(,"url":"https://example.test/large.png","is_external_link":true)",
         R"(,"url":"https://example.test/small.png","is_external_link":true)", true},
        {"by size", R"(,"width":200)", R"(,"width":100)", true},
        {"by custom data", R"(,"custom_data":{"app#size":"large"})", R"(,"custom_data":{"app#size":"small"})",
         true},
        {"by one of them alone", R"(,"width":200)", "", true},
        {"nothing tells them apart", "", "", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto e1 = element("e1");
        ASSERT_NO_THROW(onMain([&] {
            e1->updateFromBackEndInfo(elementRecord(elementWithRepresentations({p1})), false, nullptr);
        }));
        auto primary = e1->representation("p1");
        ASSERT_TRUE(primary);
        // Address, width and custom data all differ between the two objects, while most records
        // carry just one of these. A field absent from a record must therefore not count against a
        // match.
        auto rendering = [](const char* url, uint64_t width, const char* size) {
            std::shared_ptr<OrvexMox::Error> error;
            auto made = RepresentationImpl::createFromUrl("image/png", url, false, width, 0, &error);
            EXPECT_TRUE(made) << (error ? error->description() : "");
            // Area and name appear in the record joined as app#size, the key used in the custom
            // data case.
            made->setCustomData("app", "size", OrvexMox::JSONValue(std::string(size)));
            return made;
        };
        auto small = rendering("https://example.test/small.png", 100, "small");
        auto large = rendering("https://example.test/large.png", 200, "large");
        session->script({FakeAnswer::reply(200, elementWithRepresentations({p1, rendition("rl", test.large),
                                                                            rendition("rs", test.small)}))});

        auto replaced = await(e1->representations(primary, {small, large}, {}));
        if (test.paired) {
            ASSERT_TRUE(replaced.isValid()) << replaced.error()->description();
            EXPECT_EQ(small->id(), "rs");
            EXPECT_EQ(large->id(), "rl");
            EXPECT_EQ(e1->representation("rs"), small);
            EXPECT_EQ(e1->representation("rl"), large);
        } else {
            // With two equal records any choice would be a guess, so both ids stay empty and the
            // objects stay unattached; the caller gets an error instead of a possible mix-up.
            EXPECT_EQ(codeOf(replaced), kErrorUnexpectedHTTPResponse);
            EXPECT_EQ(small->id(), "");
            EXPECT_EQ(large->id(), "");
            EXPECT_EQ(small->element(), nullptr);
        }
    }
}

// A new primary with new children of one type: the children take their records by what the answer
// carries, and an answer that leaves them unpaired (nothing tells them apart, or one is left out) is an
// error to the caller, however deep in the tree it lies.
TEST_F(LibraryElementStateTest, NewChildrenThatCannotBePairedFailTheReplacement) {
    const std::string p1 = representationJson("p1", "primary");
    auto child = [](const std::string& id, const std::string& extra) {
        return R"({"id":")" + id + R"(","type":"image/png","relationship":"child")" + extra + "}";
    };
    // The children are nested in the record of p2, so pairing has to go down into the new primary
    // and not stop at the element's own list.
    auto pack = [](const std::string& children) {
        return R"({"id":"p2","type":"application/vnd.pack","relationship":"primary","children":[)" +
               children + "]}";
    };
    struct Case {
        const char* what;
        std::string answered;
        bool paired;
    };
    // Small is 100 wide and large 200, so the widths pair cs with small and cl with large. With
    // one record left out, large could still be matched, but small has none, and that fails the
    // whole replacement. Three records without a width for two children cannot be paired either.
    const Case cases[] = {
        {"told apart by width", pack(child("cl", R"(,"width":200)") + "," + child("cs", R"(,"width":100)")),
         true},
        {"nothing tells them apart", pack(child("cl", "") + "," + child("cs", "")), false},
        {"one left out", pack(child("cl", R"(,"width":200)")), false},
        {"one more than sent", pack(child("cl", "") + "," + child("cs", "") + "," + child("cx", "")), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto e1 = element("e1");
        ASSERT_NO_THROW(onMain([&] {
            e1->updateFromBackEndInfo(elementRecord(elementWithRepresentations({p1})), false, nullptr);
        }));
        std::shared_ptr<OrvexMox::Error> error;
        auto composite = RepresentationImpl::createComposite("application/vnd.pack", &error);
        ASSERT_TRUE(composite);
        auto small = RepresentationImpl::createFromUrl("image/png", "https://example.test/small.png", false,
                                                       100, 0, &error);
        auto large = RepresentationImpl::createFromUrl("image/png", "https://example.test/large.png", false,
                                                       200, 0, &error);
        ASSERT_TRUE(small && large);
        // The children are put in while the composite belongs to no element, and before the answer
        // is scripted, so that answer is left for the replacement below.
        ASSERT_TRUE(await(composite->setChildren({small, large})).isValid());
        session->script({FakeAnswer::reply(200, elementWithRepresentations({test.answered}))});

        // The composite is unknown to the service and p1 is not part of the new set, so success
        // means p2 has taken the place of p1 as primary.
        auto replaced = await(e1->representations(composite, {}, {}));
        if (test.paired) {
            ASSERT_TRUE(replaced.isValid()) << replaced.error()->description();
            EXPECT_EQ(composite->id(), "p2");
            EXPECT_EQ(small->id(), "cs");
            EXPECT_EQ(large->id(), "cl");
            EXPECT_EQ(e1->primaryRepresentation(), composite);
        } else {
            EXPECT_EQ(codeOf(replaced), kErrorUnexpectedHTTPResponse)
                << "the children handed in did not become the element's";
            // After a failure the composite must not be left in place as primary with children
            // that have no ids.
            EXPECT_NE(e1->primaryRepresentation(), composite);
            EXPECT_EQ(small->id(), "");
        }
    }
}

// A representation another one holds as its child is not an element's representation as well: the one
// that let it go would delete it for good while the element still lists it. Nothing is sent.
TEST_F(LibraryElementStateTest, AChildOfAnotherRepresentationIsRefusedAsTheElements) {
    auto e1 = element("e1");
    std::shared_ptr<OrvexMox::Error> error;
    auto composite = RepresentationImpl::createComposite("application/vnd.pack", &error);
    auto held = RepresentationImpl::createFromUrl("image/png", "https://example.test/held.png", false, 100, 0,
                                                  &error);
    ASSERT_TRUE(composite && held);
    ASSERT_TRUE(await(composite->setChildren({held})).isValid());
    // Would accept whatever set is sent by answering with records of those same representations.
    // If the call were let through it would succeed, so the error can only come from the check
    // made before sending.
    session->setResponder([](const FakeSent& sent) {
        return FakeAnswer::reply(200, elementWithRepresentations({recordsOfSentRepresentations(sent.data)}));
    });
    // Taken after the composite is set up, so only the two refused calls are measured.
    const auto sentBefore = session->sentCount();
    // The calls are kept as functions and run inside the loop, under their own trace. The same
    // child is tried in both places an element can take it, so a check on the primary alone would
    // not pass.
    for (const auto& [what, call] :
         std::vector<std::pair<const char*, std::function<orvexLumoLib::ResultFuture<bool>()>>>{
             {"as its primary", [&] { return e1->representations(held, {}, {}); }},
             {"as a rendition", [&] { return e1->representations(picture(), {held}, {}); }},
         }) {
        SCOPED_TRACE(what);
        EXPECT_EQ(codeOf(await(call())), kErrorAlreadyAttached);
        EXPECT_EQ(held->element(), nullptr);
    }
    EXPECT_EQ(session->sentCount(), sentBefore);
    // The refusal leaves the child with the representation that holds it.
    EXPECT_EQ(composite->children().size(), 1u);
}

// --- Removal under way -------------------------------------------------------------------------------------

TEST_F(LibraryElementStateTest, AnElementBeingRemovedStaysRemovedWhateverRecordArrivesMeanwhile) {
    auto e1 = element("e1");
    // The DELETE will succeed, but its answer is held back until the record and the refused calls
    // below have been tried against the pending removal.
    auto removing = startRemoval(e1, 200);
    // The service has not taken the DELETE yet, so its record still holds the element, renamed.
    applyLater([](LibraryJson& record) { record.elements[0].name = "Renamed"; });

    EXPECT_TRUE(e1->isDeleted());
    auto listed = await(lib().elements({}));
    ASSERT_TRUE(listed.isValid());
    // Three elements less the one being removed. The newer record names e1 and must not bring it
    // back into the listing.
    EXPECT_EQ(listed.value().size(), 2u) << "not listed while it is being removed";
    EXPECT_EQ(codeOf(await(lib().removeElement(e1, false))), kErrorComponentDeleted) << "no second DELETE";
    EXPECT_EQ(codeOf(await(e1->setName("Again"))), kErrorComponentDeleted);

    ASSERT_TRUE(releaseHeld());
    ASSERT_TRUE(await(removing).isValid());
    // One request in all: the second removal and the rename were refused before anything was sent,
    // and the lookup used the loaded list.
    EXPECT_EQ(requests(), std::vector<std::string>{"DELETE /libraries/L1/elements/e1"});
    EXPECT_EQ(await(lib().element("e1")).value(), nullptr);
}

TEST_F(LibraryElementStateTest, ARefusedRemovalBringsBackOnlyAnElementTheLibraryStillHolds) {
    auto e1 = element("e1");
    // Nothing else arrives before this refusal, so the library still holds e1 and the failed
    // removal has to undo the mark.
    auto refused = startRemoval(e1, 409);
    ASSERT_TRUE(releaseHeld());
    EXPECT_EQ(codeOf(await(refused)), kErrorUnexpectedHTTPResponse);
    applyLater([](LibraryJson& record) { record.elements[0].name = "Renamed"; });
    EXPECT_FALSE(e1->isDeleted());
    EXPECT_EQ(e1->name(), "Renamed") << "records reach it again";

    auto e2 = element("e2");
    auto dropped = startRemoval(e2, 404);
    // Takes out e2, the second element, while its DELETE is still waiting. When the refusal comes
    // afterwards there is nothing to restore, and clearing the mark would revive an element that
    // has no library.
    applyLater([](LibraryJson& record) { record.elements.erase(record.elements.begin() + 1); });
    ASSERT_TRUE(releaseHeld());
    EXPECT_EQ(codeOf(await(dropped)), kErrorUnexpectedHTTPResponse);
    EXPECT_TRUE(e2->isDeleted()) << "the service's record took it out of the library";
    EXPECT_EQ(e2->library(), nullptr);
}

// --- Ordered children --------------------------------------------------------------------------------------

TEST_F(LibraryElementStateTest, AGroupOfALibraryTheServiceRemovedListsItsChildrenEveryTime) {
    onMain([&] { library->_markTreeDeleted(true); });
    auto g1 = group("g1");
    // Asks twice because the first answer may be kept: the second must give the same children, not
    // an empty or failed result, although the whole tree is marked as deleted.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto children = await(g1->orderedNodes());
        ASSERT_TRUE(children.isValid()) << children.error()->description();
        EXPECT_EQ(idsOf(children.value()), (std::vector<std::string>{"e:e2", "e:e1"}));
    }
}

TEST_F(LibraryElementStateTest, AGroupsElementsComeInKeyOrder) {
    auto g1 = group("g1");
    EXPECT_EQ(idsOf(g1->elements()), (std::vector<std::string>{"e:e2", "e:e1"}));
    EXPECT_TRUE(group("g2")->elements().empty());
    // A host's callback asks the same on the callback queue.
    auto fromCallback = executeFunctionNoParams<std::vector<std::shared_ptr<orvexLumoLib::Element>>>(
        sharedData->callbackQueue, [&] { return g1->elements(); });
    EXPECT_EQ(idsOf(fromCallback), (std::vector<std::string>{"e:e2", "e:e1"}));
}

TEST_F(LibraryElementStateTest, AnElementMovedBeforeAReferenceLandsBetweenItAndItsNeighbour) {
    // Accepts the batch that was sent, which lets the move complete with the key chosen on this
    // side.
    session->setResponder(
        [](const FakeSent& sent) { return acceptedBatch(sent, LibraryJson{.created = 0}.text()); });
    auto g1 = group("g1");
    auto e3 = element("e3");
    auto moved = await(orvexLumoLib::Group::moveElementsToGroup(g1, {e3}, element("e1")));
    ASSERT_TRUE(moved.isValid()) << moved.error()->description();
    // The neighbours hold m and p, so the new key must sort strictly between them, as n or o
    // would. Both neighbours then keep their keys, and the order of the group changes through e3
    // alone.
    const std::string key = e3->order(g1);
    EXPECT_GT(key, "m");
    EXPECT_LT(key, "p");
    EXPECT_EQ(idsOf(await(g1->orderedNodes()).value()), (std::vector<std::string>{"e:e2", "e:e3", "e:e1"}));
    ASSERT_EQ(session->sentCount(), 1u);
    EXPECT_EQ(requests(), std::vector<std::string>{"PATCH /libraries/L1"}) << "one batch";
    // The batch is a JSON array of two entries, and the one for the element comes first.
    auto entries = parsedBody(session->sent()[0].data);
    ASSERT_TRUE(entries.IsArray() && entries.Size() == 2u);
    EXPECT_EQ(std::string(entries[0]["path"].GetString()), "elements/e3");
    const auto& placed = entries[0]["body"]["groups"]["$default"];
    ASSERT_TRUE(placed.IsArray() && placed.Size() == 1u) << "the element's only group of the classifier";
    EXPECT_EQ(std::string(placed[0]["id"].GetString()), "g1");
    // The key sent must be the key the element holds; if they differed, the service and the
    // library would sort the group differently.
    EXPECT_EQ(std::string(placed[0]["order"].GetString()), key);
}

// --- Order keys -------------------------------------------------------------------------------------------

TEST_F(LibraryElementStateTest, AKeyThatIsRefusedLeavesTheElementTheGroupsItHad) {
    auto e1 = element("e1");
    auto g1 = group("g1");
    auto g2 = group("g2");
    // Four keys that are refused: an empty one, one with a capital letter, one made of the letter
    // a alone, and one with a digit.
    for (const char* key : {"", "Upper", "aaa", "a1"}) {
        SCOPED_TRACE(key);
        // The error is caught inside the task on the main queue and comes back as a code. A key
        // that was accepted would give 0 and fail the comparison.
        const int32_t code = onMain([&] {
            try {
                e1->_updateOrder(g2, key, true);
            } catch (const ErrorPtr& error) {
                return error->code();
            }
            return 0;
        });
        EXPECT_EQ(code, kErrorInvalidArgument);
        // The key must be checked before the groups are touched. An element taken out of g1 first
        // would have lost its place there when the error is thrown. An empty order for g2 means it
        // has no place in that group.
        EXPECT_EQ(e1->order(g1), "p");
        EXPECT_EQ(e1->order(g2), "");
    }
}

// --- Read-only elements -----------------------------------------------------------------------------------

TEST_F(LibraryElementStateTest, AReadOnlyElementRefusesANewSetBeforeLookingAtIt) {
    // A second library beside the usual one, with the same elements but shared with this user as a
    // viewer, which makes it read-only.
    LibraryJson shared = state;
    shared.id = "L2";
    shared.ownership = "incoming";
    shared.role = "viewer";
    auto readOnly = makeLibrary(shared);
    ASSERT_TRUE(readOnly->isReadOnly());
    auto e1 = onMain([&] { return readOnly->children.at("e1"); });
    // Both calls carry a null that would be an error of its own, first as the primary and then
    // among the renditions. Getting kErrorReadOnly shows that the right to write is tested before
    // the arguments.
    EXPECT_EQ(codeOf(await(e1->representations(nullptr, {}, {}))), kErrorReadOnly);
    EXPECT_EQ(codeOf(await(e1->representations(picture(), {nullptr}, {}))), kErrorReadOnly);
    settle();
    EXPECT_TRUE(requests().empty());
}

// A group's children are read from its cache on the main queue, and the answer posted on from there: no
// answer holds a background thread while the main queue is busy, neither the only one of a serial
// background queue nor, with more overlapping calls than threads, every one of the pool.
class GroupChildrenWhileTheMainQueueIsHeld : public LibraryFixture,
                                             public ::testing::WithParamInterface<bool> {
protected:
    // The parameter picks the kind of background queue: true for a serial one, false for the pool.
    GroupChildrenWhileTheMainQueueIsHeld()
        : LibraryFixture({}, false, GetParam()) {}

    LibraryJson state{.groups = {{.id = "g1", .order = "m"}},
                      .elements = {{.id = "e1", .groups = {{"g1", "p"}}},
                                   {.id = "e2", .created = 1700000200, .groups = {{"g1", "m"}}}}};
    std::shared_ptr<LibraryImpl> library = makeLibrary(state);
};

TEST_P(GroupChildrenWhileTheMainQueueIsHeld, NoAnswerHoldsTheBackgroundQueue) {
    const std::vector<std::string> expected{"e:e2", "e:e1"};
    auto g1 = onMain([&] { return library->_group("g1"); });
    // Asked once while the main queue is free, so the order of the children is known to be right
    // before the blocked part begins.
    ASSERT_EQ(idsOf(await(g1->orderedNodes()).value()), expected);

    // More than the pool's ten threads.
    constexpr int kOverlapping = 12;
    std::vector<std::future<ValueOrError<OrderedNodeList>>> futures;
    testsupport::Counter answeredOnTheBackgroundQueue;
    testsupport::Signal called;
    testsupport::Signal release;
    // Calls are made from inside the task that then blocks, so none of them can get a turn on the
    // main queue before release is set. The test touches futures only after called is set, when
    // this task has finished filling it.
    ASSERT_TRUE(sharedData->mainQueue.enqueue([&] {
        for (int i = 0; i < kOverlapping; ++i) {
            futures.push_back(g1->orderedNodes());
            g1->orderedNodes([&, expected](const ValueOrError<OrderedNodeList>& children) {
                // Counts an answer only if it has the right children and arrives on the background
                // queue; one delivered from the main queue would leave the count short.
                if (children.isValid() && idsOf(children.value()) == expected &&
                    currentTaskQueueId == kBackgroundTaskQueueId) {
                    answeredOnTheBackgroundQueue.arrive();
                }
            });
        }
        called.set();
        // Held busy while the element lists reach the background queue.
        release.wait();
    }));
    ASSERT_TRUE(called.wait());
    // The probe needs one free background thread. On the serial queue a single waiting answer
    // would keep it from running; in the pool it takes ten, and the 24 calls made above are enough
    // for that.
    testsupport::Signal probe;
    ASSERT_TRUE(sharedData->backgroundQueue.enqueue([&] { probe.set(); }));
    // A plain EXPECT, so that a failure still reaches release.set() below; returning here would
    // leave the main queue waiting for it.
    EXPECT_TRUE(probe.wait(std::chrono::seconds(2)))
        << "the background queue is held by answers waiting for the main queue";
    release.set();
    for (auto& future : futures) {
        EXPECT_EQ(idsOf(await(future).value()), expected);
    }
    // Waits for all twelve callbacks, which use the counter by reference, so it must not go out of
    // scope before they have run.
    EXPECT_TRUE(answeredOnTheBackgroundQueue.waitFor(kOverlapping));
}

// Runs the test once with each kind of queue, since an answer that waits shows at once on a serial
// queue but in a pool only when every thread is taken.
INSTANTIATE_TEST_SUITE_P(Queues, GroupChildrenWhileTheMainQueueIsHeld, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& queue) {
                             return queue.param ? "SerialBackgroundQueue" : "BackgroundPool";
                         });

} // namespace
} // namespace librarytest
