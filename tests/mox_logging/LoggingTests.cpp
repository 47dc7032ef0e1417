/*
 * Checks the log statement, the assertion macros and the printed line format, mostly by reading
 * back the records that reach an installed capturing logger. The fixture opens the threshold and
 * empties the record list before a test body runs, so a count of records covers that body alone.
 * The last test goes round the logger and has the line writer print into a string stream.
 */
#include "../support/CapturingLogger.h"
#include "OrvexMox/Logging.h"

#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <stdexcept>

using namespace OrvexMox;
using OrvexTest::CapturingLogger;

namespace {

class LogCaptured : public ::testing::Test {
protected:
    void SetUp() override {
        logger.setThreshold(MOX_LOG_LEVEL_TRACE);
        logger.clear();
    }
    // A body may leave the threshold as high as NEVER, so it is opened again for whatever uses
    // this logger next.
    void TearDown() override { logger.setThreshold(MOX_LOG_LEVEL_TRACE); }

    CapturingLogger& logger = CapturingLogger::install();
};

// Same layout and time zone as the stamp in a written line. std::gmtime returns shared storage, so
// its result is read at once.
std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    return text;
}

} // namespace

TEST_F(LogCaptured, StatementFormatsOnlyEnabledRecords) {
    logger.setThreshold(MOX_LOG_LEVEL_WARN);
    int formatted = 0;
    // Counts how often the macro evaluates the streamed expression: a disabled level must cost no
    // formatting.
    auto describe = [&] {
        ++formatted;
        return "value";
    };
    MOX_LOG("mox.test", MOX_LOG_LEVEL_INFO, describe());
    EXPECT_EQ(formatted, 0);
    // The statement under test must stay on the very next line, or the recorded line number no
    // longer matches.
    const int line = __LINE__ + 1;
    MOX_LOG("mox.test", MOX_LOG_LEVEL_WARN, describe() << " " << 42);
    EXPECT_EQ(formatted, 1);

    const auto records = logger.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].domain, "mox.test");
    EXPECT_EQ(records[0].level, MOX_LOG_LEVEL_WARN);
    EXPECT_EQ(records[0].file, __FILE__);
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[0].function, "TestBody");
    EXPECT_EQ(records[0].message, "mox-kx v7.1.1 value 42");
}

TEST_F(LogCaptured, StatementSwallowsWhatFormattingThrows) {
    // The declared return type makes the call streamable; a lambda that only throws would return
    // void.
    auto fails = []() -> const char* { throw std::runtime_error("while formatting"); };
    EXPECT_NO_THROW(MOX_LOG("mox.test", MOX_LOG_LEVEL_ERROR, fails()));
    EXPECT_TRUE(logger.records().empty());
}

TEST_F(LogCaptured, LoggedAssertionSkipsThresholdAndGoesOn) {
    // Even NEVER as threshold does not hold back a failed assertion, which is logged at ALWAYS.
    logger.setThreshold(MOX_LOG_LEVEL_NEVER);
    int fallback = 0;
    const int value = 3;
    if (!MOX_ASSERT(value == 4, "value must be four")) {
        fallback = 1;
    }
    EXPECT_EQ(fallback, 1);
    EXPECT_TRUE(MOX_ASSERT(value == 3, "not written"));

    const auto records = logger.records();
    // One record for two assertions: the one that held wrote nothing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].domain, "mox.assertion.fail");
    EXPECT_EQ(records[0].level, MOX_LOG_LEVEL_ALWAYS);
    EXPECT_EQ(records[0].message, "mox-kx v7.1.1 Assertion failed: value == 4 -- value must be four");
}

TEST_F(LogCaptured, DataAssertionLogsThenThrows) {
    try {
        MOX_DATA_ASSERT(false, "JSON value is not a string");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Assertion failed: false -- JSON value is not a string");
    }
    const auto records = logger.recordsInDomain("mox.data.assertion.fail");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, MOX_LOG_LEVEL_ERROR);
    EXPECT_EQ(records[0].message, "mox-kx v7.1.1 Assertion failed: false -- JSON value is not a string");
    EXPECT_NO_THROW(MOX_DATA_ASSERT(true, "holds"));
}

TEST_F(LogCaptured, LevelTexts) {
    const std::pair<int, const char*> texts[] = {{0, "TRACE"},   {1, "DEBUG"},   {2, "INFO"},
                                                 {3, "WARN"},    {4, "ERROR"},   {5, "ALWAYS"},
                                                 {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& [level, text] : texts) {
        EXPECT_STREQ(logLevelToString(static_cast<LogLevel>(level)), text) << level;
    }
    // The plain numbers above give UNKNOWN silently, so the record found below can only come from
    // NEVER.
    EXPECT_TRUE(logger.records().empty());

    EXPECT_STREQ(logLevelToString(MOX_LOG_LEVEL_NEVER), "UNKNOWN");
    const auto records = logger.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].domain, "mox.assertion.fail");
    EXPECT_EQ(records[0].level, MOX_LOG_LEVEL_ALWAYS);
    EXPECT_EQ(
        records[0].message,
        "mox-kx v7.1.1 Assertion failed: false -- MOX_LOG_LEVEL_NEVER should never be used for output.");
    EXPECT_EQ(libraryVersion(), "7.1.1");
}

TEST_F(LogCaptured, LineFormatAndFileNames) {
    struct Case {
        const char* file;
        const char* printed;
    };
    const Case cases[] = {{"C:\\src\\mox/private\\MoxLogging.cpp", "MoxLogging.cpp"},
                          {"/src/mox\\win/Queue.cpp", "Queue.cpp"},
                          {"C:\\build\\a.cpp", "a.cpp"},
                          {"plain.cpp", "plain.cpp"},
                          {"", ""},
                          {"dir/", ""}};
    // A dot does not match a line break and regex_match wants the whole text, so this also proves
    // that exactly one line is written.
    const std::regex line(R"((\S+) (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*)\n)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The clock may tick during the call, so the stamp may equal the time before or after it.
        const std::string before = utcNow();
        std::ostringstream out;
        DefaultLogger::writeLine(out, "mox.test", MOX_LOG_LEVEL_WARN, c.file, 12, "run",
                                 "mox-kx v7.1.1 text");
        const std::string after = utcNow();

        std::smatch match;
        // The match refers into this string, which must therefore outlive it.
        const std::string text = out.str();
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        EXPECT_EQ(match[1], "WARN");
        EXPECT_TRUE(match[2] == before || match[2] == after) << match[2] << " is not UTC now";
        EXPECT_EQ(match[3], "mox.test " + std::string(c.printed) + ":12 (run) -- mox-kx v7.1.1 text");
    }
    EXPECT_TRUE(logger.records().empty());
}
