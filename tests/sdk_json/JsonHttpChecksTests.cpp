/*
 * Pins down how an HTTP response becomes either a JSON value or a particular SDK error. The status
 * checks come first, then the RapidJSON parser with its positioned messages, then the readers that
 * produce the OrvexMox JSON types, and last the body helpers of OrvexMox itself. Responses are
 * built in memory by FakeHTTPResponse, and thrownBy turns a thrown error into a return value so
 * that it can be compared. Where two error pointers are compared, the test asks for the same
 * object and not merely an equal code.
 */
#include "../support/FakeHTTPResponse.h"

#include "json/JsonHttpChecks.h"
#include "json/JsonMemberReaders.h"
#include <OrvexMox/Error.h>
#include <OrvexMox/HTTPSessionCommons.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>

using namespace _orvexLumoLib;
using namespace std::string_literals;
using OrvexMox::Error;
using OrvexTest::FakeHTTPResponse;

namespace {

using ErrorPtr = std::shared_ptr<Error>;

// Returns null when the call throws nothing, so EXPECT_FALSE on the result means the call passed.
// An exception of another type is not caught and fails the test.
template <class Call>
ErrorPtr thrownBy(Call call) {
    try {
        call();
    } catch (const ErrorPtr& error) {
        return error;
    }
    return nullptr;
}

// Without a map this goes through checkHTTPResponse and its built-in mapping; with one it goes
// through checkHTTPResponseWithErrorMap.
ErrorPtr checked(int32_t status, std::string body = {}, const HTTPStatusErrors* errors = nullptr) {
    const auto response = FakeHTTPResponse::make(status, std::move(body));
    if (errors)
        return thrownBy([&] { checkHTTPResponseWithErrorMap(nullptr, response, *errors); });
    return thrownBy([&] { checkHTTPResponse(nullptr, response); });
}

} // namespace

// Other success codes such as 201 and 204 are refused too. They share code 23, so the real status
// can be read just from the underlying HTTP error. The body plays no part at 200: text that is not
// JSON passes. 403 and 503 are left out because they have errors of their own, tested below.
TEST(CheckHTTPResponse, OnlyStatus200Passes) {
    EXPECT_FALSE(checked(200, "not even JSON"));
    for (int32_t status : {201, 204, 304, 404, 500}) {
        const auto error = checked(status);
        ASSERT_TRUE(error) << status;
        EXPECT_EQ(error->domain(), kLumoLibrariesErrorDomain);
        EXPECT_EQ(error->code(), 23) << status;
        EXPECT_EQ(error->description(), "Unexpected response received from http call");
        ASSERT_TRUE(OrvexMox::isHTTPErrorWithCode(error->underlyingError(), status)) << status;
    }
}

TEST(CheckHTTPResponse, MappedStatusesThrowTheMappedErrorItself) {
    EXPECT_EQ(checked(503), predefinedError(kErrorBackEndUnreachable));
    // A map given by the caller replaces the default one and is not merged with it: 503 is absent
    // here, so it falls back to the general code 23 instead of the unreachable error.
    const HTTPStatusErrors withoutServiceDown{{504, createError(kErrorNoCachedRendition, nullptr)}};
    EXPECT_EQ(checked(504, "", &withoutServiceDown), withoutServiceDown.at(504));
    const auto unmapped = checked(503, "", &withoutServiceDown);
    ASSERT_TRUE(unmapped);
    EXPECT_EQ(unmapped->code(), 23);
}

TEST(CheckHTTPResponse, Forbidden403TellsAUserWithoutAccessFromNoUser) {
    // This entry must have no effect. 403 is decided from the body before the map counts, so both
    // calls in the loop expect the same predefined error.
    const HTTPStatusErrors mapping403{{403, createError(kErrorInvalidArgument, nullptr)}};
    struct Case {
        const char* body;
        int32_t code;
    };
    // 49 needs an object whose userId is a non-empty string. An empty or numeric userId, a missing
    // one, a body that is no object and a body that does not parse all give 47, and no parse error
    // comes out.
    const Case cases[] = {
        {R"({"userId":"u-1"})", 49},
        {R"({"userId":""})", 47},
        {R"({"userId":7})", 47},
        {R"({"other":"x"})", 47},
        {"", 47},
        {"[1]", 47},
        {"{bad", 47},
        {"null", 47},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checked(403, c.body), predefinedError(c.code)) << c.body;
        EXPECT_EQ(checked(403, c.body, &mapping403), predefinedError(c.code)) << c.body;
    }
}

TEST(ParseHTTPResponseJson, GivesTheDocumentOrAPositionedError) {
    const auto none = parseHTTPResponseJson(nullptr);
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(none.error()->code(), 21);
    EXPECT_EQ(none.error()->description(), "response is null");

    // A body of zero bytes counts as a valid null document, whereas two blanks are a parse error
    // at position 2 in the table below.
    const auto empty = parseHTTPResponseJson(FakeHTTPResponse::make(200, ""));
    ASSERT_TRUE(empty.isValid());
    EXPECT_TRUE(empty.value().IsNull());

    const auto parsed = parseHTTPResponseJson(FakeHTTPResponse::make(200, R"({"a":[1,2]})"));
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(parsed.value()["a"].Size(), 2u);

    struct Case {
        // A std::string, since several bodies hold NUL bytes: with the s suffix the literal keeps
        // its full length, where a const char* would end at the first NUL.
        std::string body;
        const char* message;
    };
    const Case cases[] = {
        {R"({"a":1)", "Missing a comma or '}' after an object member., at position: 6"},
        {"x", "Invalid value., at position: 0"},
        {"]", "Invalid value., at position: 0"},
        {" ,1", "Invalid value., at position: 1"},
        {"  ", "The document is empty., at position: 2"},
        {"{} {}", "The document root must not follow by other values., at position: 3"},
        {R"(["\uZZ"])", "Incorrect hex digit after \\u escape in string., at position: 2"},
        {R"(["\ud800x"])", "The surrogate pair in string is invalid., at position: 2"},
        {"[1e]", "Miss exponent in number., at position: 3"},
        // What the reader would round to an infinity, a byte order mark and content after a NUL byte
        // are refused as the value model refuses them.
        {"[1, 9e308]", "Number too big to be stored in double., at position: 4"},
        {R"({"a":-1.8e308})", "Number too big to be stored in double., at position: 5"},
        {"\xEF\xBB\xBF{}", "Invalid value., at position: 0"},
        {"{}\0{}"s, "The document root must not follow by other values., at position: 2"},
        {"[1] \0"s, "The document root must not follow by other values., at position: 4"},
        {" \0[]"s, "Invalid value., at position: 1"},
        {"[\"a\0b\"]"s, "Missing a closing quotation mark in string., at position: 3"},
    };
    for (const auto& c : cases) {
        const auto holder = parseHTTPResponseJson(FakeHTTPResponse::make(200, c.body));
        EXPECT_FALSE(holder.isValid()) << c.body;
        ASSERT_TRUE(holder.error()) << c.body;
        EXPECT_EQ(holder.error()->code(), 30) << c.body;
        EXPECT_EQ(holder.error()->description(), c.message) << c.body;
        EXPECT_FALSE(holder.error()->underlyingError());
    }
}

// Both converters return null for a successful parse, so callers can use the result itself as the
// test for failure. The code and offset need not come from a real parse: a hand-made ParseResult
// with offset 12 gives the same form of message.
TEST(RapidJsonParseError, EmptyWithoutAParseError) {
    rapidjson::Document document;
    document.Parse("[]");
    EXPECT_FALSE(rapidJsonParseError(document));
    EXPECT_FALSE(rapidJsonReaderParseError(rapidjson::ParseResult()));
    const auto error =
        rapidJsonReaderParseError(rapidjson::ParseResult(rapidjson::kParseErrorTermination, 12));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), "Parsing was terminated., at position: 12");
    EXPECT_EQ(makeJsonParseError("m")->code(), 30);
}

// Failures here share code 19 but differ in detail. Empty text and a root of the wrong type give
// the predefined error object, a message sent by the server gives a new error with that text, and
// malformed text gives one that wraps the parser's error 50.
TEST(JsonFromText, ObjectsAndValuesOrError19) {
    EXPECT_EQ(thrownBy([] { jsonObjectFromText(""); }), predefinedError(kErrorJsonParseFailed));
    EXPECT_EQ(thrownBy([] { jsonObjectFromText("[]"); }), predefinedError(kErrorJsonParseFailed));
    EXPECT_EQ(thrownBy([] { jsonValueFromText(""); }), predefinedError(kErrorJsonParseFailed));

    const auto reported = thrownBy([] { jsonObjectFromText(R"({"error":"quota used up"})"); });
    ASSERT_TRUE(reported);
    EXPECT_NE(reported, predefinedError(kErrorJsonParseFailed));
    EXPECT_EQ(reported->code(), 19);
    EXPECT_EQ(reported->description(), "quota used up");
    EXPECT_FALSE(reported->underlyingError());

    for (const char* text : {"[1,", "{", "nul"}) {
        const auto malformed = thrownBy([&] { jsonObjectFromText(text); });
        ASSERT_TRUE(malformed) << text;
        EXPECT_EQ(malformed->code(), 19);
        EXPECT_TRUE(OrvexMox::isMoxErrorWithCode(malformed->underlyingError(), 50)) << text;
    }

    // The error member counts as a failure just when it is a non-empty string. With "" or 5 the
    // object is returned as ordinary data, and jsonValueFromText below does not look at the member
    // even when it holds text.
    EXPECT_EQ(jsonObjectFromText(R"({"error":"","n":1})").integerValueForKey("n").value(), 1);
    EXPECT_EQ(jsonObjectFromText(R"({"error":5})").count(), 1u);
    EXPECT_EQ(jsonValueFromText("[]").jsonArrayValue().count(), 0u);
    EXPECT_EQ(jsonValueFromText(R"({"error":"kept"})").jsonObjectValue().count(), 1u);
    EXPECT_EQ(jsonValueFromText("null").valueType(), OrvexMox::JSONValue::ValueType::Null);
}

// Unlike the readers from text, these wrap a cause in each failing case: 51 for an empty body, 50
// for one that does not parse. An array where an object is wanted also gives 50, although [1] is
// valid JSON.
TEST(JsonFromResponse, BodiesOrError19) {
    EXPECT_EQ(jsonObjectFromResponse(FakeHTTPResponse::make(200, R"({"a":1})")).count(), 1u);
    EXPECT_EQ(jsonValueFromResponse(FakeHTTPResponse::make(200, "[1,2]")).jsonArrayValue().count(), 2u);
    struct Case {
        const char* body;
        bool object;
        int32_t underlying;
    };
    const Case cases[] = {
        {"", true, 51}, {"", false, 51}, {"{x", true, 50}, {"[1]", true, 50}, {"[1", false, 50},
    };
    for (const auto& c : cases) {
        const auto response = FakeHTTPResponse::make(200, c.body);
        const auto error = c.object ? thrownBy([&] { jsonObjectFromResponse(response); })
                                    : thrownBy([&] { jsonValueFromResponse(response); });
        ASSERT_TRUE(error) << c.body;
        EXPECT_EQ(error->code(), 19) << c.body;
        EXPECT_TRUE(OrvexMox::isMoxErrorWithCode(error->underlyingError(), c.underlying)) << c.body;
    }
}

TEST(ResponseBodyAsJSON, ReportsEmptyAndUnparseableBodies) {
    ErrorPtr error;
    // An empty body sets the error and still returns a valid, empty object. A caller that looks at
    // isValid alone would miss the error.
    const auto empty = OrvexMox::responseBodyAsJSON(FakeHTTPResponse::make(200, ""), &error);
    ASSERT_TRUE(OrvexMox::isMoxErrorWithCode(error, OrvexMox::kMoxErrorEmptyInput));
    EXPECT_EQ(error->description(), "Response body is empty");
    ASSERT_TRUE(empty.isValid());
    EXPECT_EQ(empty.value().count(), 0u);

    for (const char* body : {"[1]", "{", "null"}) {
        // Cleared for each body, so that an error left from the previous round cannot satisfy the
        // check.
        error.reset();
        EXPECT_FALSE(OrvexMox::responseBodyAsJSON(FakeHTTPResponse::make(200, body), &error).isValid())
            << body;
        ASSERT_TRUE(OrvexMox::isMoxErrorWithCode(error, OrvexMox::kMoxErrorJSONParseFailed)) << body;
        EXPECT_EQ(error->description(), "Response cannot be parsed as JSON");
    }
    // The error argument is optional: with null the failure shows in the result alone.
    EXPECT_FALSE(OrvexMox::responseBodyAsJSON(FakeHTTPResponse::make(200, "{"), nullptr).isValid());

    error.reset();
    const auto value = OrvexMox::responseBodyAsJSONValue(FakeHTTPResponse::make(200, "\"text\""), &error);
    ASSERT_TRUE(value.isValid());
    EXPECT_EQ(value.value().stringValue(), "text");
    EXPECT_FALSE(error);
    // In contrast to responseBodyAsJSON, the value variant returns an invalid result for an empty
    // body, with the same empty-input error.
    EXPECT_FALSE(OrvexMox::responseBodyAsJSONValue(FakeHTTPResponse::make(200, ""), &error).isValid());
    EXPECT_TRUE(OrvexMox::isMoxErrorWithCode(error, OrvexMox::kMoxErrorEmptyInput));
}

// A type is reported when the body is an object with a string member "type". A null response, an
// empty or unparseable body, an array and a numeric type yield an invalid result and do not throw.
TEST(HTTPErrorType, ComesFromTheBodysTypeMember) {
    const auto typed = [](std::shared_ptr<OrvexMox::HTTPResponse> response) {
        return OrvexMox::HTTPError(nullptr, std::move(response), nullptr).errorTypeFromBody();
    };
    EXPECT_EQ(typed(FakeHTTPResponse::make(409, R"({"type":"conflict"})")).value(), "conflict");
    EXPECT_FALSE(typed(nullptr).isValid());
    for (const char* body : {"", "not json", "[]", R"({"type":3})", R"({"kind":"x"})"})
        EXPECT_FALSE(typed(FakeHTTPResponse::make(409, body)).isValid()) << body;
}

// The found flag is written on failure as well: the second call turns the earlier true into false.
// The number under "n" is not converted to text, so the default comes back, and a caller that does
// not need the flag may pass null.
TEST(GetOptionalString, FallsBackForAbsentOrOtherTypes) {
    const auto object = jsonObjectFromText(R"({"s":"v","n":1})");
    bool found = false;
    EXPECT_EQ(getOptionalString(object, "s", "d", &found), "v");
    EXPECT_TRUE(found);
    EXPECT_EQ(getOptionalString(object, "n", "d", &found), "d");
    EXPECT_FALSE(found);
    EXPECT_EQ(getOptionalString(object, "missing", "d", nullptr), "d");
}
