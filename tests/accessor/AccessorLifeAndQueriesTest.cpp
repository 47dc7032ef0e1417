// The accessor's life (initialize, AppReady, shutdown), its queries by reference and its watch list.

#include "AccessorFixture.h"
#include "accessor/ElementReference.h"

#include <rapidjson/document.h>

using namespace accessor_test;

namespace {

// A second initialize is refused with an error and sends nothing, so the count of AppReady
// messages stays at 1. Only shutdown opens the way for another start.
TEST_F(AccessorTest, InitializeAnnouncesTheApplicationOnce) {
    ASSERT_EQ(initialize(), nullptr);
    EXPECT_TRUE(accessor.isInitialized());
    const auto announced = ipcc->sentPayloads(kAppReadyMessageType);
    ASSERT_EQ(announced.size(), 1u);
    rapidjson::Document document;
    document.Parse(announced[0].c_str());
    ASSERT_TRUE(document.IsObject());
    EXPECT_STREQ(document["appCode"].GetString(), kAppId);
    EXPECT_EQ(document["path"].GetString(), currentExecutablePath());
    EXPECT_EQ(announced[0].find(' '), std::string::npos) << "compact JSON: " << announced[0];

    const auto again = initialize();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code(), kErrorObjectAlreadyInitialized);
    EXPECT_EQ(ipcc->sentPayloads(kAppReadyMessageType).size(), 1u);

    accessor.shutdown();
    EXPECT_FALSE(accessor.isInitialized());
    EXPECT_EQ(initialize(), nullptr) << "initialize works again after shutdown";
}

TEST_F(AccessorTest, AFailedAppReadyReturnsToTheFirstState) {
    writeLookupFile(kLookupFile);
    accessor.watchElement(kRefA1);
    // A result other than 0 stands for a message that was not sent. The lookup file and a watched
    // element are set up first, so there is something to empty when the start fails.
    ipcc->sendResult = -1;
    const auto failed = initialize();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), kErrorLogicalError);
    EXPECT_FALSE(accessor.isInitialized());
    EXPECT_FALSE(accessor.isWatched(kRefA1)) << "the tables and the watch list are emptied";
    // The message that reports loaded libraries must not fill the tables of an accessor that
    // failed to start, although a readable lookup file lies at the path it was given.
    deliver(kLibrariesLoadedMessageType, "");
    EXPECT_FALSE(accessor.hasElement(kRefA1));

    // Not stuck: once the messaging takes the message, initialize succeeds.
    ipcc->sendResult = 0;
    EXPECT_EQ(initialize(), nullptr);
    // No message was delivered since the second start, so the tables were filled from the lookup
    // file without waiting for one.
    EXPECT_TRUE(accessor.hasElement(kRefA1));
}

TEST_F(AccessorTest, WithoutMessagingThereIsNoAppReady) {
    // This shared data is built without the queues and settings the fixture passes, so there is
    // nothing to send AppReady through. Initialize has to report that as an error.
    auto bare = std::make_shared<SharedData>();
    const auto failed = accessor.initialize(lookupFile.string(), {}, {}, {}, bare);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code(), kErrorLogicalError);
}

TEST_F(AccessorTest, QueriesAskForTheBackEndOnlyOnceInitialized) {
    writeLookupFile(kLookupFile);
    EXPECT_FALSE(accessor.hasElement(kRefA1));
    accessor.watchElement(kRefA1);
    // Before the start, neither a query nor a watch asks for the back end, and the query finds
    // nothing even though the lookup file is already there.
    EXPECT_EQ(backEndRequests, 0);
    ASSERT_EQ(initialize(), nullptr);
    EXPECT_EQ(backEndRequests, 1) << "starting asks for the library process, whose messages it needs";
    accessor.hasElement(kRefA1);
    bool found = false;
    accessor.libraryName(kRefA1, found);
    accessor.watchElement(kRefA1);
    accessor.unwatchElement(kRefA1);
    accessor.isWatched(kRefA1);
    accessor.isInitialized();
    // The start accounts for 1 and the six calls above for 4 more, so not each of them asks for
    // the back end. A change in which calls ask will show up here.
    EXPECT_EQ(backEndRequests, 5);
}

TEST_F(AccessorTest, ReferencesThatDoNotMatchGetTheAnswersForAMissingElement) {
    writeLookupFile(kLookupFile);
    ASSERT_EQ(initialize(), nullptr);
    // Each text breaks the pattern in one way: an underscore in the library id, no scheme and
    // domain, an empty domain, a trailing space, and no text at all. The match must therefore
    // cover the whole text, not just a part of it.
    for (const std::string reference :
         {"cloud-asset://example.test/libs/lib_a;node=e-1", "lib-a;node=e-1",
          "cloud-asset:///libs/lib-a;node=e-1", "cloud-asset://example.test/libs/lib-a;node=e-1 ", ""}) {
        // Starts as true in each round, so a call that leaves the flag untouched is caught.
        bool found = true;
        EXPECT_FALSE(accessor.hasElement(reference)) << reference;
        EXPECT_EQ(accessor.elementName(reference, found), "") << reference;
        EXPECT_FALSE(found);
        EXPECT_EQ(accessor.elementPath(reference), "");
        EXPECT_EQ(accessor.elementType(reference), "");
        EXPECT_EQ(accessor.elementModified(reference), 0.0);
        EXPECT_FALSE(accessor.isStockElement(reference) || accessor.hasStockLicense(reference) ||
                     accessor.isLocalElement(reference));
        EXPECT_EQ(accessor.knownElementReference(reference), "");
        found = true;
        EXPECT_EQ(accessor.libraryName(reference, found), "");
        EXPECT_FALSE(found);
    }
}

TEST_F(AccessorTest, AKnownReferenceNamesItsOwnLibrary) {
    writeLookupFile(kLookupFile);
    ASSERT_EQ(initialize(), nullptr);
    EXPECT_EQ(accessor.knownElementReference(kRefA1), kRefA1);
    // The domain and path of a reference are not the element's; library and element are.
    const std::string otherSpelling = "cloud-asset://other.test/any/path/lib-a;node=e-1";
    // The reference comes back in the caller's own spelling, not rebuilt from the domain and path
    // in the lookup file. Only "lib-a;node=e-1" decides whether it is known.
    EXPECT_EQ(accessor.knownElementReference(otherSpelling), otherSpelling);
    // An element of that id in another library is not this reference's element.
    EXPECT_EQ(accessor.knownElementReference("cloud-asset://example.test/libs/lib-c;node=e-1"), "");
    // The library's name does not need the element.
    bool found = false;
    EXPECT_EQ(accessor.libraryName("cloud-asset://example.test/libs/lib-b;node=nothing", found), "Beta");
    EXPECT_TRUE(found);
}

TEST_F(AccessorTest, WatchCounts) {
    accessor.watchElement(kRefA1);
    accessor.watchElement(kRefA1);
    accessor.unwatchElement(kRefA1);
    // Two watches and one unwatch leave a count of 1, so the element is still watched; the next
    // unwatch ends it.
    EXPECT_TRUE(accessor.isWatched(kRefA1));
    accessor.unwatchElement(kRefA1);
    EXPECT_FALSE(accessor.isWatched(kRefA1));
    // Unwatching more often than watching, or unwatching something that was never watched, is
    // accepted and has no effect on what isWatched answers.
    accessor.unwatchElement(kRefA1);
    accessor.unwatchElement(kRefB1);
    EXPECT_FALSE(accessor.isWatched(kRefB1));
    // Watched exactly as given: nothing is checked or rewritten.
    accessor.watchElement("anything at all");
    EXPECT_TRUE(accessor.isWatched("anything at all"));
    ASSERT_EQ(initialize(), nullptr);
    // Shutdown drops the watch list along with the tables, so callers have to watch again after a
    // restart.
    accessor.shutdown();
    EXPECT_FALSE(accessor.isWatched("anything at all"));
}

TEST(ElementReferences, KeysReferencesAndTheirParts) {
    EXPECT_EQ(makeElementKey("lib", "el"), "lib;node=el");
    // An empty path is replaced by the default library path, whereas a given path is used as it
    // stands.
    EXPECT_EQ(makeElementReference("d.test", "", "lib", "el"),
              "cloud-asset://d.test/assets/orvex-libraries/lib;node=el");
    EXPECT_EQ(makeElementReference("d.test", "/p/q", "lib", "el"), "cloud-asset://d.test/p/q/lib;node=el");
    const auto key = elementKeyFromReference("cloud-asset://d.test/p/q/L-1;node=E-2");
    ASSERT_TRUE(key.isValid());
    EXPECT_EQ(key.value(), "L-1;node=E-2");
    EXPECT_EQ(libraryIdFromReference("cloud-asset://d.test/p/q/L-1;node=E-2"), "L-1");
    EXPECT_EQ(nodeIdFromReference("cloud-asset://d.test/p/q/L-1;node=E-2"), "E-2");
    const auto mismatch = elementKeyFromReference("cloud-asset://d.test/L_1;node=E");
    ASSERT_FALSE(mismatch.isValid());
    // A mismatch is an invalid result whose error code is kErrorNone. Callers must therefore test
    // isValid, because the code alone does not tell failure from success.
    EXPECT_EQ(mismatch.error()->code(), kErrorNone);
    EXPECT_EQ(libraryIdFromReference("x"), "");
    EXPECT_EQ(nodeIdFromReference("x"), "");
}

} // namespace
