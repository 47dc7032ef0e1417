/*
 * Checks how platform failure codes become Error objects and how they are read back, with one set
 * of tests for Windows and one for POSIX. The check functions turn a call's result into true or
 * false and fill the out error only on failure. getPlatformErrorCode goes the other way and
 * searches a chain of underlying errors for the code. The Windows tests also divert the debug
 * output, to count the messages written while errors are made.
 */
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PlatformError.h>
#include <cerrno>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

using namespace OrvexMox;

namespace {

using Entries = Error::DescriptionEntries;

} // namespace

#ifdef _WIN32

namespace {

// Kept outside the fixture because the sink is a plain function pointer and cannot carry a
// reference to the test object.
std::vector<std::wstring> debugOutput;
void captureDebugOutput(const wchar_t* text) {
    debugOutput.emplace_back(text);
}

class Win32PlatformErrors : public ::testing::Test {
protected:
    void SetUp() override {
        debugOutput.clear();
        // The sink is shared by the process, so the previous one is remembered here and put back
        // in TearDown.
        previous = Detail::setDebugOutputSink(&captureDebugOutput);
    }
    void TearDown() override { Detail::setDebugOutputSink(previous); }

    Detail::DebugOutputSink previous = nullptr;
};

} // namespace

TEST_F(Win32PlatformErrors, Win32CodeEntries) {
    const auto error = makeWin32PlatformError(ERROR_ACCESS_DENIED);
    ASSERT_NE(dynamic_cast<Win32PlatformErrorImpl*>(error.get()), nullptr);
    EXPECT_EQ(error->domain(), "OrvexPlatformErrorDomain");
    EXPECT_EQ(error->code(), 5);
    ASSERT_FALSE(error->description().empty());
    // System message texts end in a line break, which must not reach the description.
    EXPECT_NE(error->description().back(), '\n');
    const auto entries = error->descriptionEntries();
    EXPECT_EQ(*entries, (Entries{{"win32 error", "5"}, {"description", error->description()}}));
    ASSERT_EQ(debugOutput.size(), 1u);
    EXPECT_FALSE(debugOutput[0].empty());
}

TEST_F(Win32PlatformErrors, HResultEntries) {
    const auto wrapped = makeWin32PlatformError(0x80070005);
    // A failing HRESULT has its top bit set, so the signed code is negative. In 0x80070005 the
    // facility is 7, Win32, and the low 16 bits give the code 5. 0x80004005 below has facility 0
    // and therefore gets no win32 entry.
    EXPECT_LT(wrapped->code(), 0);
    const auto wrappedEntries = wrapped->descriptionEntries();
    EXPECT_EQ(wrappedEntries->at("hresult"), "0x80070005");
    EXPECT_EQ(wrappedEntries->at("win32 error"), "5");
    EXPECT_FALSE(wrappedEntries->contains("error code"));

    const auto general = makeWin32PlatformError(0x80004005);
    const auto generalEntries = general->descriptionEntries();
    EXPECT_EQ(generalEntries->at("hresult"), "0x80004005");
    EXPECT_FALSE(generalEntries->contains("win32 error"));
    EXPECT_TRUE(generalEntries->contains("description"));
}

TEST_F(Win32PlatformErrors, CodeWithoutMessage) {
    const auto error = makeWin32PlatformError(0x2AAAAAAA);
    // The system has no text for this code. The description entry is then left out instead of
    // being empty, and the debug output still receives one line.
    EXPECT_EQ(error->description(), "");
    EXPECT_EQ(*error->descriptionEntries(), (Entries{{"win32 error", std::to_string(0x2AAAAAAA)}}));
    ASSERT_EQ(debugOutput.size(), 1u);
    EXPECT_EQ(debugOutput[0], L"Unformated error\n");
}

TEST_F(Win32PlatformErrors, ResultChecks) {
    ErrorPtr out = makeMoxError(kMoxErrorInvalidPath, "kept");
    const auto kept = out;
    // The two checks read their argument in opposite ways: an HRESULT of 0 or above is success,
    // while a Win32 result is a failure when it is 0. Success leaves an earlier error in place and
    // writes no debug output.
    EXPECT_TRUE(checkHResult(0, &out));
    EXPECT_TRUE(checkHResult(1, &out));
    EXPECT_TRUE(checkWin32Result(1, &out));
    EXPECT_EQ(out, kept);
    EXPECT_TRUE(debugOutput.empty());

    EXPECT_FALSE(checkHResult(static_cast<int32_t>(0x80070002), &out));
    uint32_t code = 0;
    ASSERT_TRUE(getPlatformErrorCode(out, &code));
    EXPECT_EQ(code, 0x80070002u);

    // checkWin32Result takes the code from the last error, so nothing may come between this line
    // and the check.
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(checkWin32Result(0, &out));
    EXPECT_EQ(out->code(), 2);

    setWin32PlatformError(5, nullptr);
    // Two messages for the two failed checks. The call with a null out error adds none.
    EXPECT_EQ(debugOutput.size(), 2u);
}

TEST_F(Win32PlatformErrors, PlatformCodeThroughAChain) {
    const auto chain = makeMoxError(kMoxErrorNoFileOrFolder, "", makeWin32PlatformError(2));
    uint32_t code = 0;
    EXPECT_TRUE(getPlatformErrorCode(chain, &code));
    EXPECT_EQ(code, 2u);
    // Without a place for the code the answer is false, although the chain does contain one.
    EXPECT_FALSE(getPlatformErrorCode(chain, nullptr));
    code = 77;
    EXPECT_FALSE(getPlatformErrorCode(makeMoxError(kMoxErrorNoFileOrFolder, ""), &code));
    // A chain without a platform error leaves the caller's value alone, so a default set
    // beforehand stays valid.
    EXPECT_EQ(code, 77u);
}

#else

TEST(PosixPlatformErrors, ErrorsCarryTheErrnoValue) {
    ErrorPtr out;
    // errno must be set directly before the call that reads it, since library calls in between may
    // change it.
    errno = ENOENT;
    setErrorFromLastError(&out);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->domain(), "OrvexPosixErrorDomain");
    EXPECT_EQ(out->code(), ENOENT);
    EXPECT_EQ(out->descriptionEntries()->at("errno"), std::to_string(ENOENT));

    const auto kept = out;
    // A result of 0 is success and keeps the earlier error; -1 below takes its code from errno.
    EXPECT_TRUE(checkPosixResult(0, &out));
    EXPECT_EQ(out, kept);
    errno = EACCES;
    EXPECT_FALSE(checkPosixResult(-1, &out));
    EXPECT_EQ(out->code(), EACCES);

    // A null out error is accepted and ignored.
    setPosixError(EEXIST, nullptr);
    setPosixError(EEXIST, &out);
    EXPECT_EQ(out->code(), EEXIST);
}

TEST(PosixPlatformErrors, PlatformCodeThroughAChain) {
    // The code sits one level down, under a MoxError that has a code of its own. The search must
    // return the platform's code and not the outer one.
    const auto chain = makeMoxError(kMoxErrorNoFileOrFolder, "", makePosixError(ENOENT));
    uint32_t code = 0;
    EXPECT_TRUE(getPlatformErrorCode(chain, &code));
    EXPECT_EQ(code, static_cast<uint32_t>(ENOENT));
    EXPECT_FALSE(getPlatformErrorCode(chain, nullptr));
    code = 77;
    EXPECT_FALSE(getPlatformErrorCode(makeMoxError(kMoxErrorNoFileOrFolder, ""), &code));
    EXPECT_EQ(code, 77u);
}

#endif
