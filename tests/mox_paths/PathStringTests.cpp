/*
 * Checks functions that take paths apart, join them and turn them into the long Windows form, plus
 * the conversion between file times and Unix times. Many tests run a table of inputs and expected
 * texts through one function and print the input on a mismatch. The tables pin down the edge
 * cases: empty text, trailing separators, and names that mix both kinds of slash.
 */
#include <OrvexMox/LongPath.h>
#include <OrvexMox/PathUtilities.h>
#include <gtest/gtest.h>
#include <regex>

using namespace OrvexMox;
using namespace OrvexMox::PathUtilities;

namespace {

struct Case {
    std::string input;
    std::string expected;
};

} // namespace

// The cut comes after whichever separator stands last, slash or backslash. In "a/b\c" that is the
// backslash, which leaves "c"; a path ending in a separator has an empty last component.
TEST(PathStrings, LastComponentTakesTheLaterSeparator) {
    for (const Case& c : std::vector<Case>{{"a/b/", ""},
                                           {"X:\\dir\\f.txt", "f.txt"},
                                           {"a\\b/c", "c"},
                                           {"a/b\\c", "c"},
                                           {"f", "f"},
                                           {"", ""}}) {
        EXPECT_EQ(lastPathComponent(c.input), c.expected) << c.input;
    }
}

// A missing extension and an empty one differ: "dir.d/file" gives no value, "name." gives an empty
// one. A leading dot counts like any other, so ".profile" is all extension and deleting it leaves
// nothing.
TEST(PathStrings, ExtensionLooksOnlyAtTheLastComponent) {
    EXPECT_EQ(pathExtension("a/b.tar.gz").value(), "gz");
    EXPECT_FALSE(pathExtension("dir.d/file").isValid());
    EXPECT_EQ(pathExtension(".profile").value(), "profile");
    ASSERT_TRUE(pathExtension("name.").isValid());
    EXPECT_EQ(pathExtension("name.").value(), "");

    for (const Case& c : std::vector<Case>{{"a/b.tar.gz", "a/b.tar"},
                                           {".profile", ""},
                                           {"dir/.profile", "dir/"},
                                           {"dir.d/file", "dir.d/file"},
                                           {"a\\b.c", "a\\b"}}) {
        EXPECT_EQ(deletingPathExtension(c.input), c.expected) << c.input;
    }
}

// A bare name yields "." and a child of the root keeps the "/". From "a/b/" only the empty last
// component goes.
TEST(PathStrings, DeletingTheLastComponent) {
    for (const Case& c : std::vector<Case>{
             {"file", "."}, {"/file", "/"}, {"a/b/", "a/b"}, {"a\\b", "a"}, {"a/b\\c/d", "a/b\\c"}}) {
        EXPECT_EQ(deletingLastPathComponent(c.input), c.expected) << c.input;
    }
}

TEST(PathStrings, AppendingExtensionsAndComponents) {
    EXPECT_EQ(appendPathExtension("f", std::string()), "f");
    EXPECT_EQ(appendPathExtension("f", Optional<std::string>()), "f");
    EXPECT_EQ(appendPathExtension("f", Optional<std::string>(std::string())), "f");
    EXPECT_EQ(appendPathExtension("f", "txt"), "f.txt");
    EXPECT_EQ(appendPathExtension("f", Optional<std::string>(std::string("txt"))), "f.txt");
    // The dot is added without looking at the extension, so one that brings its own ends up with
    // two.
    EXPECT_EQ(appendPathExtension("f", ".txt"), "f..txt");

    // A slash goes in unless the left side is empty or already ends in either separator. The right
    // side is taken as it is: appending "" adds a trailing slash, and "/b" keeps its own.
    EXPECT_EQ(appendPathComponent("", "a"), "a");
    EXPECT_EQ(appendPathComponent("/", "a"), "/a");
    EXPECT_EQ(appendPathComponent("a", ""), "a/");
    EXPECT_EQ(appendPathComponent("a\\", "b"), "a\\b");
    EXPECT_EQ(appendPathComponent("a/", "/b"), "a//b");

    EXPECT_EQ(joinPathComponents({}), "");
    EXPECT_EQ(joinPathComponents({"", "a", "b"}), "a/b");
    EXPECT_EQ(joinPathComponents({"x", "y/", "z"}), "x/y/z");
}

TEST(PathStrings, SplittingAndSlashes) {
    // Only the forward slash splits here, and empty pieces are dropped.
    EXPECT_EQ(pathComponents("/a//b/"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(pathComponents("a\\b"), (std::vector<std::string>{"a\\b"}));
    EXPECT_TRUE(pathComponents("").empty());
    EXPECT_EQ(pathWithForwardSlashes("C:\\a\\b/c"), "C:/a/b/c");

    EXPECT_EQ(fixedIdentifier(), fixedIdentifier());
    // The shape is that of a version 4 UUID, with a 4 opening the third group.
    EXPECT_TRUE(std::regex_match(
        fixedIdentifier(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
}

TEST(LongPaths, PrefixGoesOnlyOnAbsolutePaths) {
    for (const Case& c : std::vector<Case>{
             {"C:/a/b/", "\\\\?\\C:\\a\\b"},
             {"//srv/share/x", "\\\\?\\UNC\\srv\\share\\x"},
             {"rel/dir", "rel\\dir"},
             {"C:file", "C:file"},
             {"\\\\?\\C:\\already\\..\\kept", "\\\\?\\C:\\already\\..\\kept"},
             {"C:\\", "\\\\?\\C:"},
             {"a\\b:\\c", "a\\b:\\c"},
             // A drive-less rooted path would name a device under the prefix: it stays as it is.
             {"\\dir\\f", "\\dir\\f"},
             // The long form hands "." and ".." to the file system literally: they are resolved first,
             // never above the root.
             {"C:/a/./b/../c", "\\\\?\\C:\\a\\c"},
             {"C:/../../x", "\\\\?\\C:\\x"},
             {"C:\\a\\\\b", "\\\\?\\C:\\a\\b"},
             {"//srv/share/../../y", "\\\\?\\UNC\\srv\\share\\y"},
             // Device paths name no share: they stay as they are.
             {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
             {"\\\\.\\C:\\x", "\\\\.\\C:\\x"},
             {"//./pipe/x", "\\\\.\\pipe\\x"},
         }) {
        EXPECT_EQ(toLongPath(c.input, true), c.expected) << c.input;
    }
    // Without the long form only the slashes turn; ".." stays unresolved.
    EXPECT_EQ(toLongPath("C:/a", false), "C:\\a");
    EXPECT_EQ(toLongPath("C:/a/../b", false), "C:\\a\\..\\b");
}

TEST(LongPaths, FileTimesConvertInWholeSeconds) {
    EXPECT_EQ(fileTimeToUnixTime(116444736000000000ull), 0);
    // One second is 10,000,000 units, and the rest is cut off: 19,999,999 units past the Unix
    // epoch give 1, not 2.
    EXPECT_EQ(fileTimeToUnixTime(116444736000000000ull + 19999999), 1);
    EXPECT_EQ(unixTimeToFileTime(1), 116444736010000000ull);
    EXPECT_EQ(fileTimeToUnixTime(unixTimeToFileTime(1700000000)), 1700000000);
    EXPECT_EQ(fileTimeToUnixTime(0), -11644473600);
}
