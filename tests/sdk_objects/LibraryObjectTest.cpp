// The library object as its neighbours see it: its attributes, the manager's sharing checks, how two
// library objects compare, its group map, and the answer of what is still to be built.

#include "../support/Signal.h"
#include "group/GroupInternal.h"
#include "library/LibraryImpl.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"

#include <OrvexMox/JSONValue.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <orvexLumoLib/Error.h>
#include <string>
#include <vector>

using namespace _orvexLumoLib;
using orvexLumoLib::Library;
using orvexLumoLib::ValueOrError;

namespace {

// Gives kErrorNone both when nothing is thrown and when the pointer thrown is null; an exception
// of another type passes through.
int32_t codeThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const ErrorPtr& error) {
        return error ? error->code() : kErrorNone;
    }
    return kErrorNone;
}

struct LibraryObjectTest : ::testing::Test {
    // The type asked for is not always the type made: with isPublic set, the factory gives
    // kIncoming instead.
    std::shared_ptr<LibraryInternal> make(Library::eCollaborationType type = Library::kNotShared,
                                          bool notOnBackEnd = false, bool isPublic = false,
                                          const std::string& name = "Lib") {
        return factoryCreateLibrary(sharedData, "L1", name, 100, 200, type, false, notOnBackEnd, isPublic);
    }
    // The id doubles as the name, and created is used for both dates. The group is in no library
    // yet; tests add it to groupMap themselves.
    std::shared_ptr<GroupInternal> group(const std::string& id, const std::string& order, int64_t created,
                                         const std::string& classifier = "$default",
                                         const std::string& parent = "") {
        return factoryCreateGroup(sharedData, id, id, order, classifier, created, created, false, false,
                                  parent);
    }

    std::shared_ptr<SharedData> sharedData = std::make_shared<SharedData>();
};

TEST_F(LibraryObjectTest, AttributesAsTheLibraryAnswersThem) {
    auto library = make(Library::kOutgoing, true);
    EXPECT_EQ(library->id(), "") << "the service does not know the library yet";
    EXPECT_EQ(library->_storedId(), "L1");
    // Setting the flag stands for the service having taken the library; the stored id was there
    // before, and id() now shows it.
    library->knownAtBackEnd = true;
    EXPECT_EQ(library->id(), "L1");
    EXPECT_EQ(library->name(), "Lib");
    EXPECT_EQ(library->createdDate(), 100);
    EXPECT_EQ(library->modifiedDate(), 200);
    EXPECT_FALSE(library->isReadOnly());
    EXPECT_EQ(library->sharedSelf(), library);

    EXPECT_FALSE(library->hasTeam());
    library->teamId = "t";
    EXPECT_TRUE(library->hasTeam());

    EXPECT_FALSE(library->isDeleted());
    library->deletedAtBackEnd = true;
    EXPECT_TRUE(library->isDeleted());

    EXPECT_FALSE(library->_isBatchingChanges());
    // Batching is read from a depth: 0 means no, 1 means yes.
    library->changeDepth = 1;
    EXPECT_TRUE(library->_isBatchingChanges());

    library->librarySyncErrors = {predefinedError(kErrorStorageQuotaExceeded)};
    EXPECT_EQ(library->syncErrors(), library->librarySyncErrors);
}

TEST_F(LibraryObjectTest, ToolkitIdIsTheTextStoredForTheToolkit) {
    struct Case {
        std::optional<OrvexMox::JSONValue> stored;
        std::string expected;
    };
    // Only stored text counts. A number, a default-made value and a list holding text read as "",
    // the same as no entry; the optional keeps a missing entry apart from an empty value.
    const Case cases[] = {
        {OrvexMox::JSONValue("kit-7"), "kit-7"},
        {OrvexMox::JSONValue(7), ""},
        {OrvexMox::JSONValue(), ""},
        {OrvexMox::JSONValue(std::vector<OrvexMox::JSONValue>{OrvexMox::JSONValue("kit")}), ""},
        {std::nullopt, ""},
    };
    for (const Case& c : cases) {
        auto library = make();
        if (c.stored) {
            library->nodeCustomData["toolkit#id"] = *c.stored;
        }
        // A neighbour under the same prefix is present in each round and must not be picked up,
        // above all when the id itself is missing.
        library->nodeCustomData["toolkit#other"] = OrvexMox::JSONValue("not the id");
        EXPECT_EQ(library->toolkitId(), c.expected);
    }
}

TEST_F(LibraryObjectTest, SharingChecksTellOwnFromShared) {
    struct Case {
        Library::eCollaborationType type;
        bool isPublic;
        int32_t shared, owned;
    };
    // Each library passes exactly one of the two checks. kOutgoing is on the owned side, and a
    // public library asked for as kNotShared counts as shared, because the factory turns it into
    // kIncoming.
    const Case cases[] = {
        {Library::kNotShared, false, kErrorLibraryNotShared, kErrorNone},
        {Library::kOutgoing, false, kErrorLibraryNotShared, kErrorNone},
        {Library::kIncoming, false, kErrorNone, kErrorLibraryNotOwned},
        {Library::kNotShared, true, kErrorNone, kErrorLibraryNotOwned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " public " << c.isPublic);
        auto library = make(c.type, false, c.isPublic);
        EXPECT_EQ(codeThrownBy([&] { library->checkIsShared(); }), c.shared);
        EXPECT_EQ(codeThrownBy([&] { library->checkIsOwned(); }), c.owned);
    }
}

TEST_F(LibraryObjectTest, LibrariesDifferByNameFlagsAndSharing) {
    struct Case {
        const char* what;
        Library::eCollaborationType leftType, rightType;
        bool leftPublic, rightPublic;
        const char* rightName;
        bool differs;
    };
    // Sharing types are compared for private libraries but not for public ones: in the last row
    // kIncoming meets kNotShared and the two count as alike.
    const Case cases[] = {
        {"alike", Library::kOutgoing, Library::kOutgoing, false, false, "Lib", false},
        {"names", Library::kNotShared, Library::kNotShared, false, false, "Other", true},
        {"private types", Library::kNotShared, Library::kOutgoing, false, false, "Lib", true},
        {"public flags", Library::kIncoming, Library::kIncoming, false, true, "Lib", true},
        {"public, other's type 0", Library::kIncoming, Library::kNotShared, true, true, "Lib", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto left = make(c.leftType, false, c.leftPublic);
        auto right = make(c.rightType, false, c.rightPublic, c.rightName);
        // A public library is always made with type 2; the other object may carry anything.
        right->collaboration = c.rightType;
        EXPECT_EQ(left->_differsFrom(right), c.differs);
    }
}

TEST_F(LibraryObjectTest, RekeyingAGroupCarriesItsChildrenAlong) {
    auto library = make();
    auto parent = group("$0.id", "m", 1);
    auto child = group("c1", "m", 1, "$default", "$0.id");
    auto other = group("c2", "m", 1, "$default", "x");
    // The map is keyed by stored id. c1 names "$0.id" as its parent, while c2 names "x", which is
    // not in the map.
    library->groupMap = {{"$0.id", parent}, {"c1", child}, {"c2", other}};

    // Rekeying to the id the group already has is answered with false.
    EXPECT_FALSE(library->_rekeyGroup(parent, "$0.id"));
    EXPECT_TRUE(library->_rekeyGroup(parent, "g7"));
    EXPECT_EQ(library->_group("g7"), parent);
    EXPECT_EQ(library->_group("$0.id"), nullptr);
    // Without this the child would look for its parent under a key that is gone. c2 keeps "x"
    // because it did not match the old id.
    EXPECT_EQ(child->_parentIdRef(), "g7");
    EXPECT_EQ(other->_parentIdRef(), "x");
}

TEST_F(LibraryObjectTest, GroupsOfAClassifierComeInGroupOrder) {
    auto library = make();
    // Added out of order, and with the id "a" on the group created at 5, so a list sorted by id
    // alone would start with "a" and fail.
    for (auto& g : {group("m", "m", 1), group("c", "c", 1), group("ab", "ab", 1), group("a", "a", 5),
                    group("a-early", "a", 2), group("a-early-b", "a", 2), group("other", "a", 1, "tags")}) {
        library->groupMap[g->_storedId()] = g;
    }
    std::vector<std::string> ids;
    for (const auto& g : library->_groupsWithClassifier("$default")) {
        ids.push_back(g->_storedId());
    }
    // The three groups with key "a" go by date, so 2, 2, then 5, and the two dated 2 by id; keys
    // "ab", "c" and "m" follow. "other" is left out by its classifier.
    EXPECT_EQ(ids, (std::vector<std::string>{"a-early", "a-early-b", "a", "ab", "c", "m"}));
    EXPECT_EQ(library->_groupsWithClassifier("tags").size(), 1u);
    // An empty classifier selects every group: the six of "$default" and the one of "tags".
    EXPECT_EQ(library->_groupsWithClassifier("").size(), 7u);
}

TEST_F(LibraryObjectTest, RequestQueueIsMadeOnceOnFirstUse) {
    auto library = make();
    LibraryImpl* impl = library->self();
    // Reads the field itself, since calling _requestQueue() would create the queue.
    EXPECT_EQ(impl->requestQueue, nullptr);
    auto queue = impl->_requestQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(impl->_requestQueue(), queue);
}

} // namespace
