/*
 * Checks which names and paths count as valid, from single names up to whole relative and absolute
 * paths. Some checks take flags that each lift one restriction, while others have fixed rules. The
 * tests pair refused inputs with close neighbours that pass, so that a rule drawn too wide fails
 * as well as one drawn too narrow.
 */
#include <OrvexMox/PathUtilities.h>
#include <gtest/gtest.h>

using namespace OrvexMox::PathUtilities;

TEST(PathValidation, DeviceNamesAreReservedWhateverTheirCaseAndExtension) {
    // What follows the first dot does not matter, nor does a space before it. The superscript
    // digits in "COM\xC2\xB9" and "lpt\xC2\xB3.txt" count as digits, while the accent \xC2\xB4
    // below does not.
    for (const char* name : {"CON", "con", "CON.txt", "con.txt", "CON.a.b", "CON.tar.gz", "Nul", "aux .x",
                             "COM0", "com9", "LPT0", "lpt5.log", "COM\xC2\xB9", "lpt\xC2\xB3.txt"}) {
        EXPECT_TRUE(isReservedDeviceName(name)) << name;
        EXPECT_FALSE(isValidRelativePath(name, 0)) << name;
        EXPECT_TRUE(isValidRelativePath(name, allowReservedNames | allowTrailingSpace)) << name;
        EXPECT_FALSE(isValidFileName(name)) << name;
    }
    for (const char* name : {"COM10", "LPT", "CONSOLE", "xCON", "CON_", "CO", "COM\xC2\xB4"}) {
        EXPECT_FALSE(isReservedDeviceName(name)) << name;
        EXPECT_TRUE(isValidFileName(name)) << name;
    }
}

TEST(PathValidation, StorageNamesAreReservedWithCase) {
    // Unlike device names, these are reserved only in exactly this case and only as the whole
    // name: "Mox" and "a.mox" pass.
    for (const char* name : {"manifest", "mimetype", "moxdata", ".moxcache", "mox"})
        EXPECT_FALSE(isValidRelativePath(name, 0)) << name;
    for (const char* name : {"Manifest", "MIMETYPE", "Mox", "a.mox"})
        EXPECT_TRUE(isValidRelativePath(name, 0)) << name;
    EXPECT_TRUE(isValidRelativePath("manifest", allowReservedNames));
}

TEST(PathValidation, EachFlagLetsItsCharacterThrough) {
    struct FlagCase {
        const char* path;
        uint32_t flag;
    };
    for (const FlagCase& c : {FlagCase{"a b ", allowTrailingSpace}, FlagCase{"a*b", allowAsterisk},
                              FlagCase{"a|b", allowVerticalBar}, FlagCase{"a/b/", allowTrailingSlash}}) {
        EXPECT_FALSE(isValidRelativePath(c.path, 0)) << c.path;
        EXPECT_TRUE(isValidRelativePath(c.path, c.flag)) << c.path;
    }
    // No flag lifts the ban on a trailing dot or on the characters listed next.
    EXPECT_FALSE(isValidRelativePath("a.", 0xFFFFFFFF));
    for (const char* bad : {"a\"b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a\x7f", "a\x01"})
        EXPECT_FALSE(isValidRelativePath(bad, 0xFFFFFFFF)) << bad;
    EXPECT_TRUE(isValidRelativePath("caf\xC3\xA9/na\xC3\xAFve", 0));

    EXPECT_TRUE(hasValidNameCharacters("a b ", allowTrailingSpace));
    // This check sees a single name, so a slash is refused under any flag; reserved words are not
    // its concern.
    EXPECT_FALSE(hasValidNameCharacters("a/b", 0xFFFFFFFF));
    EXPECT_TRUE(hasValidNameCharacters("CON", 0));
}

TEST(PathValidation, LengthLimits) {
    EXPECT_TRUE(isValidRelativePath(std::string(255, 'a'), 0));
    EXPECT_FALSE(isValidRelativePath(std::string(256, 'a'), 0));
    std::string longest;
    // 648 pieces of 101 characters make 65448, and the last component fills the remaining 87. One
    // more character there stays far below the 255 allowed for a component, so only the total
    // length can refuse it.
    while (longest.size() + 101 <= kMaxPathLength)
        longest += std::string(100, 'b') + "/";
    longest += std::string(kMaxPathLength - longest.size(), 'c');
    ASSERT_EQ(longest.size(), 65535u);
    EXPECT_TRUE(isValidRelativePath(longest, 0));
    EXPECT_FALSE(isValidRelativePath(longest + "c", 0));
    EXPECT_FALSE(isValidRelativePath("", 0));
    EXPECT_FALSE(isValidRelativePath("a//b", 0));
    EXPECT_FALSE(isValidRelativePath("/a", 0));
}

TEST(PathValidation, AbsolutePaths) {
    EXPECT_FALSE(isValidAbsolutePath("/", 0));
    EXPECT_TRUE(isValidAbsolutePath("/", allowRoot));
    EXPECT_TRUE(isValidAbsolutePath("/a/b", 0));
    EXPECT_FALSE(isValidAbsolutePath("a/b", 0));
    EXPECT_FALSE(isValidAbsolutePath("/a//b", 0));
    EXPECT_FALSE(isValidAbsolutePath("", allowRoot));
}

TEST(PathValidation, ExpressionDrivenChecks) {
    for (const char* name :
         {"CON", "LPT9.log", "a:b", "name.", "name ", "a/b", "a\\b", "x\x1f", "q?", "<", "|"})
        EXPECT_FALSE(isValidFileName(name)) << name;
    for (const char* name : {"COM10", "report.pdf", ".hidden", "caf\xC3\xA9"})
        EXPECT_TRUE(isValidFileName(name)) << name;
    // The explicit length keeps the NUL inside the string; a plain literal would end at "a".
    EXPECT_FALSE(isValidFileName(std::string("a\0b", 3)));

    EXPECT_TRUE(isValidPath("/a/b"));
    EXPECT_TRUE(isValidPath("a/b"));
    // Relative and absolute paths both pass, and the root needs no flag here, unlike in
    // isValidAbsolutePath.
    EXPECT_TRUE(isValidPath("/"));
    EXPECT_FALSE(isValidPath("/a/"));
    EXPECT_FALSE(isValidPath("/a//b"));
    EXPECT_FALSE(isValidPath(""));
    EXPECT_FALSE(isValidPath("/a/con.txt"));
    EXPECT_FALSE(isValidPath("/a/../b"));
}

TEST(PathValidation, BuildingBlocks) {
    EXPECT_TRUE(hasPrefix("moxdata", "mox"));
    EXPECT_FALSE(hasPrefix("mo", "mox"));
    // Cuts at the last dot, whereas the device name check looks only at what precedes the first.
    EXPECT_EQ(nameWithoutExtension("a.b.c"), "a.b");
    EXPECT_EQ(nameWithoutExtension("abc"), "abc");
}
