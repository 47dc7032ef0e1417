/*
 * Checks the functions that take JSON as text: which error code, message and position they report,
 * and that a library survives being written and read again. Failures found before parsing and
 * failures of the parser itself carry different codes, and the tests hold both apart.
 */
#include "Fixtures.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndJsonText.h"
#include "records/BackEndLibraryInfo.h"

#include <gtest/gtest.h>

namespace _orvexLumoLib {
namespace {

using recordsTest::describe;
using recordsTest::kLibraryJson;

TEST(JsonText, ParseEntryPoints) {
    // Empty text is refused with code 2 before parsing; parser errors carry code 30.
    auto empty = parseJsonText("");
    ASSERT_FALSE(empty.isValid());
    EXPECT_EQ(empty.error()->code(), 2);
    EXPECT_EQ(empty.error()->description(), "cannot parse empty string");

    // The second root starts at offset 3, after two braces and a blank.
    auto twoRoots = parseJsonText("{} {}");
    ASSERT_FALSE(twoRoots.isValid());
    EXPECT_EQ(twoRoots.error()->code(), 30);
    EXPECT_EQ(twoRoots.error()->description(),
              "The document root must not follow by other values., at position: 3");

    auto valid = parseJsonText(R"({"a":[1,2]})");
    ASSERT_TRUE(valid.isValid());
    EXPECT_EQ(jsonValueToString(valid.value()), R"({"a":[1,2]})");

    BackEndLibraryInfo library;
    BackEndLibraryInfoSerializerHelper helper(library);
    // The direct function has no such check of its own: the same empty text reaches the parser and
    // comes back with code 30.
    auto error = deserializeFromJsonTextDirect("", helper);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 30);
    EXPECT_EQ(error->description(), "The document is empty., at position: 0");
    EXPECT_EQ(describe(deserializeFromJsonText("", helper)), "2 cannot parse empty string");
    // The position is 2 because the parser skips both blanks first.
    EXPECT_EQ(describe(deserializeFromJsonTextDirect("  ", helper)),
              "30 The document is empty., at position: 2");
}

TEST(JsonText, LibraryFromText) {
    auto library = BackEndLibraryInfo::createFromJsonText(kLibraryJson);
    ASSERT_TRUE(library.isValid()) << describe(library.error());
    EXPECT_EQ(library.value().elements().size(), 2u);
    // What toJson writes must read back as an equal record.
    auto again = BackEndLibraryInfo::createFromJsonText(library.value().toJson());
    ASSERT_TRUE(again.isValid()) << describe(again.error());
    EXPECT_EQ(again.value(), library.value());
    EXPECT_EQ(describe(BackEndLibraryInfo::createFromJsonText("[").error()),
              "30 Invalid value., at position: 1");
}

} // namespace
} // namespace _orvexLumoLib
