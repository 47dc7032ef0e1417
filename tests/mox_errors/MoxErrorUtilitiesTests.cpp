/*
 * Checks how errors are built, recognised, handed to out-parameters and turned into text. Errors
 * form a chain: one made from an HTTP response wraps an HTTP error, which wraps the underlying
 * error given by the caller, and the tests walk that chain through underlyingError(). The
 * out-parameter test reuses one ErrorPtr, so its steps depend on what the step before left there.
 * The last two tests compare description text, so indentation, line breaks and numbering are part
 * of the expected result.
 */
#include "../support/FakeHTTPResponse.h"
#include "OrvexMox/MoxErrorUtilities.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

using namespace OrvexMox;
using OrvexTest::FakeHTTPResponse;

// The code depends on more than the hundreds digit: 500, 503 and 599 give 63, but 501 and 507 do
// not, and 408 joins them from the 4xx range. 600 lies just past that range and gives 47. Among
// the small values 5 alone gives 138, while 1, 20, 36 and 100001 give 137. Zero still counts as a
// status, so its description ends in ": 0".
TEST(ErrorFromHTTPResponse, StatusTable) {
    struct Case {
        int32_t status;
        int32_t code;
    };
    const Case cases[] = {{507, 49}, {429, 134}, {500, 63}, {503, 63}, {599, 63}, {501, 47},
                          {408, 63}, {5, 138},   {1, 137},  {20, 137}, {36, 137}, {100001, 137},
                          {600, 47}, {404, 47},  {401, 47}, {200, 47}, {0, 47},   {499, 47}};
    for (const Case& c : cases) {
        // Rows share the same assertion lines, so the trace is what names the failing status.
        SCOPED_TRACE(c.status);
        auto response = FakeHTTPResponse::make(c.status);
        auto error = makeErrorFromHTTPResponse(nullptr, response);
        EXPECT_TRUE(isMoxErrorWithCode(error, c.code));
        EXPECT_EQ(error->description(), "Unexpected HTTP status code: " + std::to_string(c.status));
        auto http = error->underlyingError();
        // The static cast below does no check of its own, so a wrong type has to end the test
        // here.
        ASSERT_TRUE(isHTTPError(http));
        EXPECT_EQ(std::static_pointer_cast<HTTPError>(http)->response(), response);
    }
}

TEST(ErrorFromHTTPResponse, MissingOrNegativeStatusAndDetail) {
    auto underlying = makeMoxErrorWithCode(kMoxErrorConnectionLost);
    auto error = makeErrorFromHTTPResponse(
        nullptr, nullptr, std::string("Unexpected read data after data available"), underlying);
    // A null response and a negative status are treated alike: both give this code and the text
    // "No HTTP response". A detail is appended after ". ".
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorHTTPFailed));
    EXPECT_EQ(error->description(), "No HTTP response. Unexpected read data after data available");
    // Two steps down: the first is the HTTP error, which exists even without a response, and the
    // second is the caller's error.
    EXPECT_EQ(error->underlyingError()->underlyingError(), underlying);

    auto negative = makeErrorFromHTTPResponse(nullptr, FakeHTTPResponse::make(-1));
    EXPECT_TRUE(isMoxErrorWithCode(negative, kMoxErrorHTTPFailed));
    EXPECT_EQ(negative->description(), "No HTTP response");

    // An empty detail is not the same as no detail. It still adds the separator, so the text ends
    // in "404. " with a trailing space.
    auto withEmptyDetail = makeErrorFromHTTPResponse(nullptr, FakeHTTPResponse::make(404), std::string());
    EXPECT_EQ(withEmptyDetail->description(), "Unexpected HTTP status code: 404. ");
    EXPECT_EQ(makeErrorFromHTTPResponse(nullptr, FakeHTTPResponse::make(404))->description(),
              "Unexpected HTTP status code: 404");
}

TEST(ErrorMakers, MoxErrorWithHTTPErrorAndDomain) {
    auto response = FakeHTTPResponse::make(401);
    // Here the caller picks the code and the description; the status 401 shows only in the HTTP
    // error beneath.
    auto error = makeMoxErrorWithHTTPError(kMoxErrorAuthenticationFailed, nullptr, response,
                                           std::string("Authentication Failure"));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorAuthenticationFailed));
    EXPECT_EQ(error->description(), "Authentication Failure");
    EXPECT_TRUE(isHTTPErrorWithCode(error->underlyingError(), 401));
    // Nothing is filled in for a description left out, not even the "No HTTP response" text.
    EXPECT_EQ(makeMoxErrorWithHTTPError(kMoxErrorHTTPFailed, nullptr, nullptr)->description(), "");

    auto plain = makeErrorWithDomain("SomeDomain", -7);
    EXPECT_EQ(plain->domain(), "SomeDomain");
    EXPECT_EQ(plain->code(), -7);
    EXPECT_EQ(plain->description(), "");
    EXPECT_EQ(plain->underlyingError(), nullptr);
}

TEST(ErrorMakers, PosixAndXMPDescriptionsFromErrnoText) {
    // The wording of errno texts differs between systems, so it is asked for at run time. It is
    // copied at once because strerror may reuse its buffer on a later call.
    const std::string text = std::strerror(2);
    EXPECT_EQ(makePosixError(2)->description(), text);
    EXPECT_EQ(makePosixError(2, std::string("open"))->description(), "open: " + text);
    EXPECT_EQ(makePosixError(2)->code(), 2);
    EXPECT_EQ(makeXMPError(2, std::string("read"))->description(), "read: " + text);
}

TEST(OutErrors, SetAndPropagate) {
    // Callers who don't want the error pass null, and both setters must accept that.
    setMoxError(nullptr, kMoxErrorInvalidPath, "ignored");
    setMoxErrorWithCode(nullptr, kMoxErrorInvalidPath);

    // Starting from an unrelated error shows that the setter replaces it.
    ErrorPtr out = makeMoxErrorWithCode(99);
    setMoxError(&out, kMoxErrorReadFailed, "Failed to read file");
    EXPECT_TRUE(isMoxErrorWithCode(out, kMoxErrorReadFailed));
    EXPECT_EQ(out->description(), "Failed to read file");
    setMoxErrorWithCode(&out, kMoxErrorNoFileOrFolder);
    EXPECT_TRUE(isMoxErrorWithCode(out, kMoxErrorNoFileOrFolder));
    // The whole error is replaced, so "Failed to read file" must not survive from the step before.
    EXPECT_EQ(out->description(), "");

    auto error = makeMoxErrorWithCode(kMoxErrorNotFound);
    // The result says whether there was an error, not whether it could be stored, so a null target
    // still gives true.
    EXPECT_TRUE(propagateError(nullptr, error));
    EXPECT_TRUE(propagateError(&out, error));
    EXPECT_EQ(out, error);
    // A null error clears the target, which lets one variable serve several calls in a row.
    EXPECT_FALSE(propagateError(&out, nullptr));
    EXPECT_EQ(out, nullptr);

    out = error;
    // The flag alone decides both the result and whether the target is written. With false the old
    // error stays; with true even a null error is stored, and the result is still true.
    EXPECT_FALSE(propagateErrorIf(false, &out, makeMoxErrorWithCode(8)));
    EXPECT_EQ(out, error);
    EXPECT_TRUE(propagateErrorIf(true, &out, nullptr));
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(propagateErrorIf(true, nullptr, error));
}

TEST(ErrorTests, DomainCodeAndGroup) {
    // A null error answers false to every test here, even when asked for HTTP code 0.
    const ErrorPtr none;
    EXPECT_FALSE(isMoxError(none));
    EXPECT_FALSE(isMoxErrorWithCode(none, kMoxErrorUnexpected));
    EXPECT_FALSE(isHTTPError(none));
    EXPECT_FALSE(isHTTPErrorWithCode(none, 0));
    EXPECT_FALSE(isMoxErrorInCodeGroup(none));
    EXPECT_EQ(asMoxError(none), nullptr);

    auto mox = makeMoxErrorWithCode(kMoxErrorTimeout);
    EXPECT_TRUE(isMoxError(mox));
    EXPECT_FALSE(isMoxErrorWithCode(mox, kMoxErrorConnectionLost));
    EXPECT_EQ(asMoxError(mox), mox);
    auto posix = makePosixError(76);
    EXPECT_FALSE(isMoxError(posix));
    // An error of another domain gives null, while a Mox error comes back as the same object.
    EXPECT_EQ(asMoxError(posix), nullptr);

    // The group is 104 and 110 to 113. The second loop probes the neighbours on both sides, so a
    // range stretched by one would fail.
    for (int32_t code : {104, 110, 111, 112, 113}) {
        EXPECT_TRUE(isMoxErrorInCodeGroup(makeMoxErrorWithCode(code))) << code;
    }
    for (int32_t code : {103, 105, 109, 114}) {
        EXPECT_FALSE(isMoxErrorInCodeGroup(makeMoxErrorWithCode(code))) << code;
    }
    // 110 is in the group, but the domain has to match as well as the number.
    EXPECT_FALSE(isMoxErrorInCodeGroup(makeErrorWithDomain(kPosixErrorDomain, 110)));

    // The HTTP test asks the response's status, not the stored 0.
    auto http = makeHTTPError(nullptr, FakeHTTPResponse::make(503));
    EXPECT_TRUE(isHTTPErrorWithCode(http, 503));
    EXPECT_FALSE(isHTTPErrorWithCode(http, 0));
}

namespace {

// Returns a fixed id and path so that the expected texts can be written out in full.
class Component : public ErrorComponent {
public:
    Component(std::string id, std::string path)
        : mId(std::move(id))
        , mPath(std::move(path)) {}
    std::string componentId() const override { return mId; }
    std::string componentPath() const override { return mPath; }

private:
    std::string mId;
    std::string mPath;
};

} // namespace

TEST(ErrorWithComponents, Texts) {
    EXPECT_EQ(describeErrorWithComponents(nullptr), "[no error]");

    // The code 41 announces failed components, but a plain error carries no list, so it prints in
    // the plain form.
    auto plain41 = makeMoxError(kMoxErrorComponentsFailed, "partial");
    EXPECT_EQ(describeErrorWithComponents(plain41),
              "Error with domain: OrvexMoxErrorDomain\n  description: partial\n  error code: 41");

    FailedComponentTaggedError::FailedComponents failed{
        {std::make_shared<Component>("c1", "/a/b"),
         makeMoxError(kMoxErrorReadFailed, "Failed to read file")}};
    auto tagged =
        std::make_shared<FailedComponentTaggedError>(kMoxErrorComponentsFailedAlternate, "", failed, nullptr);
    // The empty description leaves out its line. The nested error's heading is not indented, but
    // its fields are, and this form ends with a line break where the plain one does not.
    EXPECT_EQ(describeErrorWithComponents(tagged),
              "Error with domain: OrvexMoxErrorDomain\n"
              "  error code: 42\n"
              "The following are the list of component failures:\n"
              "    1. Component Id:c1, Component Path: /a/b, with error:\n"
              "Error with domain: OrvexMoxErrorDomain\n"
              "       description: Failed to read file\n"
              "       error code: 4\n");

    // Other codes of the same type print plainly.
    auto tagged43 = std::make_shared<FailedComponentTaggedError>(43, "", failed, nullptr);
    EXPECT_EQ(describeErrorWithComponents(tagged43),
              "Error with domain: OrvexMoxErrorDomain\n  error code: 43");
}

TEST(ErrorWithComponents, NumbersEveryComponent) {
    FailedComponentTaggedError::FailedComponents failed{
        {std::make_shared<Component>("x", "p1"), makeMoxErrorWithCode(kMoxErrorInvalidPath)},
        {std::make_shared<Component>("y", "p2"), makeMoxErrorWithCode(kMoxErrorPathExists)},
        {std::make_shared<Component>("z", "p3"), makeMoxErrorWithCode(kMoxErrorNotFound)}};
    const std::string text = describeErrorWithComponents(
        std::make_shared<FailedComponentTaggedError>(kMoxErrorComponentsFailed, "", failed, nullptr));
    for (const char* part :
         {"  1. Component Id:", "  2. Component Id:", "  3. Component Id:", "Id:x, Component Path: p1",
          "Id:y, Component Path: p2", "Id:z, Component Path: p3"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // Three components must give exactly three numbers, starting at 1.
    EXPECT_EQ(text.find("  4. "), std::string::npos);
}
