/*
 * Pins down how the argument checks trim, accept and refuse text, and how they report a refusal.
 * The checks come in three shapes: some throw an error pointer, some return false and fill out
 * parameters, and some return an error pointer that is null for a valid value. Message texts are
 * mostly compared in full, character by character, so rewording one breaks a test. The last tests
 * hold the URI split against the regular expression it follows and try it on very long input.
 */
#include "foundation/ArgumentValidation.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <regex>

using namespace _orvexLumoLib;

namespace {

// The text of the SDK error of code 2 that `check` throws.
std::string thrownMessage(const std::function<void()>& check) {
    // Errors are thrown as shared pointers and caught as such; an exception of another type passes
    // through and fails the calling test. If nothing is thrown, the failure is recorded and an
    // empty string returned.
    try {
        check();
    } catch (const ErrorPointer& error) {
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns a string.
        EXPECT_EQ(error->domain(), kLumoLibrariesErrorDomain);
        EXPECT_EQ(error->code(), 2);
        return error->description();
    }
    ADD_FAILURE() << "no error thrown";
    return {};
}

// A null pointer means that the value was valid. The placeholder makes an unexpected success show
// up as a text mismatch, where reading the description would dereference null.
std::string messageOf(const ErrorPointer& error) {
    return error ? error->description() : "<valid>";
}

} // namespace

TEST(ThrowingChecks, NullAndBlankMessagesOfEachCheck) {
    struct Case {
        std::function<std::string(const char*)> check;
        const char* nullMessage;
        const char* emptyMessage;
    };
    // The lambda binds the argument name so that all checks fit one signature. The two groups word
    // the blank case differently, "cant' be" for the validate functions and "can't be" for the
    // checked ones, and callers may see either.
    const std::vector<Case> cases = {
        {[](const char* v) { return validateStringArgument(v, "keyName"); }, "keyName can't be null",
         "keyName cant' be empty"},
        {validateIdArgument, "id can't be null", "id cant' be empty"},
        {validateNameArgument, "name can't be null", "name cant' be empty"},
        {checkedId, "id can't be null", "id can't be empty"},
        {checkedName, "name can't be null", "name can't be empty"},
        {checkedType, "type can't be null", "type can't be empty"},
    };
    for (const auto& [check, nullMessage, emptyMessage] : cases) {
        EXPECT_EQ(thrownMessage([&] { check(nullptr); }), nullMessage);
        // Together these cover all six blanks of the C locale: space, tab, line feed, vertical
        // tab, form feed and carriage return.
        for (const char* blank : {"", "   ", "\t\f\v", " \f", "\r\n"}) {
            EXPECT_EQ(thrownMessage([&] { check(blank); }), emptyMessage) << nullMessage;
        }
        EXPECT_EQ(check(" \tabc\n"), "abc");
        // A no-break space is no blank.
        EXPECT_EQ(check("\xa0"), "\xa0");
    }
}

TEST(ThrowingChecks, CheckedTrimmedStringUsesTheCallersCodeAndTexts) {
    try {
        // The code and the texts come from the caller: 24 is reported as given, and the last text
        // is the one used for a blank value.
        checkedTrimmedString(" ", 24, "n", "classifier is blank");
        FAIL() << "no error thrown";
    } catch (const ErrorPointer& error) {
        EXPECT_EQ(error->code(), 24);
        EXPECT_EQ(error->description(), "classifier is blank");
    }
    EXPECT_EQ(checkedTrimmedString(" k ", 24, "n", "e"), "k");
}

TEST(ThrowingChecks, TrimInPlaceAndCheck) {
    std::string text = "  x ";
    // With no error given, the result is just whether text remains after trimming; with one, a
    // blank text throws it.
    EXPECT_TRUE(trimInPlaceAndCheck(text, {}));
    EXPECT_EQ(text, "x");

    std::string empty;
    EXPECT_FALSE(trimInPlaceAndCheck(empty, {}));

    std::string blank = " ";
    EXPECT_FALSE(trimInPlaceAndCheck(blank, {}));
    const auto given = createErrorWithMessage(kErrorInvalidArgument, "library id is blank", {});
    try {
        trimInPlaceAndCheck(blank, given);
        FAIL() << "no error thrown";
    } catch (const ErrorPointer& error) {
        // Compares the pointers, not the texts: the very object that was passed in is thrown.
        EXPECT_EQ(error, given);
    }
}

TEST(NonThrowingChecks, OutTextIsSetEvenOnFailure) {
    std::string text = "stale";
    ErrorPointer error;
    // A blank value still writes its trimmed form, so the stale text becomes empty although the
    // check fails.
    EXPECT_FALSE(checkIdArgument(" \t", &text, &error));
    EXPECT_EQ(text, "");
    EXPECT_EQ(messageOf(error), "id can't be empty");

    text = "stale";
    // With null there is nothing to trim, so the out text keeps its old value. Callers must not
    // read it as the result after a failure.
    EXPECT_FALSE(checkNameArgument(nullptr, &text, &error));
    EXPECT_EQ(text, "stale");
    EXPECT_EQ(messageOf(error), "name can't be null");

    // Both out parameters may be null; the return value alone then tells of the failure.
    EXPECT_FALSE(validateTypeArgument("", nullptr, nullptr));
    EXPECT_FALSE(validateTypeArgument(nullptr, &text, &error));
    EXPECT_EQ(messageOf(error), "type can't be null");

    // Stays null because a successful check does not set an error.
    ErrorPointer untouched;
    EXPECT_TRUE(checkStringArgument(" v ", &text, &untouched, 31, "a", "b"));
    EXPECT_EQ(text, "v");
    EXPECT_FALSE(untouched);
    EXPECT_FALSE(checkStringArgument("\v", &text, &error, 31, "a", "b"));
    EXPECT_EQ(error->code(), 31);
    EXPECT_EQ(messageOf(error), "b");
}

TEST(NonThrowingChecks, UrlNeedsASchemeOfTwoOrMoreCharacters) {
    std::string text;
    ErrorPointer error;
    // The scheme need not be followed by two slashes, as mailto shows.
    for (const char* url : {"https://a.b/c", "http://x", "ftp://h/p", "file:///C:/a", "mailto:a@b"}) {
        EXPECT_TRUE(validateUrlArgument(url, &text, &error)) << url;
    }
    EXPECT_TRUE(validateUrlArgument(" https://a.b/c\n", &text, &error));
    EXPECT_EQ(text, "https://a.b/c");
    // The first two are drive paths: a scheme needs two or more characters, so "C:" is not taken
    // for one. The other two have no colon at all.
    for (const char* url : {"C:\\dir\\a.png", "C:/dir/a.png", "/usr/a.png", "a/b"}) {
        EXPECT_FALSE(validateUrlArgument(url, &text, &error)) << url;
        EXPECT_EQ(messageOf(error), "Argument supplied are invalid");
    }
    EXPECT_FALSE(validateUrlArgument(nullptr, &text, &error));
    EXPECT_EQ(messageOf(error), "url can't be null");
    EXPECT_FALSE(validateUrlArgument(" ", &text, &error));
    EXPECT_EQ(messageOf(error), "url can't be empty");
}

TEST(NonThrowingChecks, UrlOrFilePathTellsFilesFromUrls) {
    struct Case {
        const char* value;
        bool isFile;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"C:\\dir\\a.png", true, "C:\\dir\\a.png"},
        {"/home/a.png", true, "/home/a.png"},
        {" relative/a.png ", true, "relative/a.png"},
        {"https://host/a.png", false, "https://host/a.png"},
        {"file://C:/dir/a.png", true, "C:/dir/a.png"},
        {"file:///C:/dir/a.png", true, "C:/dir/a.png"},
        {"file:///c:", true, "c:"},
        {"file:///C:x/a.png", true, "/C:x/a.png"},
        {"file:///home/a.png", true, "/home/a.png"},
        {"file:C:/a.png", true, "C:/a.png"},
        // A host names a share, not a local folder.
        {"file://server/share/a", true, "//server/share/a"},
        {"file://localhost/C:/a.png", true, "C:/a.png"},
        {"file://LocalHost/home/a.png", true, "/home/a.png"},
        // Schemes ignore case.
        {"FILE:///C:/a.png", true, "C:/a.png"},
        {"File://D:/a.png", true, "D:/a.png"},
        {"HTTPS://host/a", false, "HTTPS://host/a"},
    };
    for (const auto& [value, isFile, expected] : cases) {
        // Starts as the opposite of what is expected, so a check that leaves the flag alone fails.
        bool flag = !isFile;
        std::string text;
        ErrorPointer error;
        EXPECT_TRUE(validateUrlOrFilePathArgument(value, &flag, &text, &error)) << value;
        EXPECT_EQ(flag, isFile) << value;
        EXPECT_EQ(text, expected) << value;
        EXPECT_FALSE(error) << value;
    }

    bool flag = false;
    std::string text;
    ErrorPointer error;
    EXPECT_FALSE(validateUrlOrFilePathArgument("", &flag, &text, &error));
    EXPECT_EQ(messageOf(error), "urlOrFilePath can't be empty");
    EXPECT_FALSE(flag);
    EXPECT_FALSE(validateUrlOrFilePathArgument(nullptr, &flag, &text, &error));
    EXPECT_EQ(messageOf(error), "urlOrFilePath can't be null");
}

TEST(StructuredValidators, GuidReportsTheFirstFailureDashesFirst) {
    EXPECT_FALSE(validateGuid("0123abcd-ef01-4567-89ab-cdef01234567"));
    EXPECT_FALSE(validateGuid("0123ABCD-EF01-4567-89AB-CDEF01234567"));
    EXPECT_FALSE(validateGuid("0123AbCd-eF01-4567-89aB-CdEf01234567"));

    const char* lengthMessage = "GUID sting length with dashes must be equal to 36";
    // One character short with 35, then one too many with 37.
    EXPECT_EQ(messageOf(validateGuid("0123abcd-ef01-4567-89ab-cdef0123456")), lengthMessage);
    EXPECT_EQ(messageOf(validateGuid("0123abcd-ef01-4567-89ab-cdef012345678")), lengthMessage);
    EXPECT_EQ(messageOf(validateGuid("")), lengthMessage);
    // Positions in the messages count from zero.
    EXPECT_EQ(messageOf(validateGuid("g123abcd-ef01-4567-89ab-cdef01234567")),
              "GUID symbol at pos:0 must be HEX symbol");
    // Two faults at once: a non-hex symbol at 0 and a missing dash at 8. The dash is reported
    // although it comes later, so dashes are checked before digits.
    EXPECT_EQ(messageOf(validateGuid("g123abcdXef01-4567-89ab-cdef01234567")),
              "GUID symbol at pos:8 must be '-'");
    EXPECT_EQ(messageOf(validateGuid("0123abcd-ef01-4567-89ab-cdef0123456\x80")),
              "GUID symbol at pos:35 must be HEX symbol");
    // The dashes belong at 8, 13, 18 and 23. The 0 here would be a fine hex digit, but it stands
    // in the place of the last dash.
    EXPECT_EQ(messageOf(validateGuid("0123abcd-ef01-4567-89ab0cdef01234567")),
              "GUID symbol at pos:23 must be '-'");
    EXPECT_EQ(validateGuid("0123abcd-ef01-4567-89ab0cdef01234567")->code(), 2);
}

TEST(StructuredValidators, HttpsUrlNeedsSchemeAndPath) {
    EXPECT_FALSE(validateHttpsUrl("https://cloud.example/lib/1"));
    EXPECT_FALSE(validateHttpsUrl(" https://cloud.example/x\n"));
    EXPECT_FALSE(validateHttpsUrl("https://cloud.example:8443/x?q=1#f"));

    // A path made of slashes alone counts as empty, however many there are.
    for (const char* noPath : {"https://host", "https://host/", "https://host//"}) {
        EXPECT_EQ(messageOf(validateHttpsUrl(noPath)), std::string("url: ") + noPath + " has empty path");
    }
    EXPECT_EQ(messageOf(validateHttpsUrl("http://host/x")),
              "url: http://host/x  has invalid protocol: 'http' when expected 'https'.");
    // The scheme is compared with its case here, unlike in validateUrlOrFilePathArgument, which
    // takes "HTTPS" and "FILE" too.
    EXPECT_EQ(messageOf(validateHttpsUrl("HTTPS://host/x")),
              "url: HTTPS://host/x  has invalid protocol: 'HTTPS' when expected 'https'.");
    EXPECT_EQ(messageOf(validateHttpsUrl("host/x")),
              "url: host/x  has invalid protocol: '' when expected 'https'.");
    EXPECT_EQ(messageOf(validateHttpsUrl(nullptr)), "url can't be null");
    EXPECT_EQ(messageOf(validateHttpsUrl("\t")), "url can't be empty");
}

TEST(ParseUri, SplitsSchemeAuthorityAndPath) {
    std::string scheme, authority, path;
    EXPECT_TRUE(parseUri("https://host:8443/a/b?q=1#frag", &scheme, &authority, &path));
    EXPECT_EQ(scheme, "https");
    EXPECT_EQ(authority, "host:8443");
    EXPECT_EQ(path, "/a/b");

    // The one-letter "C:" is no scheme, so the whole text is the path. The scheme and authority
    // left from the call above are overwritten with empty strings.
    EXPECT_TRUE(parseUri("C:/dir", &scheme, &authority, &path));
    EXPECT_EQ(scheme, "");
    EXPECT_EQ(authority, "");
    EXPECT_EQ(path, "C:/dir");

    EXPECT_FALSE(parseUri(nullptr, &scheme, nullptr, nullptr));
}

// The split agrees with the pattern it is written from, read by the standard library's POSIX extended
// engine, on every short text over the characters that matter to it.
TEST(ParseUri, AgreesWithThePattern) {
    static const std::regex pattern("^(([^:\\/?#]{2,}):)?(//([^\\/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?",
                                    std::regex::extended);
    const std::string alphabet = "ab:/\\?#";
    // The seed is fixed and the standard defines the generator's sequence, so a failing text comes
    // up again on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Lengths run from 0 to 11, so the empty text is tried too.
        const size_t length = random() % 12;
        for (size_t i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        std::smatch match;
        const bool expected = std::regex_match(text, match, pattern);
        // The dash is not in the alphabet, so a part that the split leaves unset shows up as a
        // mismatch. A group that took no part in the match gives an empty string, which the split
        // must give as well.
        std::string scheme = "-", authority = "-", path = "-";
        ASSERT_EQ(parseUri(text.c_str(), &scheme, &authority, &path), expected) << text;
        if (expected) {
            ASSERT_EQ(scheme, match[2].str()) << text;
            ASSERT_EQ(authority, match[4].str()) << text;
            ASSERT_EQ(path, match[5].str()) << text;
        }
    }
}

TEST(ParseUri, LongTextsDoNotExhaustTheStack) {
    // Path and query each get 1048576 letters; a matcher that recurses for each character would
    // run out of stack on them.
    const std::string url = "https://host/" + std::string(1 << 20, 'a') + "?" + std::string(1 << 20, 'b');
    std::string path;
    EXPECT_TRUE(parseUri(url.c_str(), nullptr, nullptr, &path));
    // The letters and the slash before them make 1048577; the query is not part of the path.
    EXPECT_EQ(path.size(), (1u << 20) + 1);
    EXPECT_FALSE(validateHttpsUrl(url.c_str()));
}
