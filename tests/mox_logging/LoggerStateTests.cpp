// Each suite here runs in a process of its own (see CMakeLists.txt): the logger can be replaced
// only once per process.

#include "../support/CapturingLogger.h"
#include "OrvexMox/Logging.h"

#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <thread>
#include <vector>

using namespace OrvexMox;
using OrvexTest::CapturingLogger;

namespace {

// The line break that ends the last record adds no empty entry, so the size of the result is the
// number of lines written.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// The time stamp is matched but not captured, because it differs from run to run.
const std::regex kLinePattern(R"((\S+) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");

// The level, and what follows the time stamp.
std::pair<std::string, std::string> parse(const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, kLinePattern)) {
        // A line of another shape comes back whole with an empty level, so the failing comparison
        // can show it.
        return {"", line};
    }
    return {match[1], match[2]};
}

} // namespace

TEST(LogDefault, ThresholdStartsAtError) {
    for (LogLevel level :
         {MOX_LOG_LEVEL_TRACE, MOX_LOG_LEVEL_DEBUG, MOX_LOG_LEVEL_INFO, MOX_LOG_LEVEL_WARN}) {
        EXPECT_FALSE(isLoggingEnabled("any", level)) << level;
    }
    EXPECT_TRUE(isLoggingEnabled("any", MOX_LOG_LEVEL_ERROR));
    EXPECT_TRUE(isLoggingEnabled("any", MOX_LOG_LEVEL_ALWAYS));

    // setLogLevel returns the threshold it replaces, so each call here also confirms the one
    // before it.
    EXPECT_EQ(setLogLevel(MOX_LOG_LEVEL_TRACE), MOX_LOG_LEVEL_ERROR);
    EXPECT_TRUE(isLoggingEnabled("any", MOX_LOG_LEVEL_TRACE));
    EXPECT_EQ(setLogLevel(MOX_LOG_LEVEL_NEVER), MOX_LOG_LEVEL_TRACE);
    // NEVER lies above ALWAYS as a threshold and silences even those records.
    EXPECT_FALSE(isLoggingEnabled("any", MOX_LOG_LEVEL_ALWAYS));
    // The threshold is shared by the whole process, so it goes back to its starting value for the
    // other tests of this suite.
    EXPECT_EQ(setLogLevel(MOX_LOG_LEVEL_ERROR), MOX_LOG_LEVEL_NEVER);
}

TEST(LogDefault, RecordsGoToStandardError) {
    testing::internal::CaptureStderr();
    MOX_LOG("mox.test", MOX_LOG_LEVEL_WARN, "dropped");
    MOX_LOG("mox.test", MOX_LOG_LEVEL_ERROR, "kept " << 1);
    setLogLevel(MOX_LOG_LEVEL_NEVER);
    MOX_LOG("mox.test", MOX_LOG_LEVEL_ALWAYS, "dropped too");
    // Assertion records do not ask the threshold.
    MOX_ASSERT(1 + 1 == 3, "arithmetic");
    setLogLevel(MOX_LOG_LEVEL_ERROR);
    const auto written = lines(testing::internal::GetCapturedStderr());

    // Of the four statements above only two write: the ERROR record and the assertion. The WARN
    // record is below the threshold, and the ALWAYS record meets NEVER.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(parse(written[0]).first, "ERROR");
    // The source line is matched as any number, so edits above do not break the test. TestBody is
    // the function that the TEST macro generates around this code.
    EXPECT_TRUE(std::regex_match(
        parse(written[0]).second,
        std::regex(R"(mox\.test LoggerStateTests\.cpp:\d+ \(TestBody\) -- mox-kx v7\.1\.1 kept 1)")))
        << written[0];
    EXPECT_EQ(parse(written[1]).first, "ALWAYS");
    EXPECT_TRUE(std::regex_match(
        parse(written[1]).second,
        std::regex(
            R"(mox\.assertion\.fail LoggerStateTests\.cpp:\d+ \(TestBody\) -- mox-kx v7\.1\.1 Assertion failed: 1 \+ 1 == 3 -- arithmetic)")))
        << written[1];
}

TEST(LogDefault, RecordOfLevelNeverWritesTheAssertionFirst) {
    DefaultLogger logger;
    testing::internal::CaptureStderr();
    // Calling the logger directly skips the threshold that the macro asks first, which is how a
    // record of level NEVER can reach it at all.
    logger.log("mox.test", MOX_LOG_LEVEL_NEVER, "src/f.cpp", 7, "fn", "message");
    const auto written = lines(testing::internal::GetCapturedStderr());

    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(parse(written[0]).first, "ALWAYS");
    EXPECT_NE(parse(written[0]).second.find("mox.assertion.fail MoxLogging.cpp:"), std::string::npos)
        << written[0];
    EXPECT_NE(
        written[0].find("-- mox-kx v7.1.1 Assertion failed: false -- MOX_LOG_LEVEL_NEVER should never be "
                        "used for output."),
        std::string::npos);
    // The assertion does not stop the record, which follows under the name UNKNOWN. The directory
    // is cut from the path, and the message has no version in front because it did not come
    // through the macro.
    EXPECT_EQ(parse(written[1]).first, "UNKNOWN");
    EXPECT_EQ(parse(written[1]).second, "mox.test f.cpp:7 (fn) -- message");
}

TEST(LogDefault, ConcurrentLinesStayWhole) {
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    // A long payload makes it likelier that output from two threads would mix if a record were not
    // written in one piece.
    const std::string payload(200, 'x');
    testing::internal::CaptureStderr();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRecords; ++i) {
                    MOX_LOG("mox.test", MOX_LOG_LEVEL_ERROR, "t" << t << " " << payload << " end");
                }
            });
        }
        // The threshold may change while others log; both values keep ERROR records.
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                setLogLevel(i % 2 ? MOX_LOG_LEVEL_ERROR : MOX_LOG_LEVEL_TRACE);
            }
            setLogLevel(MOX_LOG_LEVEL_ERROR);
        });
        // Every thread must be finished before the captured output is read, or the count below
        // could fall short.
        for (auto& thread : threads) {
            thread.join();
        }
    }
    const auto written = lines(testing::internal::GetCapturedStderr());
    // 8 threads with 200 records each make 1600 lines. A lost record lowers the count, and a stray
    // line break raises it.
    ASSERT_EQ(written.size(), size_t(kThreads * kRecords));
    // The records come from inside a lambda, hence operator() as the function name. The single
    // digit after t is enough only while there are at most ten threads.
    const std::regex whole(
        R"(mox\.test LoggerStateTests\.cpp:\d+ \(operator\(\)\) -- mox-kx v7\.1\.1 t\d x{200} end)");
    for (const auto& line : written) {
        ASSERT_EQ(parse(line).first, "ERROR") << line;
        ASSERT_TRUE(std::regex_match(parse(line).second, whole)) << line;
    }
}

TEST(LogReplace, FirstReplacementWinsAndLaterOnesAreRefused) {
    // Static, because the library keeps the pointer after this test returns.
    static CapturingLogger logger;
    Logger* previous = setLogger(&logger);
    EXPECT_NE(dynamic_cast<DefaultLogger*>(previous), nullptr);

    // The notice about the replacement goes to the new logger, not to the one it replaces.
    auto records = logger.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].domain, "mox.logger");
    EXPECT_EQ(records[0].level, MOX_LOG_LEVEL_INFO);
    EXPECT_EQ(records[0].message,
              "mox-kx v7.1.1 The default MOX logger has been replaced. Any further attempts to "
              "do so will be ignored.");
    logger.clear();

    static CapturingLogger other;
    // A refused call returns nullptr and leaves the first replacement in place. Passing nullptr is
    // refused in the same way, so logging cannot be switched off at this point.
    EXPECT_EQ(setLogger(&other), nullptr);
    EXPECT_EQ(setLogger(nullptr), nullptr);
    EXPECT_TRUE(other.records().empty());
    records = logger.records();
    // One assertion for each refused call, both sent to the logger that is still installed.
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        EXPECT_EQ(record.domain, "mox.assertion.fail");
        EXPECT_EQ(record.level, MOX_LOG_LEVEL_ALWAYS);
        EXPECT_EQ(record.message,
                  "mox-kx v7.1.1 Assertion failed: currentLogger == &defaultLogger -- The default "
                  "MOX Logger object has already been replaced!");
    }

    // The threshold belongs to the default logger only.
    logger.clear();
    setLogLevel(MOX_LOG_LEVEL_NEVER);
    EXPECT_TRUE(isLoggingEnabled("mox.test", MOX_LOG_LEVEL_TRACE));
    MOX_LOG("mox.test", MOX_LOG_LEVEL_TRACE, "fine");
    EXPECT_EQ(logger.records().size(), 1u);
}

TEST(LogReplaceQuiet, NoNoticeWhenTheNewLoggerDoesNotWantIt) {
    static CapturingLogger logger;
    // Must come before setLogger, which logs its notice at INFO during the call. With the
    // threshold at WARN the notice is not wanted.
    logger.setThreshold(MOX_LOG_LEVEL_WARN);
    // A result other than nullptr shows that the replacement took place, though without a notice.
    EXPECT_NE(setLogger(&logger), nullptr);
    EXPECT_TRUE(logger.records().empty());
}

TEST(LogOff, NullLoggerSwitchesLoggingOffForGood) {
    // As the first replacement, nullptr is accepted and returns the default logger like any other.
    Logger* previous = setLogger(nullptr);
    EXPECT_NE(dynamic_cast<DefaultLogger*>(previous), nullptr);
    EXPECT_FALSE(isLoggingEnabled("any", MOX_LOG_LEVEL_ALWAYS));

    testing::internal::CaptureStderr();
    // With no logger installed, a direct call and a failed assertion both do nothing, even at the
    // highest level.
    log("mox.test", MOX_LOG_LEVEL_ALWAYS, __FILE__, __LINE__, "fn", "nothing");
    MOX_ASSERT(false, "nowhere");
    EXPECT_STREQ(logLevelToString(MOX_LOG_LEVEL_NEVER), "UNKNOWN");
    static CapturingLogger late;
    // The null logger has used up the one replacement, so this is refused. The assertion about the
    // refusal has nowhere to go either, which is why standard error stays empty.
    EXPECT_EQ(setLogger(&late), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(isLoggingEnabled("any", MOX_LOG_LEVEL_ALWAYS));
    EXPECT_TRUE(late.records().empty());
}
