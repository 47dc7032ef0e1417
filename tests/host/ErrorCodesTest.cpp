/*
 * Checks how SDK results and escaped exceptions turn into the host's ErrorCode values, and what is
 * logged and traced on the way. The tests call the mapping functions directly and read the records
 * from the fixture's sinks. Logging and the trace level are switched through global functions, so
 * tests that depend on a setting set it themselves before the call. The returned code does not
 * depend on either switch.
 */
#include "ErrorCodes.h"

#include "HostTestFixture.h"

#include <dovizoz/Threads.h>
#include <map>

namespace host_test {
namespace {

using LumoLibManager::detail::errorCodeForSdkCode;
using LumoLibManager::detail::ValueOrErrorToErrorCode;
using namespace LumoLibManager;

class ErrorCodesTest : public HostTest {};

TEST_F(ErrorCodesTest, SdkCodesMapByNumberAlone) {
    const std::map<int32_t, ErrorCode> mapped{
        {11, ElementNotFound},   {17, StorageError},      {31, StorageError}, {32, StorageError},
        {21, NetworkError},      {22, NetworkError},      {23, NetworkError}, {24, ReadOnly},
        {47, UserNotAuthorized}, {49, UserNotAuthorized},
    };
    // The range runs past both ends of the table and through its gaps, so neighbours such as 12 or
    // 48 are shown to give UnknownError and not the code next to them.
    for (int32_t code = -2; code <= 90; ++code) {
        const auto found = mapped.find(code);
        EXPECT_EQ(errorCodeForSdkCode(code), found == mapped.end() ? UnknownError : found->second) << code;
    }
    // The domain plays no part.
    const auto otherDomain = std::make_shared<OrvexMox::Error>("SomeOtherDomain", 21, "connection", nullptr);
    EXPECT_EQ(ValueOrErrorToErrorCode(orvexLumoLib::ValueOrError<std::string>(otherDomain)), NetworkError);
    // A placeholder result that was never set carries its own error.
    EXPECT_EQ(ValueOrErrorToErrorCode(orvexLumoLib::ValueOrError<std::string>()), UnknownError);
}

// The error's own description is dropped: the record carries the SDK's default text for code 47,
// so the same code reads alike wherever it arises.
TEST_F(ErrorCodesTest, EachFailureIsLoggedWithItsCodeAndTheCodesOwnText) {
    dovizoz::logging::SetLoggingEnabled(true);
    const orvexLumoLib::ValueOrError<std::string> failed(sdkError(47, "a description of its own"));
    EXPECT_EQ(ValueOrErrorToErrorCode(failed), UserNotAuthorized);

    const auto failures = sinks.failures();
    ASSERT_EQ(failures.size(), 1u);
    const dovizoz::logging::LogMessage& record = failures.front();
    EXPECT_EQ(record.severity, 4);
    EXPECT_EQ(record.category, "LumoLibManager");
    EXPECT_EQ(record.threadId, dovizoz::threads::GetCurrentThreadID());
    // The clock is read again here, after the record was written, so the times are compared within
    // a window and not for equality.
    EXPECT_LE(std::chrono::abs(record.time - dovizoz::logging::CurrentLogTime()), std::chrono::seconds(5));
    ASSERT_EQ(record.properties.size(), 2u);
    EXPECT_EQ(record.properties[0].first, "underlyingErrorCode");
    EXPECT_EQ(std::get<int64_t>(record.properties[0].second), 47);
    EXPECT_EQ(record.properties[1].first, "underlyingErrorDescription");
    EXPECT_EQ(std::get<std::string>(record.properties[1].second), _orvexLumoLib::defaultErrorMessage(47));
    // The recorded place is inside the mapping header and not in the test. The file is matched by
    // part of its path, since the full path depends on the build.
    EXPECT_NE(record.source.file.find("ErrorCodes.h"), std::string::npos) << record.source.file;
    EXPECT_GT(record.source.line, 0u);
    EXPECT_NE(record.source.function.find("ValueOrErrorToErrorCode"), std::string::npos)
        << record.source.function;
}

// With no error object there is no code to log, so -1 and an empty text are recorded. Exceptions
// from outside the SDK are logged with 0, which keeps the two cases apart.
TEST_F(ErrorCodesTest, AResultWithoutAnErrorIsLoggedAsMinusOne) {
    LumoLibManager::detail::TraceSwitch traceSwitch;
    EXPECT_EQ(LumoLibManager::detail::mapFailure(nullptr, traceSwitch,
                                                 LumoLibManager::detail::FailureSource::current()),
              UnknownError);
    const auto failures = sinks.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(std::get<int64_t>(failures[0].properties[0].second), -1);
    EXPECT_EQ(std::get<std::string>(failures[0].properties[1].second), "");
}

TEST_F(ErrorCodesTest, AnExceptionThatIsNoSdkErrorIsLoggedWithItsText) {
    dovizoz::logging::SetLoggingEnabled(true);
    // The text of bad_alloc differs between standard libraries, so it is taken from an instance. A
    // thrown int has no text at all and gets a fixed one.
    const std::vector<std::pair<std::exception_ptr, std::string>> cases{
        {std::make_exception_ptr(std::runtime_error("the host's own failure")), "the host's own failure"},
        {std::make_exception_ptr(std::bad_alloc()), std::bad_alloc().what()},
        {std::make_exception_ptr(42), "an exception of unknown type"},
    };
    for (const auto& [thrown, text] : cases) {
        // Cleared in each round, so that the count of one record applies to the current case.
        sinks.clear();
        EXPECT_EQ(LumoLibManager::detail::mapEscapedFailure(thrown), UnknownError) << text;
        const auto failures = sinks.failures();
        ASSERT_EQ(failures.size(), 1u) << text;
        EXPECT_EQ(std::get<int64_t>(failures[0].properties[0].second), 0) << text;
        EXPECT_EQ(std::get<std::string>(failures[0].properties[1].second), text);
    }
}

// Failures are traced at level 4: a setting of 4 lets the line through, while 3 and -1 hold it
// back.
TEST_F(ErrorCodesTest, TheTraceLineFollowsTheTraceSettings) {
    const orvexLumoLib::ValueOrError<bool> failed(sdkError(11));
    dovizoz::debug::SetTraceLevel("LumoLibManager", -1);
    EXPECT_EQ(ValueOrErrorToErrorCode(failed), ElementNotFound);
    EXPECT_TRUE(sinks.traces().empty());

    // A change of the settings is seen at the next failure.
    dovizoz::debug::SetTraceLevel("LumoLibManager", 4);
    EXPECT_EQ(ValueOrErrorToErrorCode(failed), ElementNotFound);
    const auto traces = sinks.traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].level, 4);
    EXPECT_EQ(traces[0].category, "LumoLibManager");
    // The line includes its own line ending, and the description is the SDK's default text for
    // code 11.
    EXPECT_EQ(traces[0].text,
              "Request ended in failure, underlyingErrorCode: 11, underlyingErrorDescription: \"" +
                  _orvexLumoLib::defaultErrorMessage(11) + "\"\r\n");

    dovizoz::debug::SetTraceLevel("LumoLibManager", 3); // below the failures' level
    EXPECT_EQ(ValueOrErrorToErrorCode(failed), ElementNotFound);
    // The sinks were not cleared, so the one trace is still that of level 4 and the last call
    // added none.
    EXPECT_EQ(sinks.traces().size(), 1u);
    dovizoz::debug::SetTraceLevel("LumoLibManager", -1);
}

// Both outputs are skipped, yet the mapping still runs: code 24 gives ReadOnly.
TEST_F(ErrorCodesTest, WithLoggingAndTracingOffNothingIsWrittenAndTheCodeStillComes) {
    dovizoz::logging::SetLoggingEnabled(false);
    dovizoz::debug::SetTraceLevel("LumoLibManager", -1);
    EXPECT_EQ(ValueOrErrorToErrorCode(orvexLumoLib::ValueOrError<int>(sdkError(24))), ReadOnly);
    dovizoz::logging::SetLoggingEnabled(true);
    EXPECT_TRUE(sinks.messages().empty());
    EXPECT_TRUE(sinks.traces().empty());
}

} // namespace
} // namespace host_test
