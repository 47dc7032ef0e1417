/*
 * Checks the SDK's file layer, from its failure texts and blocking workers up to the queued
 * operations, the content storage and the cache paths. Most tests share a fixture with a fresh
 * temporary folder and a queue that only stores tasks: a call on the layer enqueues its work, and
 * the test decides when that runs by draining the queue, or drops it. The assertions then read the
 * future, a value captured by a callback, or the disk. With that queue a result must not be waited
 * for before it is drained; one test uses a real serial queue and bounded waits instead.
 */
#include "files/AsyncFileSystem.h"
#include "files/FileBasedContentStorage.h"
#include "files/FileContentWorkers.h"
#include "files/FileOperationTexts.h"

#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/UUID.h>
#include <chrono>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

using namespace _orvexLumoLib;
namespace fs = std::filesystem;
using ErrorPtr = std::shared_ptr<OrvexMox::Error>;

namespace {

// Holds tasks until the test runs or drops them, so that nothing can happen inside a call.
class ManualQueue : public OrvexMox::TaskQueue {
public:
    void enqueue(const Task& task) override { tasks.push_back(task); }
    // Runs in order of arrival and answers the count, so that a test can assert how many tasks a
    // call made. The queue is looked at again on each turn, so a task enqueued by a running task
    // is run and counted too.
    size_t runAll() {
        size_t ran = 0;
        while (!tasks.empty()) {
            // Taken out of the deque before it runs, so that a task that enqueues or clears others
            // does not disturb the entry being executed.
            Task task = std::move(tasks.front());
            tasks.pop_front();
            task();
            ++ran;
        }
        return ran;
    }
    // Public so that a test can clear it, which destroys the pending tasks unrun together with
    // what they captured.
    std::deque<Task> tasks;
};

// The compared length is clamped to the text's end, so a text shorter than the start compares
// unequal and nothing is thrown.
bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The size is checked first: with a shorter text the unsigned subtraction would wrap around and
// compare would throw out_of_range.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class SdkFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The UUID keeps runs at the same time, and folders left by an aborted run, apart.
        root = fs::temp_directory_path() / ("orvex-sdk-files-" + OrvexMox::generateUUID());
        fs::create_directories(root);
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner rights are given back first, since a folder without them cannot be emptied. Both
        // calls take an error code, so that a failed cleanup does not throw out of the teardown.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    // Binary mode keeps line ends as given on Windows. The stream is a temporary that closes at
    // the end of the statement, so the file is complete on return. The parent folder must exist; a
    // failed open is silent.
    void put(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file; use
    // fs::exists where the difference matters.
    std::string get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // One _ex call in its future form, run to completion on the manual queue.
    template <typename Call>
    auto runEx(Call call) {
        auto future = call(files);
        // A wait of zero only polls: the result must not be there before the queue has run.
        EXPECT_NE(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        // Each call is expected to make exactly one task. Once it has run, the get below does not
        // block.
        EXPECT_EQ(queue.runAll(), 1u);
        return future.get();
    }

    fs::path root;
    ManualQueue queue;
    // Declared after the queue it is built on, because members are initialized in the order of
    // declaration and destroyed in reverse.
    async_filesystem_ex files{queue};
};

} // namespace

TEST_F(SdkFiles, PathDescriptions) {
    const std::string missing = describePathStatus("P ", root / "missing", emptyStreamFailure());
    EXPECT_TRUE(startsWith(missing, "P " + utf8Path(root / "missing") +
                                        " Raw reason: system err code: iostream:1 message: " +
                                        emptyStreamFailure().what() + "\n"));
    EXPECT_TRUE(endsWith(missing, "path does not exist \n"));

    put(root / "f", "x");
    const std::string present = describePathStatus("", root / "f", emptyStreamFailure());
    // The nine permission flags may each be set or not, since they depend on the platform and the
    // umask; only their order is fixed.
    EXPECT_TRUE(std::regex_search(
        present, std::regex("path exists\npermissions: [r-][w-][x-][r-][w-][x-][r-][w-][x-]\n$")))
        << present;

    const std::string two =
        twoPathFailureText("M", std::make_error_code(std::errc::file_exists), root / "a", root / "b");
    EXPECT_TRUE(
        startsWith(two, "M, system error code:(" + std::to_string(int(std::errc::file_exists)) + ") "));
    EXPECT_LT(two.find(" path from: " + utf8Path(root / "a")), two.find(" path to: " + utf8Path(root / "b")));
}

TEST_F(SdkFiles, WorkersRoundTripEveryByte) {
    // The length is given because the text holds a zero byte, where a plain C string would end.
    // The 22 bytes are 21 written ones and the literal's closing zero. CR LF and 0x1A are there
    // because text mode on Windows would alter them or stop at them.
    const std::string bytes("line\r\nnext\n\x1a tail\0end", 22);
    EXPECT_FALSE(writeFileContent(root / "a" / "b" / "c.json", bytes));
    EXPECT_EQ(get(root / "a" / "b" / "c.json"), bytes);
    auto read = readFileContent(root / "a" / "b" / "c.json");
    ASSERT_TRUE(read.isValid());
    EXPECT_EQ(read.value(), bytes);
    // Nothing but the target is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "a" / "b"), fs::directory_iterator()), 1);

    // Writing over a longer file must leave nothing of the old content behind.
    EXPECT_FALSE(writeFileContent(root / "a" / "b" / "c.json", "short"));
    EXPECT_EQ(get(root / "a" / "b" / "c.json"), "short");
    EXPECT_FALSE(writeFileContent(root / "notes.tmp", "tmp target"));
    EXPECT_EQ(get(root / "notes.tmp"), "tmp target");

    // An empty file is a valid result with an empty string, not a failure.
    put(root / "empty", "");
    EXPECT_EQ(readFileContent(root / "empty").value(), "");

    // Names beyond ASCII reach the file system as they are, also on Windows.
    const fs::path accented = root / pathFromUtf8("caf\xC3\xA9") / pathFromUtf8("\xC3\xBC \xE2\x82\xAC.json");
    EXPECT_FALSE(writeFileContent(accented, "euro"));
    EXPECT_EQ(readFileContent(accented).value(), "euro");
    EXPECT_TRUE(fs::exists(accented));

    auto missing = readFileContent(root / "missing");
    ASSERT_FALSE(missing.isValid());
    EXPECT_EQ(missing.error()->code(), 78);
    EXPECT_TRUE(
        startsWith(missing.error()->description(), "Read file exception" + utf8Path(root / "missing")));
    EXPECT_EQ(readFileContent(root).error()->code(), 78);
}

TEST_F(SdkFiles, WorkerFailuresNameTheirStep) {
    put(root / "file", "x");
    // Here "file" is a regular file, so the folders below it cannot be made. The write stops at
    // that step and gives the folder code 73, not the write code 79 that a bad target gives
    // further down.
    auto error = writeFileContent(root / "file" / "below" / "c.json", "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 73);
    EXPECT_EQ(createFoldersForFile(root / "file" / "below" / "c.json")->code(), 73);
    EXPECT_FALSE(createFoldersForFile(root / "new" / "c.json"));
    EXPECT_TRUE(fs::is_directory(root / "new"));

    fs::create_directory(root / "target-is-folder");
    error = writeFileContent(root / "target-is-folder", "x");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 79);
    EXPECT_TRUE(
        startsWith(error->description(), "Write file exception" + utf8Path(root / "target-is-folder")));
    // The three entries are file, new and target-is-folder, so the failed write left no extra file
    // beside its target.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 3);
}

TEST_F(SdkFiles, OperationsReportTheirCodes) {
    put(root / "a", "A");
    put(root / "b", "B");
    // Copying onto an existing file fails and leaves its content alone.
    ErrorPtr error = runEx([&](auto& f) { return f.copy_file_ex(root / "a", root / "b"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 76);
    EXPECT_TRUE(startsWith(error->description(), "Cannot copy folders or files, system error code:("));
    EXPECT_NE(error->description().find(" path from: "), std::string::npos);
    EXPECT_EQ(get(root / "b"), "B");
    EXPECT_FALSE(runEx([&](auto& f) { return f.copy_file_ex(root / "a", root / "c"); }));
    EXPECT_EQ(get(root / "c"), "A");

    // Creating a folder that is already there counts as success, for the single form and for the
    // nested one.
    EXPECT_FALSE(runEx([&](auto& f) { return f.create_directory_ex(root / "d"); }));
    EXPECT_FALSE(runEx([&](auto& f) { return f.create_directory_ex(root / "d"); }));
    EXPECT_FALSE(runEx([&](auto& f) { return f.create_directories_ex(root / "d" / "e" / "f"); }));
    EXPECT_FALSE(runEx([&](auto& f) { return f.create_directories_ex(root / "d" / "e" / "f"); }));
    // The single form does not make parents: x is missing, so y fails.
    error = runEx([&](auto& f) { return f.create_directory_ex(root / "x" / "y"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 73);
    EXPECT_TRUE(startsWith(error->description(), "Cannot create folder, system error, system error code:("));
    error = runEx([&](auto& f) { return f.create_directories_ex(root / "a" / "below"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 73);

    // Removing something that does not exist is no error. A folder that still has content is one
    // for remove_ex, as seen with "full" below, but not for remove_all_ex.
    EXPECT_FALSE(runEx([&](auto& f) { return f.remove_ex(root / "missing"); }));
    EXPECT_FALSE(runEx([&](auto& f) { return f.remove_all_ex(root / "missing"); }));
    EXPECT_FALSE(runEx([&](auto& f) { return f.remove_all_ex(root / "d"); }));
    EXPECT_FALSE(fs::exists(root / "d"));
    fs::create_directories(root / "full" / "inner");
    error = runEx([&](auto& f) { return f.remove_ex(root / "full"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 74);

    // Unlike the copy, a rename onto an existing file succeeds.
    EXPECT_FALSE(runEx([&](auto& f) { return f.rename_ex(root / "a", root / "c"); }));
    EXPECT_EQ(get(root / "c"), "A");
    error = runEx([&](auto& f) { return f.rename_ex(root / "missing", root / "z"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 75);
}

TEST_F(SdkFiles, ReadingAndWritingThroughTheLayer) {
    EXPECT_FALSE(runEx([&](auto& f) { return f.write_content_ex(root / "new" / "deep" / "c.json", "{}"); }));
    EXPECT_EQ(runEx([&](auto& f) { return f.read_content_ex(root / "new" / "deep" / "c.json"); }).value(),
              "{}");

    auto missing = runEx([&](auto& f) { return f.read_content_ex(root / "missing"); });
    EXPECT_EQ(missing.error()->code(), 78);
    EXPECT_TRUE(startsWith(missing.error()->description(), "Read file exception"));

    orvexLumoLib::ValueOrError<std::string> viaCallback;
    // The callback form words its failure differently from the future form: it puts its own text
    // first and the worker's code in brackets. For reading both codes are 78.
    files.read_content_ex(root / "missing", [&](auto result) { viaCallback = std::move(result); });
    EXPECT_EQ(queue.runAll(), 1u);
    ASSERT_TRUE(viaCallback.error());
    EXPECT_EQ(viaCallback.error()->code(), 78);
    EXPECT_TRUE(startsWith(viaCallback.error()->description(),
                           "Cannot read content of file: , internal error info:(78) "));

    put(root / "file", "x");
    ErrorPtr writeError;
    files.write_content_ex(root / "file" / "below" / "c.json", "x",
                           [&](ErrorPtr e) { writeError = std::move(e); });
    queue.runAll();
    ASSERT_TRUE(writeError);
    // For writing the two codes differ: the callback gets 79, while the 73 of the failed folder
    // step shows only inside the text.
    EXPECT_EQ(writeError->code(), 79);
    EXPECT_TRUE(startsWith(writeError->description(), "Cannot write content to file, intrnal error:(73) "));
}

TEST_F(SdkFiles, CallbacksRunInTheTaskAndEmptyOnesAreSkipped) {
    // Starts as a real error, so that the null seen later must come from the callback, which gets
    // null on success.
    ErrorPtr seen = OrvexMox::makeMoxError(OrvexMox::kMoxErrorInvalidPath, "unset");
    bool called = false;
    files.create_directory_ex(root / "d", [&](ErrorPtr e) {
        called = true;
        seen = e;
    });
    EXPECT_FALSE(called);
    queue.runAll();
    EXPECT_TRUE(called);
    EXPECT_FALSE(seen);

    files.create_directory_ex(root / "x" / "y", [&](ErrorPtr e) { seen = e; });
    queue.runAll();
    ASSERT_TRUE(seen);
    EXPECT_TRUE(startsWith(seen->description(), "Cannot create folder, system error code:("));

    // With an empty callback the work is still done: both tasks run and the folder is gone
    // afterwards.
    files.remove_ex(root / "d", async_filesystem_ex::ErrorCallback());
    files.read_content_ex(root / "d", async_filesystem_ex::ContentCallback());
    EXPECT_EQ(queue.runAll(), 2u);
    EXPECT_FALSE(fs::exists(root / "d"));
}

TEST_F(SdkFiles, ADroppedTaskBreaksThePromise) {
    auto future = files.remove_ex(root / "missing");
    auto plain = files.copy_file(root / "missing", root / "x");
    // Destroying the tasks destroys their unfulfilled promises, so get throws a broken promise and
    // does not block forever.
    queue.tasks.clear();
    EXPECT_THROW(future.get(), std::future_error);
    EXPECT_THROW(plain.get(), std::future_error);

    // The plain future forms carry the standard library's exceptions.
    auto failing = files.copy_file(root / "missing", root / "x");
    queue.runAll();
    EXPECT_THROW(failing.get(), fs::filesystem_error);
}

TEST_F(SdkFiles, ResultsArriveOnTheQueuesThread) {
    auto serial = OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    async_filesystem_ex onThread(*serial);
    std::promise<std::thread::id> ranOn;
    onThread.create_directory_ex(root / "t", [&](ErrorPtr) { ranOn.set_value(std::this_thread::get_id()); });
    auto id = ranOn.get_future();
    // The bounded wait makes a stuck queue fail the test, where a plain get would hang it.
    ASSERT_EQ(id.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(id.get(), std::this_thread::get_id());
    auto write = onThread.write_content_ex(root / "t" / "f", "v");
    ASSERT_EQ(write.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(write.get());
}

TEST_F(SdkFiles, ContentStorage) {
    FileBasedContentStorage storage(root / "store" / "links.json", files);
    std::string loaded = "unset";
    // A file that does not exist loads as an empty string. The start value "unset" shows that the
    // callback ran.
    storage.load([&](std::string text) { loaded = std::move(text); });
    queue.runAll();
    EXPECT_EQ(loaded, "");

    bool written = false;
    // The folder "store" does not exist yet, so the dump has to create it.
    storage.dump("content", [&](bool ok) { written = ok; });
    queue.runAll();
    EXPECT_TRUE(written);
    storage.load([&](std::string text) { loaded = std::move(text); });
    queue.runAll();
    EXPECT_EQ(loaded, "content");

    put(root / "empty", "");
    FileBasedContentStorage empty(root / "empty", files);
    empty.load([&](std::string text) { loaded = std::move(text); });
    queue.runAll();
    EXPECT_EQ(loaded, "");

    // The parent "empty" is a regular file, so the dump must fail. The flag is set to true
    // beforehand, so that false can only come from the callback.
    FileBasedContentStorage blocked(root / "empty" / "below", files);
    written = true;
    blocked.dump("x", [&](bool ok) { written = ok; });
    queue.runAll();
    EXPECT_FALSE(written);
}

TEST(CachePaths, NamesFromOutsideStayInTheCacheFolder) {
    const fs::path root = "root";
    EXPECT_EQ(cacheFolderPath(root), root / "cache");
    // Near misses of reserved names that must pass: COM10 has two digits and CON_ one character
    // more than the device name.
    for (const char* name : {"item", "COM10", "CON_", "report.pdf", ".hidden"})
        EXPECT_EQ(cacheItemPath(root, name), root / "cache" / name) << name;
    // Refused are the empty name, Windows device names in either case and with extensions, path
    // separators, dot names, a dot or blank at the end, and characters such as colon, question
    // mark and tab.
    for (const char* name : {"", "CON", "con", "COM0", "CON.tar.gz", "LPT1.txt", "a/b", "a\\b", "..", ".",
                             "name.", "name ", "a:b", "x?", "tab\t"}) {
        try {
            // A refused name throws, so the next line is reached only when the name was accepted.
            cacheItemPath(root, name);
            ADD_FAILURE() << "accepted " << name;
        } catch (const ErrorPtr& error) {
            EXPECT_EQ(error->code(), 2) << name;
        }
    }
}
