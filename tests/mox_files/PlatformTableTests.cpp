/*
 * Tests the table of replaceable platform functions together with the path, digest and system
 * helpers that rely on it. A test installs a stub in one slot, calls a public utility and looks
 * for the stub's mark in the result, then passes nullptr to bring the default back. The slots are
 * shared by the whole process, so a stub left in place would reach the tests that run later. Other
 * tests use the defaults and check generated names, known digests, the boot time and the handling
 * of a missing temporary folder.
 */
#include "../support/LogSearch.h"
#include "FileTestSupport.h"

#include <OrvexMox/Digests.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PathUtilities.h>
#include <OrvexMox/PlatformFunctions.h>
#include <chrono>
#include <cstdlib>
#include <regex>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace OrvexMox;
using namespace OrvexMox::FileSystemUtilities;

namespace {

// Lower-case version 4 form: the third group must start with 4. The variant digit that opens the
// fourth group is not checked here.
const std::regex kUUID("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");

std::string fakeHostName() {
    return "fake-host";
}
// Fails without touching either path. Its error code lets the test see that the failure came from
// this stub and not from the disk.
bool failingCopier(const std::string&, const std::string&, ErrorOut error) {
    setMoxError(error, kMoxErrorComponentsFailedAlternate, "refused", nullptr);
    return false;
}
// Upper case on purpose: the caller is expected to hand out lower case, so ABCDEF must arrive as
// abcdef.
Optional<std::string> upperCaseHash(const std::string&, ErrorOut) {
    return std::string("ABCDEF");
}
// A valid result holding an empty string, which hashForFileAtPath must turn into a failure.
Optional<std::string> emptyHash(const std::string&, ErrorOut) {
    return std::string();
}
// Puts the path into the data, so the result shows both that this reader ran and which path it was
// given.
std::shared_ptr<DataBuffer> cannedData(const std::string& path, ErrorOut) {
    return DataBuffer::make("canned " + path);
}
// Returns no value at all, which means that the kind is unknown. That differs from false, which
// would send the caller on to treat the path as a file.
Optional<bool> unknownKind(const std::string&, ErrorOut error) {
    setMoxError(error, kMoxErrorConnectionLost, "cannot tell", nullptr);
    return {};
}
// Backslashes let the test see that temporaryDirectoryPath converts the provider's answer to
// forward slashes.
std::string fixedTemporaryFolder() {
    return "C:\\Users\\u\\AppData\\Local\\Temp\\";
}
std::string noTemporaryFolder() {
    return {};
}

// Every getter, to see that replacing one slot leaves the others alone.
std::vector<void*> allFunctions() {
    using P = PlatformFunctions;
    // Results of two calls are compared position by position, so the order here must stay fixed.
    // The cast to void* gives functions of different types one comparable form. A getter added to
    // the table needs a line here, or a mix-up with its slot goes unnoticed.
    return {reinterpret_cast<void*>(P::getFileDataProvider()),
            reinterpret_cast<void*>(P::getFileDataWriter()),
            reinterpret_cast<void*>(P::getFileCopier()),
            reinterpret_cast<void*>(P::getFileMover()),
            reinterpret_cast<void*>(P::getItemDeleter()),
            reinterpret_cast<void*>(P::getItemExistenceChecker()),
            reinterpret_cast<void*>(P::getDirectoryChecker()),
            reinterpret_cast<void*>(P::getFileSizeProvider()),
            reinterpret_cast<void*>(P::getFileTimesGetter()),
            reinterpret_cast<void*>(P::getFileTimesSetter()),
            reinterpret_cast<void*>(P::getDirectoryCreator()),
            reinterpret_cast<void*>(P::getDirectoryContentsProvider()),
            reinterpret_cast<void*>(P::getDirectoryCopier()),
            reinterpret_cast<void*>(P::getDirectoryMover()),
            reinterpret_cast<void*>(P::getFileHashProvider()),
            reinterpret_cast<void*>(P::getDataHashProvider()),
            reinterpret_cast<void*>(P::getPathCanonicalizer()),
            reinterpret_cast<void*>(P::getFilePermissionsSetter()),
            reinterpret_cast<void*>(P::getTemporaryDirectoryPathProvider()),
            reinterpret_cast<void*>(P::getLocalMachineNameGetter()),
            reinterpret_cast<void*>(P::getBootTimeProvider()),
            reinterpret_cast<void*>(P::getTestHostNameProvider()),
            reinterpret_cast<void*>(P::getLocalApplicationDataPathProvider())};
}

// Adds nothing to the scratch folder; it gives these tests a suite name of their own.
class PlatformTable : public OrvexTest::ScratchFolder {};

} // namespace

// Takes a snapshot of the defaults, replaces one slot and counts the differences. Exactly one
// shows that the setter wrote to its own slot and to no other, and the last comparison shows that
// nullptr restores the original function.
TEST(PlatformTableSlots, InstallingAndResettingOneSlot) {
    const auto defaults = allFunctions();
    for (void* function : defaults)
        EXPECT_NE(function, nullptr);
    EXPECT_EQ(PlatformFunctions::getTestHostNameProvider()(), "xctest");

    PlatformFunctions::setTestHostNameProvider(fakeHostName);
    EXPECT_EQ(PlatformFunctions::getTestHostNameProvider()(), "fake-host");
    auto replaced = allFunctions();
    int changed = 0;
    for (size_t i = 0; i < defaults.size(); ++i)
        changed += replaced[i] != defaults[i] ? 1 : 0;
    EXPECT_EQ(changed, 1);

    PlatformFunctions::setTestHostNameProvider(nullptr);
    EXPECT_EQ(PlatformFunctions::getTestHostNameProvider()(), "xctest");
    EXPECT_EQ(allFunctions(), defaults);
}

TEST_F(PlatformTable, UtilitiesCallTheInstalledFunction) {
    write("a", "A");
    // The stub stays installed for the folder copy below, which would fail if that copy went
    // through the table.
    PlatformFunctions::setFileCopier(failingCopier);
    std::shared_ptr<Error> error;
    EXPECT_FALSE(copyFileAtPath(at("a"), at("b"), &error));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorComponentsFailedAlternate));
    // The default folder copier copies its files itself, not through the table.
    ASSERT_TRUE(createDirectoryAtPath(at("t"), false, nullptr));
    write("t/f", "F");
    EXPECT_TRUE(copyDirectoryAtPath(at("t"), at("copy"), nullptr));
    EXPECT_EQ(read("copy/f"), "F");
    PlatformFunctions::setFileCopier(nullptr);
    EXPECT_TRUE(copyFileAtPath(at("a"), at("b"), nullptr));

    // The item copier asks this slot for the kind of its source. With no answer it reports
    // kMoxErrorNoFileOrFolder and keeps the stub's own error, code 77, as the underlying one.
    PlatformFunctions::setDirectoryChecker(unknownKind);
    EXPECT_FALSE(copyItemAtPath(at("a"), at("c"), &error));
    ASSERT_TRUE(isMoxErrorWithCode(error, kMoxErrorNoFileOrFolder));
    EXPECT_TRUE(isMoxErrorWithCode(error->underlyingError(), 77));
    PlatformFunctions::setDirectoryChecker(nullptr);

    // Whole files are read through the table too, so an installed reader serves every caller.
    PlatformFunctions::setFileDataProvider(cannedData);
    EXPECT_EQ(readDataAtPath("any", nullptr)->toString(), "canned any");
    PlatformFunctions::setFileDataProvider(nullptr);
    EXPECT_EQ(readDataAtPath(at("a"), nullptr)->toString(), "A");

    PlatformFunctions::setFileHashProvider(upperCaseHash);
    EXPECT_EQ(hashForFileAtPath("any", nullptr).value(), "abcdef");
    PlatformFunctions::setFileHashProvider(emptyHash);
    EXPECT_FALSE(hashForFileAtPath("any", nullptr).isValid());
    PlatformFunctions::setFileHashProvider(nullptr);
}

// Goes through three states of the temporary folder: a fixed one, none, and the real one. The
// fixed folder makes the expected prefix the same on each platform.
TEST(TemporaryPaths, ShapesOfTheGeneratedPaths) {
    PlatformFunctions::setTemporaryDirectoryPathProvider(fixedTemporaryFolder);
    EXPECT_EQ(temporaryDirectoryPath(), "C:/Users/u/AppData/Local/Temp/");
    const std::string first = generateUniqueTemporaryPath();
    const std::string second = generateUniqueTemporaryPath();
    EXPECT_NE(first, second);
    const std::string prefix = "C:/Users/u/AppData/Local/Temp/";
    // This has to stop the test on failure: the substr call after it throws if the path is shorter
    // than the prefix.
    ASSERT_EQ(first.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(std::regex_match(first.substr(prefix.size()), kUUID));

    // Equal arguments still give different paths. The name is 32 hex digits without dashes, unlike
    // the dashed form of generateUniqueTemporaryPath, and the component's names do not appear in
    // it.
    const std::string component = PathUtilities::generateTemporaryFilePathForComponent("lib", "comp", "3");
    EXPECT_NE(component, PathUtilities::generateTemporaryFilePathForComponent("lib", "comp", "3"));
    ASSERT_EQ(component.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(std::regex_match(component.substr(prefix.size()), std::regex("[0-9a-f]{32}")));

    auto& logger = OrvexTest::CapturingLogger::install();
    // Drops earlier records, so that the counts below cover the next call alone.
    logger.clear();
    // Empty ids are logged, one record for each argument, but a path still comes back: the checks
    // do not stop the call.
    EXPECT_FALSE(PathUtilities::generateTemporaryFilePathForComponent("", "", "").empty());
    for (const char* text :
         {"Assertion failed: !uniqueLocalId.empty() -- Composite id shouldn't be empty",
          "Assertion failed: !componentId.empty() -- Component id shouldn't be empty",
          "Assertion failed: !componentVersion.empty() -- Component version shouldn't be empty"})
        EXPECT_EQ(OrvexTest::countRecordsContaining(logger, text), 1u) << text;

    // Without a temporary folder no path is made up in the current folder.
    PlatformFunctions::setTemporaryDirectoryPathProvider(noTemporaryFolder);
    EXPECT_EQ(generateUniqueTemporaryPath(), "");
    EXPECT_EQ(PathUtilities::generateTemporaryFilePathForComponent("lib", "comp", "3"), "");
    PlatformFunctions::setTemporaryDirectoryPathProvider(nullptr);

    // The slot is back to its default here. Callers append names directly to this folder, so it
    // must end in a slash.
    const std::string folder = temporaryDirectoryPath();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder.find('\\'), std::string::npos);
}

TEST(TemporaryPaths, SiblingNamesAndTruncation) {
    // The sibling stays in the folder of the original. The second argument goes before the file
    // name, then come an underscore, a UUID and the extension, as in
    // C:/dir/.report.pdf_<uuid>.tmp.
    const std::string sibling = generateUniqueSiblingPath("C:/dir/report.pdf", ".", "tmp");
    const std::string start = "C:/dir/.report.pdf_";
    ASSERT_EQ(sibling.substr(0, start.size()), start);
    EXPECT_TRUE(std::regex_match(sibling.substr(start.size()), std::regex("[0-9a-f-]{36}\\.tmp")));

    // Forty characters are cut to 32. The whole path is then 2 for d/, 32 for the name, 1 for the
    // underscore and 36 for the UUID, which makes 71.
    const std::string forty(40, 'n');
    const std::string cut = generateUniqueSiblingPath("d/" + forty, "", "");
    EXPECT_EQ(cut.substr(0, 2 + 32 + 1), "d/" + std::string(32, 'n') + "_");
    EXPECT_EQ(cut.size(), 2 + 32 + 1 + 36u);

    // The 32nd and 33rd bytes are one character: it is left out whole.
    const std::string split = std::string(31, 'a') + "\xC3\xA9" + "zz";
    // Only 31 bytes of the name are left, since keeping 32 would split the character. A path
    // without a folder gets ./ in front.
    EXPECT_EQ(generateUniqueSiblingPath(split, "", "").substr(0, 2 + 31 + 1),
              "./" + std::string(31, 'a') + "_");

    EXPECT_EQ(truncateUTF8("hello", 10), "hello");
    EXPECT_EQ(truncateUTF8("hello", 0), "");
    EXPECT_EQ(truncateUTF8("hello", 3), "hel");
    // The character after the a takes three bytes, so the text has four. A limit of 3 falls inside
    // it and the cut goes back to 1 byte; a limit of 4 keeps it whole.
    EXPECT_EQ(truncateUTF8("a\xE2\x82\xAC", 3), "a");
    EXPECT_EQ(truncateUTF8("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
}

TEST_F(PlatformTable, ScopedTemporaryPathDeletesWhatItOwns) {
    std::string path;
    {
        ScopedTemporaryPath scoped;
        path = scoped.path();
        ASSERT_TRUE(writeBytesToPath("x", 1, path, nullptr));
        // The move hands the duty to delete over to taken. The source is left with an empty path,
        // so its destructor has nothing to remove.
        ScopedTemporaryPath taken(std::move(scoped));
        EXPECT_EQ(scoped.path(), "");
        EXPECT_EQ(taken.path(), path);
        {
            // Moving from an object that is already empty gives another empty one. When it goes
            // out of scope the file must survive, because taken still owns it.
            ScopedTemporaryPath moved(std::move(scoped));
            EXPECT_EQ(moved.path(), "");
        }
        EXPECT_TRUE(itemExistsAtPath(path, nullptr).value());
    }
    EXPECT_FALSE(itemExistsAtPath(path, nullptr).value());
}

TEST_F(PlatformTable, DigestVectorsAndChunkBoundaries) {
    // Pairs an algorithm with its digests of the empty input and of abc. MD5 has to stay first in
    // the array: the functions that take no algorithm are compared with vectors[0].
    struct Vector {
        HashAlgorithm algorithm;
        const char* empty;
        const char* abc;
    };
    const Vector vectors[] = {
        {HashAlgorithm::MD5, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
        {HashAlgorithm::SHA1, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HashAlgorithm::SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    write("empty", "");
    write("abc", "abc");
    for (const Vector& v : vectors) {
        EXPECT_EQ(hashData("", 0, v.algorithm, nullptr).value(), v.empty);
        EXPECT_EQ(hashData("abc", 3, v.algorithm, nullptr).value(), v.abc);
        EXPECT_EQ(hashFile(at("empty"), v.algorithm, nullptr).value(), v.empty);
        EXPECT_EQ(hashFile(at("abc"), v.algorithm, nullptr).value(), v.abc);
    }
    EXPECT_EQ(hashForData("abc", 3).value(), vectors[0].abc);
    EXPECT_EQ(hashForFileAtPath(at("empty"), nullptr).value(), vectors[0].empty);

    // One file fills a chunk exactly and the other leaves a single byte for a second chunk, the
    // two places where a read loop easily drops or repeats data. The digest of the same bytes in
    // one piece is the reference.
    for (size_t size : {kHashChunkSize, kHashChunkSize + 1}) {
        std::string bytes(size, '\0');
        // The product alone repeats after 256 bytes. The quotient breaks that: byte 0 is 0, while
        // byte 256 is 0 + 1 = 1, so shifted data does not look the same.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7 + i / 251);
        write("big", bytes);
        for (const Vector& v : vectors)
            EXPECT_EQ(hashFile(at("big"), v.algorithm, nullptr).value(),
                      hashData(bytes.data(), bytes.size(), v.algorithm, nullptr).value());
    }

    std::shared_ptr<Error> error;
    // The value 3 matches none of the algorithms in the table above. It must give an error, not
    // the digest of some default.
    EXPECT_FALSE(hashData("abc", 3, static_cast<HashAlgorithm>(3), &error).isValid());
    EXPECT_TRUE(error);
    // Cleared so that the next check sees an error set by hashFile and not the one left by
    // hashData.
    error.reset();
    EXPECT_FALSE(hashFile(at("abc"), static_cast<HashAlgorithm>(3), &error).isValid());
    EXPECT_TRUE(error);
    EXPECT_FALSE(hashFile(at("missing"), HashAlgorithm::MD5, &error).isValid());
    EXPECT_EQ(OrvexTest::platformCode(error), OrvexTest::kNotFound);
    EXPECT_FALSE(hashForFileAtPath(at("missing"), nullptr).isValid());

    // The first byte shows that a leading zero is kept, the second that a byte above 0x7f is not
    // sign-extended.
    EXPECT_EQ(hashToHexString("\x0a\xff", 2), "0aff");
}

TEST(SystemQueries, MachineFacts) {
    EXPECT_FALSE(PlatformFunctions::getLocalMachineNameGetter()().empty());

    // Starts with an old error in place, because a successful boot time query is expected to clear
    // it.
    std::shared_ptr<Error> error = makeMoxError(kMoxErrorInvalidPath, "stale");
    const int64_t boot = PlatformFunctions::getBootTimeProvider()(&error).value();
    EXPECT_FALSE(error);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_LE(boot, now);
    EXPECT_GT(boot, 946684800); // after 2000
    // The value is in whole seconds, so two readings may differ by one.
    EXPECT_LE(std::abs(PlatformFunctions::getBootTimeProvider()(nullptr).value() - boot), 1);

    const auto appData = localApplicationDataDirectoryPath(&error);
    ASSERT_TRUE(appData.isValid());
    EXPECT_FALSE(appData.value().empty());
    EXPECT_EQ(appData.value().find('\\'), std::string::npos);
}

TEST(SystemQueries, CanonicalPaths) {
#ifdef _WIN32
    // Dot segments are resolved, and the result has backslashes and the extended-length prefix.
    // The POSIX form below also drops a trailing slash, except for the root, which is nothing but
    // that slash.
    EXPECT_EQ(canonicalizePath("C:/a/./b/../c", nullptr).value(), "\\\\?\\C:\\a\\c");
#else
    EXPECT_EQ(canonicalizePath("/a/./b/../c/", nullptr).value(), "/a/c");
    EXPECT_EQ(canonicalizePath("/", nullptr).value(), "/");
#endif
}

// A temporary folder that is not there is reported as none: no abort, and no path in a wrong place.
TEST(TemporaryPaths, AMissingTemporaryFolderIsNone) {
    // The name contains a new UUID and the folder is not created, so the path cannot exist.
    const std::string missing = temporaryDirectoryPath() + "orvex-missing-" + generateUUID();
#ifdef _WIN32
    const std::wstring wide(missing.begin(), missing.end());
    wchar_t saved[2][32768];
    const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", saved[0], 32768);
    const DWORD hadTemp = GetEnvironmentVariableW(L"TEMP", saved[1], 32768);
    SetEnvironmentVariableW(L"TMP", wide.c_str());
    SetEnvironmentVariableW(L"TEMP", wide.c_str());
#else
    const char* saved = std::getenv("TMPDIR");
    // Copied before the variable is changed, since setenv may invalidate the pointer that getenv
    // returned.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", missing.c_str(), 1);
#endif
    // Both results are taken while the variable points to the missing folder, but checked only
    // after it is restored, so a failed check cannot leave the changed environment behind.
    const std::string folder = PlatformFunctions::getTemporaryDirectoryPathProvider()();
    const std::string unique = generateUniqueTemporaryPath();
#ifdef _WIN32
    // A length of 0 is taken to mean that the variable was not set; passing nullptr then removes
    // it again.
    SetEnvironmentVariableW(L"TMP", hadTmp != 0 ? saved[0] : nullptr);
    SetEnvironmentVariableW(L"TEMP", hadTemp != 0 ? saved[1] : nullptr);
#else
    if (saved != nullptr)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
#endif
    EXPECT_EQ(folder, "");
    EXPECT_EQ(unique, "");
    EXPECT_FALSE(temporaryDirectoryPath().empty());
}
