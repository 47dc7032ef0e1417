/*
 * Exercises logging at both ends: the default sink, which turns a message into one line and picks
 * a stream by level, and the internal logger that stands between callers and a sink. In the
 * internal logger's tests a message must pass the logger's threshold, then the sink's isEnabled,
 * before it reaches the sink's log; errors and fatals are followed by a flush. Those tests steer a
 * recording sink through its public flags between calls and then read the lists it filled. The
 * default logger writes into string streams, either passed in or swapped in behind the standard
 * ones.
 */
#include "queues/EnhancedTaskQueue.h"
#include "settings/DefaultLogger.h"
#include "settings/LoggerInternal.h"

#include <OrvexMox/TaskQueue.h>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace _orvexLumoLib;
using namespace orvexLumoLib;

namespace {

// One log call as the sink received it. The texts are copied because the pointers handed to a sink
// need not outlive the call, for example when the message was built just for it.
struct Entry {
    uint32_t level;
    std::string tag;
    std::string message;
    uint64_t queueId;
    std::string file;
    uint64_t line;
};

// A sink that records what reaches it, with switchable answers to its two questions.
class RecordingSink : public Logger {
public:
    bool wantsTimeStamp() override { return timeStamp; }
    bool isEnabled(uint32_t level, const char* tag) override {
        // Noting the question before answering separates two kinds of silence: a message stopped
        // by the threshold leaves this list empty, while one the sink refuses adds an item here
        // and none to the entries.
        asked.emplace_back(level, tag);
        return enabled;
    }
    void flush() override { ++flushes; }
    void log(uint32_t level, const char* tag, const char* message, uint64_t queueId, const char* file,
             uint64_t line) override {
        // A call without a source passes a null file, and a std::string must not be built from
        // null, so it is stored as empty text. Tag and message have no such guard and must not be
        // null.
        entries.push_back({level, tag, message, queueId, file ? file : "", line});
    }

    bool timeStamp = false;
    bool enabled = true;
    int flushes = 0;
    std::vector<std::pair<uint32_t, std::string>> asked;
    std::vector<Entry> entries;
};

// Puts the standard streams' buffers aside for the object's life, to see what the default logger writes.
class StandardStreamsCapture {
public:
    // rdbuf(new) installs the new buffer and returns the old one, so one expression both redirects
    // and saves. It relies on the string streams being declared before the saved pointers: members
    // are built in declaration order, and the buffers must exist before they are handed out.
    StandardStreamsCapture()
        : savedOut(std::cout.rdbuf(out.rdbuf()))
        , savedErr(std::cerr.rdbuf(err.rdbuf())) {}
    // The body runs before the members are destroyed, so the standard streams get their own
    // buffers back while the string buffers still exist. Without this they would go on writing
    // into freed memory.
    ~StandardStreamsCapture() {
        std::cout.rdbuf(savedOut);
        std::cerr.rdbuf(savedErr);
    }
    std::ostringstream out;
    std::ostringstream err;

private:
    std::streambuf* savedOut;
    std::streambuf* savedErr;
};

} // namespace

TEST(DefaultLogger, WritesOneLinePerMessageRoutedByLevel) {
    // The source suffix appears only when a file is given: "a.cpp" and 12 add "(a.cpp @ 12)"
    // directly after the message. Error and fatal go to the second stream, the other named levels
    // to the first, and the unnamed levels 6 and 1000 to neither.
    const struct {
        uint32_t level;
        const char* file;
        uint64_t line;
        const char* expectedOut;
        const char* expectedErr;
    } cases[] = {
        {kLogLevelWarning, nullptr, 0, "Warning: [T](0): m\n", ""},
        {kLogLevelTrace, nullptr, 0, "Trace: [T](0): m\n", ""},
        {kLogLevelDebug, nullptr, 0, "Debug: [T](0): m\n", ""},
        {kLogLevelInfo, "a.cpp", 12, "Info: [T](0): m(a.cpp @ 12)\n", ""},
        {kLogLevelError, "b.cpp", 7, "", "Error: [T](0): m(b.cpp @ 7)\n"},
        {kLogLevelFatal, nullptr, 0, "", "Fatal: [T](0): m\n"},
        {6, "c.cpp", 1, "", ""},
        {1000, nullptr, 0, "", ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        DefaultLogger logger(out, err);
        logger.log(c.level, "T", "m", 0, c.file, c.line);
        EXPECT_EQ(out.str(), c.expectedOut) << c.level;
        EXPECT_EQ(err.str(), c.expectedErr) << c.level;
    }
}

TEST(DefaultLogger, UsesTheProcesssStandardStreamsByDefault) {
    StandardStreamsCapture capture;
    {
        DefaultLogger logger;
        logger.log(kLogLevelInfo, "IPCC", "to out", 2, nullptr, 0);
        logger.log(kLogLevelError, "IPCC", "to err", 3, nullptr, 0);
    }
    EXPECT_EQ(capture.out.str(), "Info: [IPCC](2): to out\n");
    EXPECT_EQ(capture.err.str(), "Error: [IPCC](3): to err\n");
}

TEST(DefaultLogger, LinesOfManyThreadsStayWhole) {
    std::ostringstream out;
    std::ostringstream err;
    DefaultLogger logger(out, err);
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The logger can be captured by reference, as every thread is joined before it goes
        // out of scope.
        threads.emplace_back([&logger, t] {
            // The letter repeats the queue id: thread 0 logs fifty times 'a' with id 0, thread 3
            // fifty times 'd' with id 3. That lets a line be checked against itself.
            const std::string message(50, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                logger.log(kLogLevelInfo, "T", message.c_str(), t, nullptr, 0);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream lines(out.str());
    std::string line;
    int count = 0;
    // Each alternative wants fifty of one letter and the whole line must match, so two lines
    // written into each other fail.
    const std::regex whole(R"(Info: \[T\]\(([0-3])\): (a{50}|b{50}|c{50}|d{50}))");
    while (std::getline(lines, line)) {
        ++count;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        // Catches a prefix of one thread joined to the text of another: a line with id 2 must
        // consist of 'c'.
        EXPECT_EQ(match[2].str()[0], 'a' + std::stoi(match[1].str()));
    }
    // Lost or run-together lines would still leave well-formed ones behind, so the total of 4 *
    // 200 = 800 is checked too.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LoggerInternal, PassesOnlyWhatTheThresholdAndTheSinkLetThrough) {
    auto sink = std::make_shared<RecordingSink>();
    const LoggerInternal logger(sink, LoggerInternal::kDefaultLevel);

    // Below the threshold the sink is not even asked.
    logger.log(kLogLevelTrace, "T", "trace");
    logger.log(kLogLevelInfo, "T", "info");
    EXPECT_TRUE(sink->asked.empty());
    EXPECT_TRUE(sink->entries.empty());

    sink->enabled = false;
    logger.log(kLogLevelWarning, "T", "refused");
    ASSERT_EQ(sink->asked.size(), 1u);
    EXPECT_EQ(sink->asked[0], std::make_pair(uint32_t{kLogLevelWarning}, std::string("T")));
    EXPECT_TRUE(sink->entries.empty());

    sink->enabled = true;
    bool built = false;
    // The text comes from a callable so that its cost is paid only for a message that gets
    // through. Debug is under the threshold, so the callable must not run, although the sink is
    // enabled again.
    logger.logLazily(kLogLevelDebug, "T", [&] {
        built = true;
        return std::string("costly");
    });
    EXPECT_FALSE(built);
    logger.logLazily(kLogLevelWarning, "HTTP Request", [&] {
        built = true;
        return std::string("built");
    });
    EXPECT_TRUE(built);
    ASSERT_EQ(sink->entries.size(), 1u);
    EXPECT_EQ(sink->entries[0].message, "built");
    EXPECT_EQ(sink->entries[0].tag, "HTTP Request");

    // A logger without a sink, as the shared data of an uninitialised manager has, logs nothing.
    const LoggerInternal silent(nullptr, 0);
    EXPECT_FALSE(silent.isEnabled(kLogLevelFatal, "T"));
    silent.log(kLogLevelFatal, "T", "nowhere");
}

TEST(LoggerInternal, FlushesTheSinkAfterErrorsAndFatals) {
    const struct {
        uint32_t level;
        int flushes;
    } cases[] = {{kLogLevelWarning, 0}, {kLogLevelError, 1}, {kLogLevelFatal, 1}};
    for (const auto& c : cases) {
        auto sink = std::make_shared<RecordingSink>();
        // The logger is a temporary that is gone after this statement; the sink is shared, so its
        // counters can still be read.
        LoggerInternal(sink, 0).log(c.level, "T", "m");
        EXPECT_EQ(sink->entries.size(), 1u);
        EXPECT_EQ(sink->flushes, c.flushes) << c.level;
    }
}

TEST(LoggerInternal, GivesTheSinkTheQueueIdAndTheSourceOfTheCall) {
    auto sink = std::make_shared<RecordingSink>();
    const LoggerInternal logger(sink, 0);
    // The call has to stay on the very next line. Anything put between the two, even a comment,
    // shifts it and breaks the comparison with the recorded line.
    const uint64_t line = __LINE__ + 1;
    logger.log(kLogLevelWarning, "T", "here");
    ASSERT_EQ(sink->entries.size(), 1u);
    EXPECT_EQ(sink->entries[0].queueId, kNoTaskQueueId);
    // Only the file name is looked for, since the folders in front of it depend on how the build
    // names its sources.
    EXPECT_NE(sink->entries[0].file.find("LoggerTests.cpp"), std::string::npos) << sink->entries[0].file;
    EXPECT_EQ(sink->entries[0].line, line);

    const EnhancedTaskQueue callback(
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal), kCallbackTaskQueueId);
    // The sink has no lock, so its list may be read again only once the job has finished writing;
    // the promise marks that moment. The five seconds turn a job that does not run into a failure
    // instead of a hang.
    std::promise<void> done;
    callback.enqueue([&] {
        logger.log(kLogLevelWarning, "T", "on the callback queue");
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(sink->entries.size(), 2u);
    EXPECT_EQ(sink->entries[1].queueId, kCallbackTaskQueueId);
}

TEST(LoggerInternal, PrefixesTheLocalDateAndTimeWhenTheSinkWantsIt) {
    auto sink = std::make_shared<RecordingSink>();
    const LoggerInternal logger(sink, 0);
    sink->timeStamp = true;
    logger.log(kLogLevelWarning, "T", "m");
    // Flipping the flag between two calls on one logger shows that the sink is asked for each
    // message, not once at construction.
    sink->timeStamp = false;
    logger.log(kLogLevelWarning, "T", "m");
    ASSERT_EQ(sink->entries.size(), 2u);
    // The date and time vary, so the middle is left open and only the full weekday at the start
    // and ": m" at the end are fixed.
    const std::regex stamped("(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday) .+: m");
    EXPECT_TRUE(std::regex_match(sink->entries[0].message, stamped)) << sink->entries[0].message;
    // The weekday is named once, in full.
    const std::regex shortWeekday("\\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun)\\b");
    EXPECT_FALSE(std::regex_search(sink->entries[0].message, shortWeekday)) << sink->entries[0].message;
    EXPECT_EQ(sink->entries[1].message, "m");
}
