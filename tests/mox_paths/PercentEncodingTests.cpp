/*
 * Checks percent encoding and the Unicode normalization that comes before it. The encoder objects
 * work on raw bytes and keep a fixed set of characters. The entry points first bring the text into
 * composed form, then encode it, and fail with an error when it is not valid UTF-8. Refusals are
 * also checked through the log records they leave.
 */
#include "../support/LogSearch.h"
#include "DefaultPlatformFunctions.h"

#include <OrvexMox/Error.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PathUtilities.h>
#include <OrvexMox/PercentEncoder.h>
#include <OrvexMox/UnicodeNormalization.h>
#include <gtest/gtest.h>

using namespace OrvexMox;
using namespace OrvexMox::PathUtilities;

namespace {

// The same letter in two spellings: one code point, or an "e" followed by a combining accent.
// Normalization must turn the second into the first.
const std::string kEAcute = "\xC3\xA9";
const std::string kDecomposedEAcute = "e\xCC\x81";

// Takes any of the entry points, since they share one signature. The fallback text lets a failed
// call show up as a mismatch instead of reading a missing value.
std::string encoded(Optional<std::string> (*encoder)(const std::string&, std::shared_ptr<Error>*),
                    const std::string& text) {
    std::shared_ptr<Error> error;
    auto result = encoder(text, &error);
    EXPECT_TRUE(result.isValid()) << text;
    EXPECT_FALSE(error);
    return result.valueOr("<none>");
}

} // namespace

TEST(Normalization, ComposesAndRejectsMalformedText) {
    std::shared_ptr<Error> error;
    EXPECT_EQ(NormalizeNFC(kDecomposedEAcute, &error).value(), kEAcute);
    EXPECT_EQ(NormalizeNFC("plain", &error).value(), "plain");
    EXPECT_EQ(NormalizeNFC("", &error).value(), "");
    EXPECT_FALSE(error);
    // Read up to the first NUL byte.
    EXPECT_EQ(NormalizeNFC(kDecomposedEAcute + std::string("\0x", 2), &error).value(), kEAcute);

    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    EXPECT_FALSE(NormalizeNFC("a\xFF", &error).isValid());
    ASSERT_TRUE(error);
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorOperationRefused));
    EXPECT_TRUE(
        OrvexTest::countRecordsContaining(
            logger, "failed on unicode normalization because there is invalid UTF-8 format character") == 1);
}

TEST(Normalization, ATextBeyondTheNormalizersLengthIsAnAssertionOfNormalizeNFC) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    EXPECT_TRUE(fitsNormalizerLength(size_t{1} << 20));
    EXPECT_TRUE(logger.records().empty());
    // The first length that no longer fits into 32 bits. Passing just the number avoids building a
    // text of that size.
    EXPECT_FALSE(fitsNormalizerLength(size_t{1} << 32));
    const auto records = logger.recordsInDomain("mox.assertion.fail");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].message.find("Assertion failed: len == wstr.length() -- too long"),
              std::string::npos)
        << records[0].message;
    // The helper is called directly here, yet the record names NormalizeNFC.
    EXPECT_EQ(records[0].function, "NormalizeNFC");
}

TEST(PercentEncoding, EachEncoderKeepsItsSet) {
    EXPECT_EQ(kUnreservedEncoder.encode("a b~-_.%/" + kEAcute), "a%20b~-_.%25%2F%C3%A9");
    EXPECT_EQ(kUnreservedAndSlashEncoder.encode("a b/c"), "a%20b/c");
    EXPECT_EQ(kUnreservedAndReservedEncoder.encode(":/?#[]@!$&'()*+,;= %"), ":/?#[]@!$&'()*+,;=%20%25");
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes += static_cast<char>(b);
    const std::string everything = kUnreservedEncoder.encode(allBytes);
    // Kept are 52 letters, 10 digits and "-", ".", "_", "~", which makes 66. The other 190 bytes,
    // NUL among them, take three characters each: 66 + 570 = 636.
    EXPECT_EQ(everything.size(), 66 + (256 - 66) * 3u);
}

TEST(PercentEncoding, EntryPointsNormalizeFirst) {
    EXPECT_EQ(encoded(percentEncodeExceptUnreserved, "a b"), "a%20b");
    EXPECT_EQ(encoded(percentEncodeExceptUnreserved, kDecomposedEAcute), "%C3%A9");
    EXPECT_EQ(encoded(percentEncodeExceptUnreserved, "../x"), "..%2Fx");

    EXPECT_EQ(encoded(escapeForURLPathVariable, "/a b/c"), "a%20b/c");
    // Only one leading slash is dropped.
    EXPECT_EQ(encoded(escapeForURLPathVariable, "//x"), "/x");
    EXPECT_EQ(encoded(escapeForURLPathVariable, ""), "");

    // A percent sign followed by two hex digits is taken as already encoded and stays, case
    // included. Any other is encoded itself, as in "%zz" or the cut-off "%4".
    EXPECT_EQ(encoded(percentEncodeExceptReservedForURITemplates, "%2f"), "%2f");
    EXPECT_EQ(encoded(percentEncodeExceptReservedForURITemplates, "100%"), "100%25");
    EXPECT_EQ(encoded(percentEncodeExceptReservedForURITemplates, "%zz"), "%25zz");
    EXPECT_EQ(encoded(percentEncodeExceptReservedForURITemplates, "%4"), "%254");
    EXPECT_EQ(encoded(percentEncodeExceptReservedForURITemplates, "?#&/ " + kDecomposedEAcute),
              "?#&/%20%C3%A9");
}

TEST(PercentEncoding, MalformedTextFailsEveryEntryPoint) {
    for (auto* encoder : {percentEncodeExceptUnreserved, percentEncodeExceptReservedForURITemplates,
                          escapeForURLPathVariable}) {
        std::shared_ptr<Error> error;
        EXPECT_FALSE(encoder("bad\xC3", &error).isValid());
        EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorOperationRefused));
        // The error pointer may be null; the missing value alone then reports the failure.
        EXPECT_FALSE(encoder("bad\xC3", nullptr).isValid());
    }
}

TEST(PercentEncoding, ANonASCIIByteInTheSetIsRefused) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    const PercentEncoder encoder("a\xC3\xA9");
    // Two records because the letter consists of two bytes, each refused on its own. The
    // constructor carries on, so "a" is still kept and the letter is encoded.
    EXPECT_EQ(OrvexTest::countRecordsContaining(logger, "Assertion failed: uch < MAX -- map too small"), 2u);
    for (const auto& record : logger.recordsInDomain("mox.assertion.fail")) {
        EXPECT_EQ(record.function, "PercentEncoder");
    }
    EXPECT_EQ(encoder.encode("a" + kEAcute), "a%C3%A9");
}
