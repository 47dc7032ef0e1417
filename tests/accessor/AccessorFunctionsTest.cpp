// The accessor's free functions: over a holder, and over the process-wide manager's accessor.

#include "AccessorFixture.h"

#include <orvexLumoLib/AccessorAPI.h>

using namespace accessor_test;
namespace api = orvexLumoLib::accessorAPI;

namespace {

// Works on an accessor of its own, not the process-wide one, and leaves both callbacks empty,
// since only the return values of the holder forms are checked. The lookup file is in place before
// initialize because the answers below come from it.
TEST_F(AccessorTest, TheHolderFormsForwardToTheAccessorTheHolderOwns) {
    writeLookupFile(kLookupFile);
    orvexLumoLib::Manager::AccessorAPIHolder holder = std::make_unique<AccessorAPIImpl>([] {});
    ASSERT_EQ(holder->initialize(lookupFile.string(), defaultExtensions(), {}, {}, sharedData), nullptr);
    bool found = false;
    EXPECT_EQ(api::knownElementReference(holder, kRefA1), kRefA1);
    EXPECT_EQ(api::elementName(holder, kRefA1, found), "One");
    EXPECT_TRUE(found);
    EXPECT_EQ(api::elementPath(holder, kRefA1), "/c/one.PNG");
    EXPECT_EQ(api::elementType(holder, kRefA1), kGraphic);
    EXPECT_EQ(api::elementStockId(holder, kRefA1), "s-1");
    EXPECT_EQ(api::elementStockLicense(holder, kRefA1), "Standard");
    EXPECT_EQ(api::libraryName(holder, kRefB1, found), "Beta");
    // The path follows the extensions in force at the time of the query. Element e-1 lists one.svg
    // and then one.PNG: with PNG registered for graphics the second is returned, after this call
    // the first.
    api::setApplicationExtensions(holder, {{kGraphic, {"svg"}}});
    EXPECT_EQ(api::elementPath(holder, kRefA1), "/c/one.svg");

    const orvexLumoLib::Manager::AccessorAPIHolder empty;
    // Set to true beforehand, so the false below can only have been written by the call on the
    // empty holder.
    found = true;
    EXPECT_EQ(api::elementName(empty, kRefA1, found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(api::knownElementReference(empty, kRefA1), "");
    api::setApplicationExtensions(empty, {});
}

TEST(AccessorFunctions, TheProcessWideAccessorAnswersForMissingElementsUntilStarted) {
    bool found = true;
    EXPECT_FALSE(api::isInitialized());
    EXPECT_FALSE(api::hasElement(kRefA1));
    EXPECT_EQ(api::elementName(kRefA1, found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(api::elementPath(kRefA1), "");
    EXPECT_EQ(api::elementModified(kRefA1), 0.0);
    EXPECT_FALSE(api::isStockElement(kRefA1) || api::hasStockLicense(kRefA1) || api::isLocalElement(kRefA1));
    found = true;
    EXPECT_EQ(api::libraryName(kRefA1, found), "");
    EXPECT_FALSE(found);
    // The watch list is kept even before the start.
    api::watchElement(kRefA1);
    api::unwatchElement(kRefA1);
    api::shutdown();
    // The manager is not initialised: the start fails at once, the callback hears why, nothing changes.
    std::shared_ptr<OrvexMox::Error> heard;
    api::initializeAccessorAPI(
        "/nowhere", {}, {}, {},
        [&heard](const orvexLumoLib::ValueOrError<bool>& result) { heard = result.error(); });
    // Nothing waits here, so the callback must have run before initializeAccessorAPI returned; it
    // also writes to a local variable by reference.
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->code(), kErrorManagerNotInitialized);
    EXPECT_FALSE(api::isInitialized());
    // The result callback is optional: the same failing start must also get by without one.
    api::initializeAccessorAPI("/nowhere", {}, {}, {});
}

} // namespace
