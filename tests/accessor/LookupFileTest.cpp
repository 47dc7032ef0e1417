// The library lookup file: what the accessor keeps of it, and what it does with files that are
// missing, malformed or partial.

#include "AccessorFixture.h"
#include "foundation/CappedFileRead.h"

using namespace accessor_test;

namespace {

AccessorAPIImpl::Extensions withTheEmptyType() {
    auto extensions = AccessorTest::defaultExtensions();
    // Elements of no known type, with files without an extension.
    extensions[""] = {""};
    return extensions;
}

TEST_F(AccessorTest, TheLookupFileFillsTheTablesWithWhatThisApplicationOpens) {
    writeLookupFile(kLookupFile);
    ASSERT_EQ(initialize(withTheEmptyType()), nullptr);

    // The first representation with a declared extension, in any case; the first of two entries stays.
    EXPECT_EQ(accessor.elementPath(kRefA1), "/c/one.PNG");
    bool found = false;
    EXPECT_EQ(accessor.elementName(kRefA1, found), "One");
    EXPECT_TRUE(found);
    EXPECT_EQ(accessor.elementModified(kRefA1), 3.0);
    EXPECT_TRUE(accessor.isLocalElement(kRefA1));
    EXPECT_EQ(accessor.elementStockId(kRefA1), "s-1");
    EXPECT_EQ(accessor.elementStockLicense(kRefA1), "Standard");
    EXPECT_TRUE(accessor.isStockElement(kRefA1));
    EXPECT_TRUE(accessor.hasStockLicense(kRefA1));
    EXPECT_EQ(accessor.elementType(kRefA1), kGraphic);

    // No file this application opens: not listed.
    EXPECT_FALSE(accessor.hasElement(kRefA2));
    // A type index outside the table is the empty type; here it has a declared (empty) extension.
    EXPECT_TRUE(accessor.hasElement(kRefA3));
    EXPECT_EQ(accessor.elementType(kRefA3), "");
    EXPECT_EQ(accessor.elementPath(kRefA3), "/c/three");

    // The same element id in another library is another element, with the default library path.
    EXPECT_EQ(accessor.elementPath(kRefB1), "/c/b.JPG");
    EXPECT_EQ(accessor.elementType(kRefB1), kImage);
    EXPECT_FALSE(accessor.isLocalElement(kRefB1)) << "only the JSON value true is true";
    EXPECT_EQ(accessor.elementModified(kRefB1), 2.5);
    EXPECT_FALSE(accessor.isStockElement(kRefB1));

    // A library entry whose name is no text is left out; one without elements is listed.
    EXPECT_FALSE(accessor.hasElement("cloud-asset://example.test/x/lib-bad;node=e-9"));
    EXPECT_EQ(accessor.libraryName("cloud-asset://example.test/x/lib-bad;node=e-9", found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(accessor.libraryName("cloud-asset://other.test/p/lib-c;node=any", found), "Gamma");
    EXPECT_TRUE(found);
}

TEST_F(AccessorTest, ADeeplyNestedFileIsRefusedWithoutExhaustingTheStack) {
    writeLookupFile(kLookupFile);
    ASSERT_EQ(initialize(), nullptr);
    const std::string deepFile =
        std::string(kLookupFile).insert(1, R"("x": )" + nestedArrays(kOverflowingDepth) + ",");
    writeLookupFile(deepFile);
    ASSERT_SURVIVES_ON_SMALL_STACK(accessor.setApplicationExtensions(defaultExtensions()));
    // The file is not read: the tables keep what the last good file gave them.
    accessor.setApplicationExtensions(defaultExtensions());
    EXPECT_EQ(accessor.elementPath(kRefA1), "/c/one.PNG");
    // Nor when the file is the first one read.
    accessor.shutdown();
    ASSERT_EQ(initialize(), nullptr);
    EXPECT_FALSE(accessor.hasElement(kRefA1));
}

TEST_F(AccessorTest, AFileThatCannotBeReadLeavesTheTablesAsTheyWere) {
    // Missing at first: the accessor starts with empty tables.
    ASSERT_EQ(initialize(), nullptr);
    EXPECT_TRUE(accessor.isInitialized());
    EXPECT_FALSE(accessor.hasElement(kRefA1));

    writeLookupFile(kLookupFile);
    deliver(kLibrariesLoadedMessageType, "");
    ASSERT_TRUE(accessor.hasElement(kRefA1));

    // A file cut short, as one read while it is written would be, is not taken either.
    const std::string cutShort = std::string(kLookupFile).substr(0, std::string(kLookupFile).find("lib-b"));
    for (const std::string& unusable :
         {std::string("not json"), std::string("[1, 2]"), std::string("{\"libraries\": {}} trailing"),
          std::string(), cutShort}) {
        writeLookupFile(unusable);
        deliver(kLibrariesLoadedMessageType, "");
        EXPECT_TRUE(accessor.hasElement(kRefA1)) << unusable;
        EXPECT_TRUE(accessor.hasElement(kRefB1)) << unusable;
    }
    // Nor one too large to be held in memory, however well formed.
    writeLookupFile(R"({"libraries": {}})" + std::string(kSmallFileByteLimit, ' '));
    deliver(kLibrariesLoadedMessageType, "");
    EXPECT_TRUE(accessor.hasElement(kRefA1));
    std::filesystem::remove(lookupFile);
    deliver(kLibrariesLoadedMessageType, "");
    EXPECT_TRUE(accessor.hasElement(kRefA1));

    // A file that reads is taken as a whole: what it lacks is gone.
    writeLookupFile(R"({"libraries": {"lib-a": {"name": "A", "domain": "d", "elements": {"e-1": 7}},
                                     "lib-x": {"name": "X", "domain": "d", "elements": {"e-1": {"reps": 3}}}}})");
    deliver(kLibrariesLoadedMessageType, "");
    EXPECT_FALSE(accessor.hasElement(kRefA1));
    bool found = false;
    EXPECT_EQ(accessor.libraryName(kRefA1, found), "A");
    EXPECT_EQ(accessor.elementType(kRefB1), "");

    // A file without libraries lists none.
    writeLookupFile(R"({"elementTypes": ["application/vnd.orvex.element.graphic+mox"]})");
    deliver(kLibrariesLoadedMessageType, "");
    accessor.libraryName(kRefA1, found);
    EXPECT_FALSE(found);
}

TEST_F(AccessorTest, LoadedAndUnloadedMessages) {
    writeLookupFile(kLookupFile);
    // Before initialize: "loaded" is not taken, "unloaded" is harmless.
    deliver(kLibrariesLoadedMessageType, "");
    deliver(kLibrariesUnloadedMessageType, "");
    EXPECT_FALSE(accessor.hasElement(kRefA1));

    ASSERT_EQ(initialize(), nullptr);
    accessor.watchElement(kRefA1);
    deliver(kLibrariesUnloadedMessageType, "");
    EXPECT_FALSE(accessor.hasElement(kRefA1));
    bool found = true;
    accessor.libraryName(kRefA1, found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(accessor.isWatched(kRefA1)) << "the watch list stays";
    deliver(kLibrariesLoadedMessageType, "");
    EXPECT_TRUE(accessor.hasElement(kRefA1));
    EXPECT_EQ(accessor.elementType(kRefA1), kGraphic) << "the element types are read again too";
}

TEST_F(AccessorTest, NewExtensionsChooseEveryElementAnew) {
    writeLookupFile(kLookupFile);
    ASSERT_EQ(initialize(), nullptr);
    EXPECT_EQ(accessor.elementPath(kRefA1), "/c/one.PNG");
    accessor.setApplicationExtensions({{kGraphic, {"SVG"}}});
    EXPECT_EQ(accessor.elementPath(kRefA1), "/c/one.svg");
    EXPECT_TRUE(accessor.hasElement(kRefA2));
    EXPECT_FALSE(accessor.hasElement(kRefB1));

    // After shutdown the tables are empty; the file is still known, so new extensions read it again.
    accessor.shutdown();
    EXPECT_FALSE(accessor.hasElement(kRefA1));
    accessor.setApplicationExtensions({{kImage, {"jpg"}}});
    EXPECT_TRUE(accessor.hasElement(kRefB1));
}

} // namespace
