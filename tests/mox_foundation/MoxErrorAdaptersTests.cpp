/*
 * Tests two scope guards that make sure an error leaving a function is a MoxError, and the UUID
 * generator. The guards act in their destructors, so each test puts them in an inner block and
 * looks at the out error after it closes. MoxErrorAdapter inspects the caller's own out error,
 * while MoxErrorReverseAdapter offers a separate slot and passes its content on. A foreign error
 * gets wrapped and logged; a MoxError or no error goes through untouched.
 */
#include "../support/CapturingLogger.h"

#include <OrvexMox/MoxErrorAdapters.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/UUID.h>
#include <gtest/gtest.h>
#include <set>

using namespace OrvexMox;

namespace {

class Adapters : public ::testing::Test {
protected:
    // The logger outlives a single test, so its records are cleared to let the counts start at
    // zero.
    void SetUp() override {
        logger = &OrvexTest::CapturingLogger::install();
        logger->clear();
    }

    std::vector<OrvexTest::LogRecord> wrapRecords() const { return logger->recordsInDomain("mox.eror"); }

    OrvexTest::CapturingLogger* logger = nullptr;
};

} // namespace

TEST_F(Adapters, NullOutErrorDoesNothing) {
    { MoxErrorAdapter adapter(nullptr); }
    {
        // Even without an out error the slot can be written to. What is put there is dropped, and
        // no wrapping is logged.
        MoxErrorReverseAdapter adapter(nullptr);
        *adapter.errorSlot() = makePosixError(2);
    }
    EXPECT_TRUE(wrapRecords().empty());
}

TEST_F(Adapters, ForeignErrorInOutErrorIsWrapped) {
    ErrorPtr out;
    const auto foreign = makePosixError(2);
    {
        MoxErrorAdapter adapter(&out);
        out = foreign;
    }
    ASSERT_TRUE(isMoxErrorWithCode(out, kMoxErrorUnexpected));
    EXPECT_EQ(out->description(), "Wrapper for unexpected non-MoxError.");
    // Compares pointers: the wrapper holds the original error object and not a copy of its text.
    EXPECT_EQ(out->underlyingError(), foreign);
    const auto records = wrapRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, MOX_LOG_LEVEL_ERROR);
    EXPECT_EQ(records[0].function, "~MoxErrorAdapter");
    EXPECT_NE(records[0].message.find("Non-MoxError did not get wrapped correctly: Error with domain: "
                                      "OrvexPosixErrorDomain"),
              std::string::npos)
        << records[0].message;
}

TEST_F(Adapters, MoxErrorAndNoErrorPassUnchanged) {
    ErrorPtr out;
    const auto mox = makeMoxError(kMoxErrorReadFailed, "Failed to read file");
    {
        MoxErrorAdapter adapter(&out);
        out = mox;
    }
    EXPECT_EQ(out, mox);
    ErrorPtr none;
    { MoxErrorAdapter adapter(&none); }
    EXPECT_FALSE(none);
    EXPECT_TRUE(wrapRecords().empty());
}

TEST_F(Adapters, ReverseAdapterPassesItsOwnSlotOn) {
    const auto earlier = makeMoxError(kMoxErrorDataHandlerFailed, "Failed to handle data");
    // Nothing is put into the slot, so the error that was already in out must survive.
    ErrorPtr out = earlier;
    { MoxErrorReverseAdapter adapter(&out); }
    EXPECT_EQ(out, earlier);

    const auto http = makeHTTPError(nullptr, nullptr);
    {
        MoxErrorReverseAdapter adapter(&out);
        *adapter.errorSlot() = http;
    }
    ASSERT_TRUE(isMoxErrorWithCode(out, kMoxErrorUnexpected));
    EXPECT_EQ(out->underlyingError(), http);
    // One record up to here: the first block, with its empty slot, logged nothing.
    ASSERT_EQ(wrapRecords().size(), 1u);
    EXPECT_EQ(wrapRecords()[0].function, "~MoxErrorReverseAdapter");

    const auto mox = makeMoxError(kMoxErrorCanceled, "Operation was canceled");
    {
        MoxErrorReverseAdapter adapter(&out);
        *adapter.errorSlot() = mox;
    }
    EXPECT_EQ(out, mox);
}

TEST(UUIDs, VersionFourTextsThatDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = generateUUID();
        ASSERT_EQ(uuid.size(), 36u);
        for (size_t at = 0; at < uuid.size(); ++at) {
            // The dashes split 36 characters into groups of 8, 4, 4, 4 and 12.
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                EXPECT_EQ(uuid[at], '-') << uuid;
            } else {
                EXPECT_TRUE(std::string("0123456789abcdef").find(uuid[at]) != std::string::npos) << uuid;
            }
        }
        // Position 14 opens the third group and holds the version. Position 19 opens the fourth;
        // its two top bits are fixed to 10, which leaves 8, 9, a or b.
        EXPECT_EQ(uuid[14], '4') << uuid;
        EXPECT_TRUE(std::string("89ab").find(uuid[19]) != std::string::npos) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}
