/*
 * Checks the record classes by themselves, without parsing JSON. Values are put in through
 * constructors and setters, and the tests then look at what the records derive from them: sharing
 * flags from ownership and role, trimmed ids, fallback values and relationship codes. They also
 * fix which members count for equality and which do not, and that a copy shares its fields with
 * the record it was made from.
 */
#include "Fixtures.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndLibraryInfo.h"
#include "records/BackEndRepresentationInfo.h"
#include "records/BackEndSyncResponse.h"

#include <gtest/gtest.h>

namespace _orvexLumoLib {
namespace {

using orvexLumoLib::eRepresentationRelationship;

// Runs each ownership and role through the free function and through a library built with them, so
// the two cannot drift apart.
TEST(LibrarySharing, FollowsOwnershipAndRoleExactly) {
    struct Case {
        const char* ownership;
        const char* role;
        bool isPublic;
        bool isReadOnly;
        uint8_t kind;
    };
    // Texts are compared with their case: "Public" counts as unknown and gives kind 0. Public
    // gives 2 and read-only, incoming gives 2 and is read-only just for the exact role "viewer",
    // and outgoing gives 1 whatever the role.
    const Case cases[] = {
        {"public", "", true, true, 2},           {"Public", "", false, false, 0},
        {"outgoing", "viewer", false, false, 1}, {"incoming", "viewer", false, true, 2},
        {"incoming", "Viewer", false, false, 2}, {"incoming", "editor", false, false, 2},
        {"private", "viewer", false, false, 0},  {"", "", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ownership) + "/" + c.role);
        const LibrarySharing sharing = librarySharingFromOwnership(c.ownership, c.role);
        EXPECT_EQ(sharing.isPublic, c.isPublic);
        EXPECT_EQ(sharing.isReadOnly, c.isReadOnly);
        EXPECT_EQ(sharing.sharingKind, c.kind);

        BackEndLibraryInfo library("L", "N", 1, 2, c.ownership, c.role, {}, {}, {}, "");
        EXPECT_EQ(library.isPublic(), c.isPublic);
        EXPECT_EQ(library.isReadOnly(), c.isReadOnly);
        EXPECT_EQ(library.sharingKind(), c.kind);
    }
}

// Ownership and role can arrive in either order, so each setter has to work out the flags from
// both current values.
TEST(LibrarySharing, SettersDeriveAgain) {
    BackEndLibraryInfo library;
    library.setOwnership("incoming");
    // The role is still empty here, so an incoming library can be edited until the next call makes
    // the user a viewer.
    EXPECT_FALSE(library.isReadOnly());
    library.setRole("viewer");
    EXPECT_TRUE(library.isReadOnly());
    library.setOwnership("public").setRole("");
    EXPECT_TRUE(library.isPublic());
    EXPECT_EQ(library.sharingKind(), 2);
}

// Blanks and tabs around an id are removed. Text that is empty from the start and text that is
// empty only after trimming are told apart by their messages.
TEST(LibraryRecord, SetIdTrimsAndRejectsBlankIds) {
    BackEndLibraryInfo library;
    library.setId(" word\t");
    EXPECT_EQ(library.id(), "word");

    struct Case {
        const char* id;
        const char* message;
    };
    for (const Case& c : {Case{"", "Library id cannot be empty string"},
                          Case{"  \t", "Library trimmed id cannot be empty string"}}) {
        try {
            library.setId(c.id);
            // Reached only if setId did not throw. The error is thrown as a shared pointer, so the
            // handler must catch that type and not a plain Error.
            FAIL() << "accepted '" << c.id << "'";
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            EXPECT_EQ(error->code(), 19);
            EXPECT_EQ(error->domain(), "OrvexLumoLibrariesErrorDomain");
            EXPECT_EQ(error->description(), c.message);
        }
    }
}

// Either source is enough: an element in the list without the flag, or the flag with an empty
// list.
TEST(LibraryRecord, HasElementsFromFlagOrList) {
    BackEndLibraryInfo library;
    EXPECT_FALSE(library.hasElements());
    library.elements().push_back(BackEndElementInfo());
    EXPECT_TRUE(library.hasElements());
    BackEndLibraryInfo flagged;
    flagged.setHasElements(true);
    EXPECT_TRUE(flagged.hasElements());
}

TEST(LibraryRecord, CopiesShareFieldsAndCustomDataIsCopiedIn) {
    CustomDataMap data{{"a", OrvexMox::JSONValue(1)}};
    BackEndLibraryInfo library("L", "N", 1, 2, "private", "", {}, {}, data, "T");
    data["b"] = OrvexMox::JSONValue(2);
    // The map was copied into the record, so the "b" added to the caller's map afterwards does not
    // show up.
    EXPECT_EQ(library.customData()->size(), 1u);

    // Copying a library copies a handle to the same fields, so renaming the copy renames the
    // original. Code that needs an independent record cannot get one this way.
    BackEndLibraryInfo copy = library;
    copy.setName("renamed");
    EXPECT_EQ(library.name(), "renamed");
    EXPECT_EQ(library.teamId(), "T");
}

TEST(LibraryRecord, EqualityIgnoresRoleButNotItsEffect) {
    BackEndLibraryInfo a("L", "N", 1, 2, "outgoing", "viewer", {}, {}, {}, "");
    BackEndLibraryInfo b("L", "N", 1, 2, "outgoing", "editor", {}, {}, {}, "");
    // The roles differ, but an outgoing library is not read-only for either of them, so nothing
    // that is compared differs.
    EXPECT_EQ(a, b);
    // The elements flag takes no part in equality either.
    b.setHasElements(true);
    EXPECT_EQ(a, b);
    BackEndLibraryInfo c("L", "N", 1, 2, "incoming", "viewer", {}, {}, {}, "");
    BackEndLibraryInfo d("L", "N", 1, 2, "incoming", "editor", {}, {}, {}, "");
    EXPECT_NE(c, d); // the role counts through isReadOnly
    BackEndLibraryInfo e("L", "N", 1, 2, "outgoing", "", {}, {}, {{"x", OrvexMox::JSONValue(1.0)}}, "");
    BackEndLibraryInfo f("L", "N", 1, 2, "outgoing", "", {}, {}, {{"x", OrvexMox::JSONValue(1)}}, "");
    EXPECT_EQ(e, f); // integer and decimal of the same number
}

// A group without an order reports "aab" until one is set.
TEST(GroupRecord, OrderFallsBackToFixedKey) {
    BackEndGroupInfo group("G");
    EXPECT_EQ(group.order(), "aab");
    group.setOrder("m");
    EXPECT_EQ(group.order(), "m");
    BackEndGroupInfo other("G");
    other.setOrder("m");
    EXPECT_EQ(group, other);
    other.setParentId("P");
    // The parent counts for equality, unlike the order of the calls that filled the two groups.
    EXPECT_NE(group, other);
}

// The two elements differ in reference and localized names and are still equal. Tags and
// dependency ids do count, as adding one to a single side shows.
TEST(ElementRecord, EqualityIgnoresReferenceAndLocalizedNames) {
    BackEndElementInfo a;
    a.setId("E").setName("N").setType("t");
    BackEndElementInfo b;
    b.setId("E").setName("N").setType("t").setElementRef("ref");
    b.localizedNames()["fr"] = "n";
    EXPECT_EQ(a, b);
    a.tags()->insert("x");
    EXPECT_NE(a, b);
    b.tags()->insert("x");
    EXPECT_EQ(a, b);
    b.dependencyIds().insert("D");
    EXPECT_NE(a, b);
}

// Tags and custom data are reached through pointers, so a new record must already hold empty
// containers for callers that use them without a null check.
TEST(ElementRecord, FreshRecordHasContainers) {
    BackEndElementInfo element;
    ASSERT_TRUE(element.tags());
    ASSERT_TRUE(element.customData());
    EXPECT_TRUE(element.tags()->empty());
    BackEndRepresentationInfo representation;
    ASSERT_TRUE(representation.customData());
}

// validate returns the code for the relationship text, ignoring case, and leaves the stored text
// as it was given.
TEST(RepresentationRecord, ValidateMapsRelationshipWithoutChangingIt) {
    BackEndRepresentationInfo representation;
    representation.setId("R").setRelationship("Rendition");
    EXPECT_EQ(representation.validate(2), orvexLumoLib::kRendition);
    EXPECT_EQ(representation.relationship(), "Rendition");

    struct Case {
        const char* text;
        eRepresentationRelationship expected;
    };
    // Only whole words match: "children" is invalid although it begins with "child".
    for (const Case& c : {Case{"primary", orvexLumoLib::kPrimary},
                          Case{"ALTERNATE", orvexLumoLib::kAlternate}, Case{"child", orvexLumoLib::kChild},
                          Case{"children", orvexLumoLib::kInvalid}, Case{"", orvexLumoLib::kInvalid}}) {
        EXPECT_EQ(relationshipFromString(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(relationshipToString(orvexLumoLib::kAlternate), "alternate");
    // The invalid code has no word of its own and becomes the empty text, which itself maps back
    // to invalid.
    EXPECT_EQ(relationshipToString(orvexLumoLib::kInvalid), "");
}

// An empty relationship makes validate throw, unless the record is marked as a child, where it
// returns kInvalid instead.
TEST(RepresentationRecord, EmptyRelationshipOnlyForChildren) {
    BackEndRepresentationInfo representation;
    representation.setId(" R ");
    try {
        representation.validate(2);
        FAIL();
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        EXPECT_EQ(error->code(), 2);
        EXPECT_EQ(error->description(), "Invalid value for relationship: ''");
    }
    EXPECT_EQ(representation.id(), "R"); // a trimmed id stays trimmed
    representation.setIsChild(true);
    EXPECT_EQ(representation.validate(2), orvexLumoLib::kInvalid);
    // Being a child excuses only a missing relationship; an unknown word throws all the same.
    representation.setRelationship("sibling");
    EXPECT_THROW(representation.validate(2), std::shared_ptr<OrvexMox::Error>);
}

// A URL makes a record file based, but marking it as an external link takes that away again,
// although the URL is still there.
TEST(RepresentationRecord, FileBasedAndEquality) {
    BackEndRepresentationInfo a;
    EXPECT_FALSE(a.isFileBased());
    a.setUrl("https://x");
    EXPECT_TRUE(a.isFileBased());
    a.setIsExternalLink(true);
    EXPECT_FALSE(a.isFileBased());

    BackEndRepresentationInfo b;
    b.setUrl("https://x").setIsExternalLink(true).setIsChild(true);
    EXPECT_EQ(a, b); // isChild takes no part
    // Children are compared too, so one empty child on one side is enough to make the records
    // differ.
    b.children().push_back(BackEndRepresentationInfo());
    EXPECT_NE(a, b);
}

// Case is ignored but blanks are not trimmed, so "ok " is an error. Unknown text and values
// outside the enumeration both end up as the error state.
TEST(SyncState, TextsMapIgnoringCase) {
    EXPECT_EQ(syncStateFromString("OK"), SyncState::kOk);
    EXPECT_EQ(syncStateFromString("Syncing"), SyncState::kSyncing);
    EXPECT_EQ(syncStateFromString("ok "), SyncState::kError);
    EXPECT_EQ(syncStateFromString(""), SyncState::kError);
    EXPECT_EQ(syncStateToString(SyncState::kSyncing), "syncing");
    EXPECT_EQ(syncStateToString(static_cast<SyncState>(7)), "error");
}

} // namespace
} // namespace _orvexLumoLib
