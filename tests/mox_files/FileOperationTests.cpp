/*
 * Runs the file functions against real files, using the fixture's helpers to build paths and to
 * write, read and look for files. Most tests pair a success with a failure and check three things:
 * the result, the error handed back, and that the files involved are as they should be. Error
 * codes are compared through platformCode where the system's own code is expected, and through
 * isMoxErrorWithCode where the library reports its own. Later tests cover links, long paths,
 * non-ASCII names and moves between file systems, where the platforms differ most.
 */
#include "FileTestSupport.h"

#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PlatformFunctions.h>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <OrvexMox/LongPath.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace OrvexMox;
using namespace OrvexMox::FileSystemUtilities;
using OrvexTest::platformCode;

namespace {

class FileOperations : public OrvexTest::ScratchFolder {};

// The table's reader, not the reader that parses JSON files.
std::shared_ptr<DataBuffer> readWithTable(const std::string& path, std::shared_ptr<Error>* error) {
    return PlatformFunctions::getFileDataProvider()(path, error);
}

} // namespace

TEST_F(FileOperations, ReadingGivesTheBytesAndANulAfterThem) {
    // The length is given because the text holds a NUL and would otherwise end after four
    // characters. The CR LF pair and the 0x1a byte would be altered or end the input if Windows
    // read the file in text mode.
    const std::string bytes("a\r\nb\0c\x1a\n", 8);
    write("f.bin", bytes);
    std::shared_ptr<Error> error;
    auto data = readWithTable(at("f.bin"), &error);
    ASSERT_TRUE(data);
    EXPECT_FALSE(error);
    EXPECT_EQ(data->toString(), bytes);
    // The NUL lies just past size() and is not counted, so the buffer can also be passed on as a C
    // string.
    EXPECT_EQ(data->buffer().get()[data->size()], '\0');

    write("empty", "");
    data = readWithTable(at("empty"), &error);
    // An empty file gives a buffer of size 0; null is kept for failure.
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 0u);

    // The old error must be replaced, or a caller reusing the variable would read the wrong cause.
    error = makeMoxError(99, "stale");
    EXPECT_FALSE(readWithTable(at("missing"), &error));
    EXPECT_EQ(platformCode(error), OrvexTest::kNotFound);
    EXPECT_FALSE(readWithTable(root, &error));
    // Only the presence of an error is checked for a folder, not its code.
    EXPECT_TRUE(error);
}

TEST_F(FileOperations, WritingReplacesTheWholeContent) {
    write("f", "0123456789");
    // The second content is shorter, so writing over the first without cutting it off would leave
    // "abc3456789".
    write("f", "abc");
    EXPECT_EQ(read("f"), "abc");
    EXPECT_EQ(fileSizeAtPath(at("f"), nullptr).value(), 3);
    // Nothing of the write is left beside the target.
    EXPECT_EQ(enumerateDirectory(root, nullptr).value(), std::vector<std::string>{"f"});

    auto buffer = DataBuffer::make(std::string("xyz"));
    EXPECT_TRUE(writeDataToPath(buffer, at("g"), nullptr));
    EXPECT_EQ(read("g"), "xyz");
    std::shared_ptr<Error> error;
    // Writing does not create missing parent folders.
    EXPECT_FALSE(writeBytesToPath("x", 1, at("no/such/folder/f"), &error));
    EXPECT_TRUE(error);
}

// The write goes through a file beside the target, whose name must fit wherever the target's does.
TEST_F(FileOperations, WritingAFileWithALongName) {
    // Common file systems allow 255 units in a name, so 250 leaves room for only five more. A
    // helper file named after the target plus a longer suffix would fail here.
    const std::string name(250, 'n');
    write(name, "first");
    write(name, "second");
    EXPECT_EQ(read(name), "second");
    EXPECT_EQ(enumerateDirectory(root, nullptr).value(), std::vector<std::string>{name});
}

TEST_F(FileOperations, AReadOnlyFileRefusesWrites) {
    write("f", "old");
    std::shared_ptr<Error> error;
    ASSERT_TRUE(PlatformFunctions::getFilePermissionsSetter()(at("f"), false, &error));
    // Replacing a file by renaming another over it needs no write permission on the old file on
    // POSIX systems, so the refusal has to come from a check of the target itself.
    EXPECT_FALSE(writeBytesToPath("new", 3, at("f"), &error));
    EXPECT_EQ(read("f"), "old");
    // Write permission must come back before the next write can succeed.
    ASSERT_TRUE(PlatformFunctions::getFilePermissionsSetter()(at("f"), true, &error));
    write("f", "new");
    EXPECT_EQ(read("f"), "new");

    EXPECT_FALSE(PlatformFunctions::getFilePermissionsSetter()(at("missing"), true, &error));
    ASSERT_TRUE(error);
    // The POSIX domain is expected on every platform here, Windows included.
    EXPECT_EQ(error->domain(), kPosixErrorDomain);
    EXPECT_NE(error->description().find("Could not change permissions " + at("missing")), std::string::npos);
}

TEST_F(FileOperations, CopyOverwrites) {
    write("a", "new content");
    write("b", "old");
    // Unlike a move, a copy takes no flag and replaces an existing target.
    EXPECT_TRUE(copyFileAtPath(at("a"), at("b"), nullptr));
    EXPECT_EQ(read("b"), "new content");
    std::shared_ptr<Error> error;
    EXPECT_FALSE(copyFileAtPath(at("missing"), at("c"), &error));
    EXPECT_EQ(platformCode(error), OrvexTest::kNotFound);
}

TEST_F(FileOperations, MoveKeepsTheModificationTimeAndReplacesOnlyWhenAsked) {
    write("a", "a");
    write("b", "b");
    // A fixed time shows whether the move carried it along; a newly made file would have the
    // current time. The empty first optional sets no creation time.
    ASSERT_TRUE(setFileTimesAtPath(at("a"), {}, Optional<int64_t>(int64_t{1500000000}), nullptr));

    std::shared_ptr<Error> error;
    // Without a flag an existing target makes the move fail, and neither file may be changed.
    EXPECT_FALSE(moveFileAtPath(at("a"), at("b"), 0, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(read("a"), "a");
    EXPECT_EQ(read("b"), "b");

    EXPECT_TRUE(moveFileAtPath(at("a"), at("b"), ReplaceExisting, &error));
    EXPECT_FALSE(exists("a"));
    EXPECT_EQ(read("b"), "a");
    int64_t modified = 0;
    ASSERT_TRUE(getFileTimesAtPath(at("b"), nullptr, &modified, nullptr));
    EXPECT_EQ(modified, 1500000000);

    EXPECT_TRUE(moveFileAtPath(at("b"), at("c"), 0, nullptr));
    EXPECT_EQ(read("c"), "a");
}

TEST_F(FileOperations, TheFileMoverRefusesAFolder) {
    ASSERT_TRUE(createDirectoryAtPath(at("dir"), false, nullptr));
    std::shared_ptr<Error> error;
    EXPECT_FALSE(moveFileAtPath(at("dir"), at("moved"), 0, &error));
    // The folder does exist, but the file mover reports it as not found. Folders go through
    // moveDirectoryAtPath.
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorNotFound));
    EXPECT_TRUE(exists("dir"));
    EXPECT_FALSE(exists("moved"));
}

TEST_F(FileOperations, TimesAndSizes) {
    write("f", "12345");
    int64_t created = 0, modified = 0;
    ASSERT_TRUE(getFileTimesAtPath(at("f"), &created, &modified, nullptr));
    ASSERT_TRUE(setFileTimesAtPath(at("f"), {}, Optional<int64_t>(int64_t{1234567890}), nullptr));
    int64_t createdAfter = 0, modifiedAfter = 0;
    ASSERT_TRUE(getFileTimesAtPath(at("f"), &createdAfter, &modifiedAfter, nullptr));
    // Under Wine the creation time is not compared; the modification time is checked everywhere.
    if (!OrvexTest::runningUnderWine()) {
        EXPECT_EQ(createdAfter, created);
    }
    EXPECT_EQ(modifiedAfter, 1234567890);
    // Both outputs may be null, and the call still succeeds.
    EXPECT_TRUE(getFileTimesAtPath(at("f"), nullptr, nullptr, nullptr));

    std::shared_ptr<Error> error;
    EXPECT_FALSE(getFileTimesAtPath(at("missing"), &created, nullptr, &error));
    // The time functions report the library's own not-found code, while the size function below
    // passes on the system's code.
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorNotFound));
    EXPECT_FALSE(setFileTimesAtPath(at("missing"), {}, Optional<int64_t>(int64_t{1}), &error));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorNotFound));

    EXPECT_EQ(fileSizeAtPath(at("f"), nullptr).value(), 5);
    EXPECT_FALSE(fileSizeAtPath(at("missing"), &error).isValid());
    EXPECT_EQ(platformCode(error), OrvexTest::kNotFound);
}

TEST_F(FileOperations, ExistenceAndFolders) {
    write("f", "x");
    ASSERT_TRUE(createDirectoryAtPath(at("d"), false, nullptr));
    std::shared_ptr<Error> error;
    EXPECT_TRUE(itemExistsAtPath(at("f"), &error).value());
    EXPECT_TRUE(itemExistsAtPath(at("d"), &error).value());
    // The last path goes through a file as if it were a folder, for which POSIX has an error other
    // than "no such file". All three must still give a valid false without an error, as an empty
    // optional means that the check itself failed.
    for (const char* missing : {"missing", "missing/below", "f/below"}) {
        const auto exists = itemExistsAtPath(at(missing), &error);
        ASSERT_TRUE(exists.isValid()) << missing;
        EXPECT_FALSE(exists.value()) << missing;
        EXPECT_FALSE(error);
    }
    EXPECT_TRUE(isDirectoryAtPath(at("d"), nullptr).value());
    EXPECT_FALSE(isDirectoryAtPath(at("f"), nullptr).value());
    // For a missing item this differs from the existence check: there is no answer to give, so the
    // optional is empty and the error is set.
    EXPECT_FALSE(isDirectoryAtPath(at("missing"), &error).isValid());
    EXPECT_EQ(platformCode(error), OrvexTest::kNotFound);
}

TEST_F(FileOperations, DeletingRemovesATree) {
    write("a", "x");
    // The second argument asks for missing parents too, so t and t/u are made along with v.
    ASSERT_TRUE(createDirectoryAtPath(at("t/u/v"), true, nullptr));
    write("t/f", "1");
    write("t/u/v/g", "2");
    EXPECT_TRUE(deleteItemAtPath(at("t"), nullptr));
    EXPECT_FALSE(exists("t"));
    EXPECT_TRUE(deleteItemAtPath(at("a"), nullptr));
    EXPECT_FALSE(exists("a"));
    std::shared_ptr<Error> error;
    // Deleting something that isn't there is an error, not a silent success.
    EXPECT_FALSE(deleteItemAtPath(at("missing"), &error));
    EXPECT_EQ(platformCode(error), OrvexTest::kNotFound);

#ifdef _WIN32
    // A folder with attribute bits besides the folder bit is still a folder.
    ASSERT_TRUE(createDirectoryAtPath(at("indexed/inner"), true, nullptr));
    write("indexed/inner/f", "x");
    ASSERT_TRUE(
        SetFileAttributesW(toLongWidePath(at("indexed"), true).c_str(), FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    EXPECT_TRUE(deleteItemAtPath(at("indexed"), nullptr));
    EXPECT_FALSE(exists("indexed"));
#endif
}

TEST_F(FileOperations, LinksInsideATreeAreNeverFollowed) {
    ASSERT_TRUE(createDirectoryAtPath(at("outside"), false, nullptr));
    write("outside/keep", "precious");
    ASSERT_TRUE(createDirectoryAtPath(at("tree"), false, nullptr));
    write("tree/own", "x");
#ifdef _WIN32
    std::wstring link = toLongWidePath(at("tree/link"), true);
    std::wstring target = toLongWidePath(at("outside"), true);
    // Windows may refuse to create links for ordinary users, so the test is skipped instead of
    // failing.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no folder links on this system";
#else
    ASSERT_EQ(::symlink(at("outside").c_str(), at("tree/link").c_str()), 0);
#endif
    // A copy takes the link as a link or refuses it; either way deleting the copy, or the moved tree,
    // leaves what the link points to alone.
    std::shared_ptr<Error> error;
    if (copyDirectoryAtPath(at("tree"), at("copy"), &error)) {
        EXPECT_EQ(read("copy/own"), "x");
        EXPECT_TRUE(deleteItemAtPath(at("copy"), nullptr));
    } else {
        EXPECT_TRUE(error);
    }
    ASSERT_TRUE(moveDirectoryAtPath(at("tree"), at("moved"), nullptr));
    EXPECT_TRUE(deleteItemAtPath(at("moved"), nullptr));
    EXPECT_FALSE(exists("moved"));
    // Had any copy or deletion gone through the link, this file would be gone.
    EXPECT_EQ(read("outside/keep"), "precious");
}

TEST_F(FileOperations, PathsBeyondTheClassicLimitWork) {
    std::string relative;
    // Each round adds 41 characters, so the loop stops after eight rounds at 328. Every single
    // name stays short; only the whole path is long.
    while (relative.size() < 300)
        relative += std::string(40, 'd') + "/";
    ASSERT_TRUE(createDirectoryAtPath(at(relative), true, nullptr));
    const std::string file = relative + "f.txt";
    // Windows traditionally limits paths to 260 characters, so the test means something only
    // beyond that.
    ASSERT_GT(at(file).size(), 260u);
    write(file, "long");
    EXPECT_EQ(read(file), "long");
    EXPECT_TRUE(moveFileAtPath(at(file), at(relative + "g.txt"), 0, nullptr));
    EXPECT_EQ(read(relative + "g.txt"), "long");
    // The fallback turns a failure into a plain mismatch instead of an exception.
    EXPECT_EQ(fileSizeAtPath(at(relative + "g.txt"), nullptr).valueOr(0), 4);
    EXPECT_EQ(hashForFileAtPath(at(relative + "g.txt"), nullptr).valueOr("").size(), 32u);
    // The first 41 characters are the topmost folder with its slash, so this removes the whole
    // chain, and a trailing slash must be accepted.
    EXPECT_TRUE(deleteItemAtPath(at(relative.substr(0, 41)), nullptr));
    EXPECT_FALSE(exists(relative.substr(0, 41)));
}

TEST_F(FileOperations, NamesBeyondASCIIReachTheFileSystem) {
    // Names are UTF-8 bytes written as escapes, which keeps the test independent of the source
    // file's encoding.
    const std::string folder = "caf\xC3\xA9";
    ASSERT_TRUE(createDirectoryAtPath(at(folder), false, nullptr));
    write(folder + "/na\xC3\xAFve \xE2\x82\xAC.txt", "euro");
    EXPECT_EQ(read(folder + "/na\xC3\xAFve \xE2\x82\xAC.txt"), "euro");
    // The listing must give back the same bytes, so the conversion has to work in both directions.
    EXPECT_EQ(enumerateDirectory(at(folder), nullptr).value(),
              std::vector<std::string>{"na\xC3\xAFve \xE2\x82\xAC.txt"});
}

TEST_F(FileOperations, MovingWithInheritedPermissions) {
    write("a", "a");
    ASSERT_TRUE(createDirectoryAtPath(at("dir"), false, nullptr));
    std::shared_ptr<Error> error;
    EXPECT_TRUE(moveFileAtPath(at("a"), at("dir/a"), InheritPermissions, &error))
        << describeErrorWithComponents(error);
    EXPECT_EQ(read("dir/a"), "a");
    write("b", "b");
    // Flags are combined with a bitwise or, and asking for inherited permissions must not switch
    // off replacing.
    EXPECT_TRUE(moveFileAtPath(at("b"), at("dir/a"), ReplaceExisting | InheritPermissions, &error));
    EXPECT_EQ(read("dir/a"), "b");
}

#ifdef _WIN32
TEST(LongWidePaths, CStringCopies) {
    EXPECT_EQ(toLongWidePathCString(nullptr), nullptr);
    wchar_t* copy = toLongWidePathCString("C:/a/b");
    ASSERT_NE(copy, nullptr);
    // An absolute path gets the long-path prefix. Windows does not convert slashes after that
    // prefix, so they must already be backslashes.
    EXPECT_EQ(std::wstring(copy), L"\\\\?\\C:\\a\\b");
    // The caller owns the copy and releases it with free, not delete.
    std::free(copy);
    // The prefix works only with absolute paths, so a relative one just has its slashes turned.
    EXPECT_EQ(toLongWidePath("rel/x", true), L"rel\\x");
}
#else
// A move to another file system is a copy and a removal; nothing may stay behind at either place.
TEST_F(FileOperations, MovingToAnotherFileSystem) {
    struct stat here {
    }, there{};
    const std::string other = "/dev/shm";
    // Differing device numbers mean different file systems, between which a plain rename fails.
    // Without a second one there is nothing to test.
    if (::stat(root.c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system to move to";
    // This lies outside the scratch folder, so the name has to be unique and the test must delete
    // it itself.
    const std::string away = other + "/orvex-move-" + generateUUID();
    write("f", "content");
    ASSERT_TRUE(createDirectoryAtPath(at("tree/sub"), true, nullptr));
    write("tree/sub/g", "G");

    ASSERT_TRUE(setFileTimesAtPath(at("f"), {}, Optional<int64_t>(int64_t{1400000000}), nullptr));
    std::shared_ptr<Error> error;
    EXPECT_TRUE(moveFileAtPath(at("f"), away, 0, &error));
    EXPECT_FALSE(exists("f"));
    EXPECT_EQ(readDataAtPath(away, nullptr)->toString(), "content");
    int64_t modified = 0;
    EXPECT_TRUE(getFileTimesAtPath(away, nullptr, &modified, nullptr));
    // A copy starts with a new time, so the move has to carry the old one over as a separate step.
    EXPECT_EQ(modified, 1400000000);
    // An existing destination on the other file system is kept whole.
    EXPECT_FALSE(moveFileAtPath(at("tree/sub/g"), away, 0, &error));
    // A refused move must keep the source as well, so it may be removed only after the copy has
    // succeeded.
    EXPECT_TRUE(exists("tree/sub/g"));
    EXPECT_EQ(readDataAtPath(away, nullptr)->toString(), "content");
    write("h", "replacement");
    EXPECT_TRUE(moveFileAtPath(at("h"), away, ReplaceExisting, &error));
    EXPECT_EQ(readDataAtPath(away, nullptr)->toString(), "replacement");
    // Frees the name, so that the folder move below finds no existing destination.
    EXPECT_TRUE(deleteItemAtPath(away, nullptr));

    EXPECT_TRUE(moveDirectoryAtPath(at("tree"), away, &error));
    EXPECT_FALSE(exists("tree"));
    // Reading a nested file shows that the whole tree arrived, not just its top folder.
    EXPECT_EQ(readDataAtPath(away + "/sub/g", nullptr)->toString(), "G");
    EXPECT_TRUE(deleteItemAtPath(away, nullptr));
}
#endif
