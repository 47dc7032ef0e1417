// What a path answer of the service may hand the caller.

#include "representation/ContentPathAnswer.h"

#include "RepresentationFixture.h"
#include "element/ElementImpl.h"

#include "json/JsonTextWriters.h"
#include <rapidjson/document.h>

using namespace reptest;

namespace {

// Checks how members of a JSON answer become plain text and which paths an answer may yield. The
// test text is parsed into a rapidjson document, which jsonValueToPlainText and
// localPathFromAnswer then read. A path is handed on unchanged when it is absolute and local for
// the platform, and otherwise the result is kErrorUnexpectedHTTPResponse.
rapidjson::Document parsed(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    return document;
}

TEST(JsonValuePlainText, EachTypeOfMember) {
    const auto document = parsed(
        R"({"s":"text","t":true,"f":false,"i":-7,"u":18446744073709551615,"d":2.5,"n":null,"o":{},"a":[]})");
    struct Case {
        const char* key;
        const char* text;
        bool found;
    };
    // The value of u is 2^64 - 1, which no signed 64-bit integer can hold, so it needs the
    // unsigned branch. 2.5 gains six decimals, and null counts as not found, just like a missing
    // key.
    const Case cases[] = {{"s", "text", true},
                          {"t", "1", true},
                          {"f", "0", true},
                          {"i", "-7", true},
                          {"u", "18446744073709551615", true},
                          {"d", "2.500000", true},
                          {"n", "fallback", false},
                          {"o", "fallback", false},
                          {"a", "fallback", false},
                          {"missing", "fallback", false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so the function must write the flag in
        // both outcomes.
        bool found = !c.found;
        EXPECT_EQ(jsonValueToPlainText(document, c.key, "fallback", &found), c.text) << c.key;
        EXPECT_EQ(found, c.found) << c.key;
    }
    // A root that is no object has no members, and the flag pointer may be null.
    EXPECT_EQ(jsonValueToPlainText(parsed("[1]"), "s", "fallback", nullptr), "fallback");
}

TEST(ContentPathAnswer, OnlyAnAbsoluteLocalPathIsHandedOn) {
#ifdef _WIN32
    // Dots are refused only as a whole ".." segment; "..a", "b.." and "..." are ordinary names.
    const char* accepted[] = {"C:/data/content/a.png", "d:\\data\\a b.png", "Z:/x/..a/b..", "C:\\...\\a"};
    // Covers network shares, device prefixes, a root without a drive and "C:a.png", which is
    // relative to the drive's current directory.
    const char* refused[] = {"\\\\server\\share\\a.png",
                             "//server/share/a.png",
                             "\\\\?\\C:\\a.png",
                             "\\\\.\\PhysicalDrive0",
                             "/data/a.png",
                             "C:a.png",
                             "C:/data/../../Windows/a.dll",
                             "C:\\data\\..\\a.png",
                             "a.png",
                             "C:/a\nb.png"};
#else
    const char* accepted[] = {"/data/content/a.png", "/data/a b.png", "/x/..a/b..", "/.../a"};
    // "/data/.." ends in the parent segment, so the last segment must be checked too. A drive
    // letter is no absolute path here.
    const char* refused[] = {"data/a.png", "./a.png", "/data/../etc/passwd", "/data/..", "C:/data/a.png",
                             "/a\nb.png",  "~/a.png"};
#endif
    for (const char* path : accepted) {
        // Without escaping, backslashes and line breaks would spoil the JSON, and the parser
        // rather than the path check would decide.
        const auto answer = localPathFromAnswer(parsed(R"({"path":")" + escapeJsonString(path) + "\"}"));
        EXPECT_EQ(codeOf(answer), 0) << path;
        EXPECT_EQ(answer.value(), path);
    }
    for (const char* path : refused) {
        const auto answer = localPathFromAnswer(parsed(R"({"path":")" + escapeJsonString(path) + "\"}"));
        EXPECT_EQ(codeOf(answer), kErrorUnexpectedHTTPResponse) << path;
    }
}

TEST(ContentPathAnswer, AnAnswerWithoutAPathIsAFailure) {
    // The number 5 has a plain text form, yet it is no path.
    for (const char* text :
         {R"({})", R"({"path":""})", R"({"path":null})", R"({"path":{}})", R"({"path":5})", R"([])"}) {
        EXPECT_EQ(codeOf(localPathFromAnswer(parsed(text))), kErrorUnexpectedHTTPResponse) << text;
    }
    EXPECT_EQ(messageOf(localPathFromAnswer(parsed("{}"))), "The service's answer names no path");
}

} // namespace
