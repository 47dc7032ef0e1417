/*
 * Checks how errors are printed, compared, copied and searched along their chain of underlying
 * errors. Errors are built with the make functions or directly as objects, and HTTP errors draw
 * their facts from fake responses. The printed form follows from the description entries, which
 * list only what an error has, so several tests check entries and text together. Searching a chain
 * hands out shared pointers and therefore needs an error that is owned by one.
 */
#include "../support/FakeHTTPResponse.h"
#include "OrvexMox/Error.h"
#include "OrvexMox/MoxErrorUtilities.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace OrvexMox;
using OrvexTest::FakeHTTPResponse;

namespace {

// Takes the base pointer, so errors of each class go through the same stream operator.
std::string printed(const std::shared_ptr<Error>& error) {
    std::ostringstream out;
    out << error;
    return out.str();
}

} // namespace

// The inner HTTP error has neither response nor cause, so only its domain line is printed. The
// text ends without a newline, also after the closing bracket.
TEST(ErrorTextForm, MoxErrorOverHTTPErrorWithoutResponse) {
    auto error = makeMoxError(kMoxErrorHTTPFailed, "No HTTP response", makeHTTPError(nullptr, nullptr));
    EXPECT_EQ(printed(error), "Error with domain: OrvexMoxErrorDomain\n"
                              "  description: No HTTP response\n"
                              "  error code: 47\n"
                              "  underlying error: [\n"
                              "    Error with domain: OrvexHTTPErrorDomain\n"
                              "  ]");
}

// Each level shifts its block by two more spaces, and the closing bracket lines up with the
// "underlying error" line that opened it. Errors made from a code alone have no description line.
TEST(ErrorTextForm, ThreeDeepChainIndentsByTwo) {
    auto error = makeMoxErrorWithCode(kMoxErrorInvalidPath,
                                      makeMoxErrorWithCode(kMoxErrorPathExists, makeMoxError(-3, "root")));
    EXPECT_EQ(printed(error), "Error with domain: OrvexMoxErrorDomain\n"
                              "  error code: 1\n"
                              "  underlying error: [\n"
                              "    Error with domain: OrvexMoxErrorDomain\n"
                              "    error code: 2\n"
                              "    underlying error: [\n"
                              "      Error with domain: OrvexMoxErrorDomain\n"
                              "      description: root\n"
                              "      error code: -3\n"
                              "    ]\n"
                              "  ]");
}

TEST(ErrorTextForm, EmptyPointerAndReferenceForms) {
    // The null form ends with a newline, unlike the text of a real error.
    EXPECT_EQ(printed(nullptr), "nullptr\n");

    std::ostringstream byReference;
    // An empty description is left out and does not print as an empty line.
    byReference << *makeMoxError(kMoxErrorDataHandlerFailed, "");
    EXPECT_EQ(byReference.str(), "Error with domain: OrvexMoxErrorDomain\n  error code: 5");

    // A pointer to a subclass prints through the same operator.
    std::shared_ptr<MoxError> subclass = std::make_shared<MoxError>(7, "x", nullptr);
    std::ostringstream bySubclass;
    bySubclass << subclass;
    EXPECT_EQ(bySubclass.str(), "Error with domain: OrvexMoxErrorDomain\n  description: x\n  error code: 7");
    std::shared_ptr<const Error> constant = subclass;
    std::ostringstream byConstant;
    byConstant << constant;
    EXPECT_EQ(byConstant.str(), bySubclass.str());
}

TEST(ErrorTextForm, DescribeErrorUsesTheGivenIndent) {
    std::ostringstream out;
    auto error = makeMoxErrorWithCode(kMoxErrorNotFound, makeMoxErrorWithCode(kMoxErrorReadFailed));
    // The given string is put before every entry in place of a line break with its indent, and a
    // nested error adds two spaces to it. That is why the inner entries start with "|  " and the
    // last bracket with "|".
    describeError(error.get(), out, "|");
    EXPECT_EQ(out.str(), "Error with domain: OrvexMoxErrorDomain|error code: 3|underlying error: [|  "
                         "Error with domain: OrvexMoxErrorDomain|  error code: 4|]");
}

TEST(HTTPErrorEntries, ReportExchangeFacts) {
    auto response = FakeHTTPResponse::make(404, "not here", {{"x-request-id", "req-1"}});
    auto error = makeHTTPError(nullptr, response);
    // code() reports the status of the response, while the stored code stays 0. Equality uses the
    // stored one, as ErrorEquality shows.
    EXPECT_EQ(error->code(), 404);
    EXPECT_EQ(error->storedCode(), 0);
    const Error::DescriptionEntries expected{
        {"body", "not here"}, {"request id", "req-1"}, {"status", "404"}};
    EXPECT_EQ(*error->descriptionEntries(), expected);
    EXPECT_EQ(printed(error), "Error with domain: OrvexHTTPErrorDomain\n"
                              "  body: not here\n"
                              "  request id: req-1\n"
                              "  status: 404");
}

TEST(HTTPErrorEntries, StatusWithoutValueBodyCutAndAbsentParts) {
    struct Case {
        int32_t status;
        size_t bodySize;
        const char* statusText;
        size_t printedBody;
    };
    // The sizes lie around the limit of 1000 characters: 1001 is cut to 1000, while 1000 and 999
    // stay whole. An empty body gives no entry. Status 0 and -1 print as "[none]", and 1 is the
    // smallest that prints as a number.
    for (const Case& c : {Case{0, 1001, "[none]", 1000}, Case{-1, 1000, "[none]", 1000},
                          Case{200, 0, "200", 0}, Case{1, 999, "1", 999}}) {
        SCOPED_TRACE(c.status);
        auto error = makeHTTPError(nullptr, FakeHTTPResponse::make(c.status, std::string(c.bodySize, 'b')));
        auto entries = error->descriptionEntries();
        EXPECT_EQ(entries->at("status"), c.statusText);
        EXPECT_EQ(entries->count("request id"), 0u);
        EXPECT_EQ(entries->count("error code"), 0u);
        if (c.printedBody == 0) {
            EXPECT_EQ(entries->count("body"), 0u);
        } else {
            EXPECT_EQ(entries->at("body"), std::string(c.printedBody, 'b'));
        }
    }

    auto withoutResponse = makeHTTPError(nullptr, nullptr);
    EXPECT_EQ(withoutResponse->code(), 0);
    // Without a response there is not even a "[none]" status, which appears only when a response
    // exists but has no usable status.
    EXPECT_TRUE(withoutResponse->descriptionEntries()->empty());
}

TEST(ErrorEquality, DomainAndStoredCodeOnly) {
    // Neither the description nor the underlying error counts in the comparison.
    EXPECT_EQ(*makeMoxError(kMoxErrorNotFound, "one"),
              *makeMoxError(kMoxErrorNotFound, "two", makeMoxErrorWithCode(9)));
    EXPECT_NE(*makeMoxErrorWithCode(kMoxErrorNotFound), *makeMoxErrorWithCode(kMoxErrorReadFailed));
    // Both codes are 3, so only the domain tells these two apart. The next comparison is the
    // reverse: a plain Error equals a MoxError if domain and code agree.
    EXPECT_NE(*makeMoxErrorWithCode(kMoxErrorNotFound), *makeErrorWithDomain(kPosixErrorDomain, 3));
    EXPECT_EQ(*makeErrorWithDomain(kMoxErrorDomain, kMoxErrorNotFound),
              *makeMoxErrorWithCode(kMoxErrorNotFound));
    // HTTP errors report different codes but store 0.
    EXPECT_EQ(*makeHTTPError(nullptr, FakeHTTPResponse::make(404)),
              *makeHTTPError(nullptr, FakeHTTPResponse::make(500)));
    // EXPECT_EQ would use operator==, so operator!= is called directly to see it return false.
    EXPECT_FALSE(*makeMoxErrorWithCode(kMoxErrorInvalidPath) != *makeMoxErrorWithCode(kMoxErrorInvalidPath));
}

TEST(ErrorClasses, EntriesOfPosixSqliteAndOtherDomains) {
    auto posix = makePosixError(2);
    EXPECT_EQ(posix->domain(), "OrvexPosixErrorDomain");
    EXPECT_EQ(posix->descriptionEntries()->at("errno"), "2");
    EXPECT_EQ(posix->descriptionEntries()->count("error code"), 0u);

    auto sqlite = makeSqliteError(2067, "UNIQUE constraint failed");
    EXPECT_EQ(sqlite->domain(), "OrvexSqliteErrorDomain");
    // The result code is the low byte of SQLite's extended code: 2067 is 8 * 256 + 19, which
    // leaves 19.
    EXPECT_EQ(sqlite->code(), 19);
    const Error::DescriptionEntries sqliteEntries{
        {"description", "UNIQUE constraint failed"}, {"extended code", "2067"}, {"result code", "19"}};
    EXPECT_EQ(*sqlite->descriptionEntries(), sqliteEntries);
    EXPECT_EQ(std::static_pointer_cast<SqliteError>(sqlite)->extendedCode(), 2067);

    auto associated = std::make_shared<int>(5);
    auto strata = makeStrataError(4, "conflict", associated);
    EXPECT_EQ(strata->domain(), "OrvexStrataErrorDomain");
    EXPECT_EQ(strata->description(), "conflict");
    // Compares pointers, so the error must hold the very object it was given and not a copy of it.
    EXPECT_EQ(std::static_pointer_cast<StrataError>(strata)->associated(), associated);
    EXPECT_EQ(makeStrataErrorWithCode(4, nullptr)->description(), "");
    EXPECT_EQ(makeXMPError(4)->domain(), "OrvexXMPErrorDomain");
    EXPECT_EQ(Win32PlatformError(5, "denied").domain(), "OrvexPlatformErrorDomain");
    EXPECT_EQ(BasePlatformError(5, "", nullptr).descriptionEntries()->at("error code"), "5");
}

TEST(ErrorDetails, UnknownKeyIsEmptyAndSetReplaces) {
    auto error = makeMoxErrorWithCode(kMoxErrorInvalidPath);
    EXPECT_TRUE(error->detail("none").empty());
    error->setDetail("group", {{"a", "1"}, {"b", "2"}});
    // The second call replaces the whole group and does not merge into it, so "a" and "b" are
    // gone.
    error->setDetail("group", {{"c", "3"}});
    EXPECT_EQ(error->detail("group"), (Error::DetailGroup{{"c", "3"}}));

    // A copy has its own details and is not owned by a shared pointer yet.
    Error copy(*error);
    copy.setDetail("group", {{"d", "4"}});
    EXPECT_EQ(error->detail("group"), (Error::DetailGroup{{"c", "3"}}));
    // The copy lives on the stack, and copying does not pass on the original's ownership, so there
    // is no shared pointer to itself that rootError could return.
    EXPECT_THROW(copy.rootError(), std::bad_weak_ptr);
}

TEST(ErrorChain, FindByDomainAndRoot) {
    auto root = makePosixError(13, std::string("open"));
    // Builds a chain of three: a Mox error outside, the HTTP error with status 500 inside it, and
    // the POSIX error as the root.
    auto error = makeErrorFromHTTPResponse(nullptr, FakeHTTPResponse::make(500), {}, root);

    auto http = error->findErrorInChainWithDomain(kHTTPErrorDomain);
    ASSERT_TRUE(http);
    EXPECT_TRUE(isHTTPErrorWithCode(http, 500));
    // The search starts with the error it is called on, so the outermost error finds itself. A
    // domain that is not in the chain gives a null pointer.
    EXPECT_EQ(error->findErrorInChainWithDomain(kMoxErrorDomain), error);
    EXPECT_EQ(error->findErrorInChainWithDomain("OrvexLumoLibrariesErrorDomain"), nullptr);
    EXPECT_EQ(error->rootError(), root);
    EXPECT_EQ(root->rootError(), root);

    MoxError unowned(1, "", nullptr);
    // The domain matches at once, yet the call throws, since an error on the stack has no shared
    // pointer to return.
    EXPECT_THROW(unowned.findErrorInChainWithDomain(kMoxErrorDomain), std::bad_weak_ptr);
}
