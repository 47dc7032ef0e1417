/*
 * Runs the folder creation, listing, copy and move functions of OrvexMox against the real disk,
 * inside a scratch folder that is new for each test. Most tests build one small tree with
 * makeTree, apply an operation and let expectTree read the result back, so a lost file or changed
 * content shows at once. Failures are judged by the platform code found in the error, and by
 * checking that source and destination were left as they were. Paths are relative to the scratch
 * folder and pass through at() before they reach the library.
 */
#include "FileTestSupport.h"

#include <OrvexMox/MoxErrorUtilities.h>
#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace OrvexMox;
using namespace OrvexMox::FileSystemUtilities;
using OrvexTest::platformCode;

namespace {

class FolderOperations : public OrvexTest::ScratchFolder {
protected:
    // Directory order is not fixed, so names are sorted before they are compared. A listing that
    // fails becomes an empty vector here, which makes a missing folder look like an empty one.
    // Compare the result with names that must be there, or call enumerateDirectory directly.
    std::vector<std::string> sortedListing(const std::string& relative) const {
        auto names = enumerateDirectory(at(relative), nullptr).valueOr(std::vector<std::string>());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Creating sub/deeper with intermediates also makes top and sub, so the folder must come
    // before the writes.
    void makeTree(const std::string& top) {
        ASSERT_TRUE(createDirectoryAtPath(at(top + "/sub/deeper"), true, nullptr));
        write(top + "/a.txt", "A");
        write(top + "/sub/b.txt", "B");
        write(top + "/sub/deeper/c.txt", "C");
    }

    // The listing catches stray entries at the top level only; below it just the contents of the
    // two known files are compared.
    void expectTree(const std::string& top) {
        EXPECT_EQ(read(top + "/a.txt"), "A");
        EXPECT_EQ(read(top + "/sub/b.txt"), "B");
        EXPECT_EQ(read(top + "/sub/deeper/c.txt"), "C");
        EXPECT_EQ(sortedListing(top), (std::vector<std::string>{"a.txt", "sub"}));
    }
};

} // namespace

TEST_F(FolderOperations, CreatingWithAndWithoutIntermediates) {
    EXPECT_TRUE(createDirectoryAtPath(at("x/y/z"), true, nullptr));
    EXPECT_TRUE(isDirectoryAtPath(at("x/y/z"), nullptr).value());
    // Asking again for a folder that exists succeeds when intermediates are allowed, also with a
    // trailing slash. Without intermediates the same request fails, as x shows below.
    EXPECT_TRUE(createDirectoryAtPath(at("x/y/z"), true, nullptr));
    EXPECT_TRUE(createDirectoryAtPath(at("x/y/"), true, nullptr));

    std::shared_ptr<Error> error;
    EXPECT_FALSE(createDirectoryAtPath(at("x"), false, &error));
    EXPECT_EQ(platformCode(error), OrvexTest::kAlreadyExists);
    EXPECT_FALSE(createDirectoryAtPath(at("missing/child"), false, &error));
    EXPECT_EQ(platformCode(error), OrvexTest::kPathNotFound);

    write("file", "x");
    // A file stands where a folder is needed, so allowing intermediates does not help.
    EXPECT_FALSE(createDirectoryAtPath(at("file/below"), true, &error));
    EXPECT_TRUE(error);
#ifdef _WIN32
    EXPECT_EQ(platformCode(error), OrvexTest::kAlreadyExists);
    // Without an existing folder to climb to, a relative path cannot be made.
    EXPECT_FALSE(createDirectoryAtPath("no-such-folder-here/b/c", true, &error));
    EXPECT_EQ(platformCode(error), 161u);
#endif
}

TEST_F(FolderOperations, ListingGivesNamesOnly) {
    ASSERT_TRUE(createDirectoryAtPath(at("empty"), false, nullptr));
    const auto empty = enumerateDirectory(at("empty"), nullptr);
    // An empty folder yields a valid, empty list. That is how callers tell it from a failed
    // listing, which is not valid.
    ASSERT_TRUE(empty.isValid());
    EXPECT_TRUE(empty.value().empty());

    makeTree("t");
    EXPECT_EQ(sortedListing("t/sub"), (std::vector<std::string>{"b.txt", "deeper"}));

    std::shared_ptr<Error> error;
    EXPECT_FALSE(enumerateDirectory(at("missing"), &error).isValid());
    const uint32_t code = platformCode(error);
    EXPECT_TRUE(code == OrvexTest::kNotFound || code == OrvexTest::kPathNotFound) << code;
}

TEST_F(FolderOperations, CopyingATree) {
    makeTree("t");
    std::shared_ptr<Error> error;
    ASSERT_TRUE(copyDirectoryAtPath(at("t"), at("copy"), &error));
    expectTree("copy");
    expectTree("t");
    EXPECT_TRUE(copyItemAtPath(at("t/a.txt"), at("single.txt"), nullptr));
    EXPECT_EQ(read("single.txt"), "A");
    EXPECT_TRUE(copyItemAtPath(at("t"), at("copy2"), nullptr));
    expectTree("copy2");
}

TEST_F(FolderOperations, CopyingOrMovingOntoAnExistingFolderFailsAndChangesNothing) {
    makeTree("t");
    ASSERT_TRUE(createDirectoryAtPath(at("dest"), false, nullptr));
    write("dest/mine", "M");
    std::shared_ptr<Error> error;
    EXPECT_FALSE(copyDirectoryAtPath(at("t"), at("dest"), &error));
    EXPECT_EQ(platformCode(error), OrvexTest::kAlreadyExists);
    EXPECT_FALSE(moveDirectoryAtPath(at("t"), at("dest"), &error));
    EXPECT_EQ(platformCode(error), OrvexTest::kAlreadyExists);
    // Only the entry written beforehand is left, so neither attempt merged part of the tree into
    // dest before failing.
    EXPECT_EQ(sortedListing("dest"), std::vector<std::string>{"mine"});
    expectTree("t");
}

// The destination lies inside the source. A copier that lists folders while it fills them would
// meet its own output and go on into t/inner/inner, so the new folder must be left out of what is
// copied.
TEST_F(FolderOperations, CopyingATreeIntoItselfStops) {
    makeTree("t");
    EXPECT_TRUE(copyDirectoryAtPath(at("t"), at("t/inner"), nullptr));
    expectTree("t/inner");
    EXPECT_FALSE(exists("t/inner/inner"));
}

#ifndef _WIN32
TEST_F(FolderOperations, AnEntryThatCannotBeCopiedFailsTheCopy) {
    makeTree("t");
    // A FIFO is neither a regular file nor a folder. Opening one to read normally blocks until a
    // writer appears, so the copier has to refuse it by its kind, and must report that instead of
    // skipping the entry.
    ASSERT_EQ(::mkfifo(at("t/sub/pipe").c_str(), 0600), 0);
    std::shared_ptr<Error> error;
    EXPECT_FALSE(copyDirectoryAtPath(at("t"), at("copy"), &error));
    EXPECT_TRUE(error);
}
#endif

TEST_F(FolderOperations, MovingATree) {
    makeTree("t");
    EXPECT_TRUE(moveDirectoryAtPath(at("t"), at("moved"), nullptr));
    EXPECT_FALSE(exists("t"));
    expectTree("moved");

    EXPECT_TRUE(moveItemAtPath(at("moved"), at("again"), nullptr));
    expectTree("again");
    write("other", "O");
    std::shared_ptr<Error> error;
    EXPECT_FALSE(moveItemAtPath(at("again/a.txt"), at("other"), &error));
    EXPECT_EQ(read("other"), "O");
    EXPECT_TRUE(moveItemAtPath(at("again/a.txt"), at("fresh"), nullptr));
    EXPECT_EQ(read("fresh"), "A");
}

TEST_F(FolderOperations, DestinationsInFoldersThatDoNotExistYet) {
    makeTree("t");
    // The copier and the mover both make the missing parent folders, here new/place and
    // other/place, without being asked.
    ASSERT_TRUE(copyDirectoryAtPath(at("t"), at("new/place/copy"), nullptr));
    expectTree("new/place/copy");
    ASSERT_TRUE(moveDirectoryAtPath(at("t"), at("other/place/moved"), nullptr));
    expectTree("other/place/moved");
    EXPECT_FALSE(exists("t"));

    // The folder mover moves folders only.
    write("file", "F");
    std::shared_ptr<Error> error;
    EXPECT_FALSE(moveDirectoryAtPath(at("file"), at("elsewhere"), &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(read("file"), "F");
    EXPECT_FALSE(exists("elsewhere"));
    EXPECT_FALSE(moveDirectoryAtPath(at("missing"), at("elsewhere"), &error));
    EXPECT_EQ(platformCode(error), OrvexTest::kNotFound);
}

// The item functions must learn whether the source is a file or a folder before they can pick a
// copier or mover. When they cannot, they report kMoxErrorNoFileOrFolder. The copy keeps the
// platform's not-found error beneath it, while the move has no underlying error.
TEST_F(FolderOperations, AnUnknownSourceKindIsError6) {
    std::shared_ptr<Error> error;
    EXPECT_FALSE(copyItemAtPath(at("missing"), at("x"), &error));
    ASSERT_TRUE(isMoxErrorWithCode(error, kMoxErrorNoFileOrFolder));
    EXPECT_EQ(platformCode(error->underlyingError()), OrvexTest::kNotFound);

    EXPECT_FALSE(moveItemAtPath(at("missing"), at("x"), &error));
    ASSERT_TRUE(isMoxErrorWithCode(error, kMoxErrorNoFileOrFolder));
    EXPECT_FALSE(error->underlyingError());

    // Without an error out the failure is a plain false, never an exception.
    EXPECT_FALSE(copyItemAtPath(at("missing"), at("x"), nullptr));
    EXPECT_FALSE(moveItemAtPath(at("missing"), at("x"), nullptr));
}
