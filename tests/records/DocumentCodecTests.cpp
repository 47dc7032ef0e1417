/*
 * Runs JSON text through the reader and writer of libraries, groups, elements, representations and
 * sync responses. Text is parsed into a rapidjson document first, then createFromJson or a
 * serializer helper turns the document into objects, and some tests write those out and read them
 * back. A bad required member fails the object it belongs to, while a list that holds such an
 * object drops it, logs a warning and goes on. Tests that count log records clear the capturing
 * logger beforehand, so that only their own records are counted.
 */
#include "../support/LogSearch.h"
#include "Fixtures.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"
#include "records/JsonSerializerImpl.h"

#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONTextReader.h>
#include <gtest/gtest.h>
#include <string>

namespace _orvexLumoLib {
namespace {

using recordsTest::describe;
using recordsTest::kLibraryJson;
using recordsTest::parse;

// The check does not stop the test: on failure the error text is reported and a default library is
// returned, so the caller's own expectations still run.
BackEndLibraryInfo readLibrary(const std::string& text) {
    auto result = BackEndLibraryInfo::createFromJson(*parse(text));
    EXPECT_TRUE(result.isValid()) << describe(result.error());
    return result.isValid() ? result.value() : BackEndLibraryInfo();
}

// Turns one custom data value back into JSON text, so that a nested value can be compared in a
// single string.
std::string json(const CustomDataPtr& data, const std::string& key) {
    return OrvexMox::serializeJSON(data->at(key).impl());
}

TEST(ParseErrors, EveryErrorTheReaderFindsIsLeftInTheDocumentAsFound) {
    const rapidjson::ParseErrorCode codes[] = {
        rapidjson::kParseErrorDocumentEmpty,
        rapidjson::kParseErrorDocumentRootNotSingular,
        rapidjson::kParseErrorValueInvalid,
        rapidjson::kParseErrorObjectMissName,
        rapidjson::kParseErrorObjectMissColon,
        rapidjson::kParseErrorObjectMissCommaOrCurlyBracket,
        rapidjson::kParseErrorArrayMissCommaOrSquareBracket,
        rapidjson::kParseErrorStringUnicodeEscapeInvalidHex,
        rapidjson::kParseErrorStringUnicodeSurrogateInvalid,
        rapidjson::kParseErrorStringEscapeInvalid,
        rapidjson::kParseErrorStringMissQuotationMark,
        rapidjson::kParseErrorStringInvalidEncoding,
        rapidjson::kParseErrorNumberTooBig,
        rapidjson::kParseErrorNumberMissFraction,
        rapidjson::kParseErrorNumberMissExponent,
    };
    for (const rapidjson::ParseErrorCode code : codes) {
        // Both offsets must come back unchanged. The second is larger than a signed 32-bit number
        // can hold and lies far beyond the end of either text, so the offset is not checked
        // against the text's length.
        for (const size_t offset : {size_t{5}, size_t{3000000000}}) {
            // The text itself holds another error, or none: the error given is the one left.
            for (const char* text : {"[1,2]", "{\"a\" 1}"}) {
                // A new document for each combination keeps an error left by an earlier round from
                // satisfying the checks.
                rapidjson::Document document;
                leaveParseError(document, text, rapidjson::ParseResult(code, offset));
                EXPECT_EQ(document.GetParseError(), code) << code << " at " << offset << " in " << text;
                EXPECT_EQ(document.GetErrorOffset(), offset) << code << " in " << text;
            }
        }
    }
}

TEST(ParseErrors, AnErrorTheDocumentCannotHoldIsLoggedAndTheTextStaysRefused) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    rapidjson::Document document;
    // The document cannot take on the termination code. It gets kParseErrorValueInvalid at the
    // same offset instead, so it still counts as refused, and the real code survives only in the
    // log record.
    leaveParseError(document, "[1,2]", rapidjson::ParseResult(rapidjson::kParseErrorTermination, 4));
    EXPECT_EQ(document.GetParseError(), rapidjson::kParseErrorValueInvalid);
    EXPECT_EQ(document.GetErrorOffset(), 4u);
    const auto records = logger.recordsInDomain("orvexLumoLib.backEndJson");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, OrvexMox::MOX_LOG_LEVEL_ERROR);
    EXPECT_NE(records[0].message.find("Terminate parsing due to Handler error.\" at 4"), std::string::npos)
        << records[0].message;

    // The reader's own error, found again in the text, is left without a word.
    logger.clear();
    // Offset 7 lies past the five characters of the text and is kept all the same.
    leaveParseError(document, "[1,2]", rapidjson::ParseResult(rapidjson::kParseErrorObjectMissName, 7));
    EXPECT_EQ(document.GetParseError(), rapidjson::kParseErrorObjectMissName);
    EXPECT_EQ(document.GetErrorOffset(), 7u);
    EXPECT_TRUE(logger.recordsInDomain("orvexLumoLib.backEndJson").empty());
}

TEST(DocumentReader, AMemberIsTheFirstOfItsName) {
    // Small objects are looked up through an index of their names, large ones member by member.
    for (const size_t padding : {size_t{0}, size_t{40}}) {
        // The first key is an i, a NUL and a d. It must not be taken for id, so the lookup has to
        // compare whole names including their length. In the raw string the escape reaches the
        // JSON parser undecoded.
        std::string text = R"({"i\u0000d":"nul","id":"first","name":"n","id":"second")";
        for (size_t i = 0; i < padding; ++i) {
            text += ",\"extra" + std::to_string(i) + "\":" + std::to_string(i);
        }
        // The repeated created_date and name come after the padding, so with 40 extra members the
        // duplicates lie far from the first ones. The earlier values, 1 and "n", must still win.
        text += R"(,"created_date":1,"modified_date":2,"created_date":3,"name":"m"})";
        SCOPED_TRACE(padding);
        const BackEndLibraryInfo library = readLibrary(text);
        EXPECT_EQ(library.id(), "first");
        EXPECT_EQ(library.name(), "n");
        EXPECT_EQ(library.createdDate(), 1);
        EXPECT_EQ(library.modifiedDate(), 2);
    }
}

TEST(DocumentReader, ReadsEveryFieldOfALibrary) {
    const BackEndLibraryInfo library = readLibrary(kLibraryJson);
    EXPECT_EQ(library.id(), "L1");
    EXPECT_EQ(library.name(), "Brand Kit");
    EXPECT_EQ(library.teamId(), "T7");
    EXPECT_EQ(library.createdDate(), 1700000000000);
    EXPECT_EQ(library.modifiedDate(), 1700000500000);
    EXPECT_EQ(library.ownership(), "incoming");
    EXPECT_EQ(library.role(), "viewer");
    EXPECT_TRUE(library.isReadOnly());
    EXPECT_EQ(library.sharingKind(), 2);
    // The sizes are asserted, not just expected, because the lines after them index into the
    // containers and must not run when items are absent.
    ASSERT_EQ(library.customData()->size(), 3u);
    EXPECT_EQ(json(library.customData(), "nested"), R"({"a":[1,2.5,"x",null]})");
    EXPECT_EQ(json(library.customData(), "color"), R"("#ff0000")");

    ASSERT_EQ(library.groups().size(), 2u);
    const BackEndGroupInfo& g2 = library.groups()[1];
    EXPECT_EQ(g2.id(), "G2");
    EXPECT_EQ(g2.order(), "aab");
    EXPECT_EQ(g2.classifier(), "stock");
    EXPECT_EQ(g2.parentId(), "G1");
    EXPECT_EQ(g2.createdDate(), 11);

    ASSERT_EQ(library.elements().size(), 2u);
    const BackEndElementInfo& e1 = library.elements()[0];
    EXPECT_EQ(e1.name(), "Logo \"main\"");
    EXPECT_FALSE(e1.isAutoNamed());
    EXPECT_EQ(e1.type(), "application/vnd.orvex.graphic");
    EXPECT_EQ(e1.elementRef(), "ref:E1");
    EXPECT_EQ(*e1.tags(), (std::set<std::string>{"brand", "logo"}));
    EXPECT_EQ(e1.dependencyIds(), (std::set<std::string>{"E2"}));
    EXPECT_EQ(e1.localizedNames().at("de_DE"), "Hauptlogo");
    ASSERT_EQ(e1.groups().size(), 1u);
    EXPECT_EQ(e1.groups()[0].order(), "n");
    // The expected text holds a real tab character, so the JSON escape has been decoded by the
    // time the value is stored.
    EXPECT_EQ(e1.customData()->at("note").stringValue(), "tab\there");

    ASSERT_EQ(e1.representations().size(), 3u);
    const BackEndRepresentationInfo& r1 = e1.representations()[0];
    EXPECT_EQ(r1.relationship(), "primary");
    EXPECT_TRUE(r1.isFullSize());
    EXPECT_EQ(r1.width(), 640u);
    EXPECT_EQ(r1.height(), 480u);
    EXPECT_EQ(r1.contentLength(), 12345u);
    EXPECT_EQ(r1.contentHash(), "abc123");
    EXPECT_EQ(r1.path(), "/data/R1.png");
    EXPECT_EQ(json(r1.customData(), "dpi"), "72");
    const BackEndRepresentationInfo& r2 = e1.representations()[1];
    ASSERT_EQ(r2.children().size(), 2u);
    // Representations nested in another one report the relationship "child" and answer true to
    // isChild, whereas a primary one at the top level answers false.
    for (const auto& child : r2.children()) {
        EXPECT_EQ(child.relationship(), "child");
        EXPECT_TRUE(child.isChild());
    }
    EXPECT_EQ(r2.children()[0].url(), "https://cdn.example/c1.svg");
    EXPECT_TRUE(r2.children()[1].moveFile());
    EXPECT_TRUE(e1.representations()[2].isExternalLink());
    EXPECT_TRUE(library.elements()[1].isAutoNamed());
}

TEST(DocumentReader, RoundTripThroughTheWriterKeepsEverything) {
    const BackEndLibraryInfo library = readLibrary(kLibraryJson);
    const std::string text = library.toJson();
    auto again = BackEndLibraryInfo::createFromJson(*parse(text));
    ASSERT_TRUE(again.isValid()) << describe(again.error()) << "\n" << text;
    // Equality is checked first; role, localized names and element reference are then compared one
    // by one, so that the test does not depend on whether operator== covers them.
    EXPECT_EQ(again.value(), library);
    EXPECT_EQ(again.value().role(), "viewer");
    const auto& e1 = again.value().elements()[0];
    EXPECT_EQ(e1.localizedNames(), library.elements()[0].localizedNames());
    EXPECT_EQ(e1.elementRef(), "ref:E1");
    // Written again, it reads back the same once more (the localized names come in hash order).
    auto third = BackEndLibraryInfo::createFromJson(*parse(again.value().toJson()));
    ASSERT_TRUE(third.isValid());
    EXPECT_EQ(third.value(), library);
}

TEST(DocumentReader, ZeroWithAnExponentReadsAsZero) {
    // A mantissa of zero gives zero whatever the exponent says, even one like 101 with leading
    // zeros.
    const BackEndLibraryInfo library = readLibrary(
        R"({"id":"L","created_date":1,"modified_date":2,"custom_data":{"z":0E000101,"y":0.000e-5}})");
    EXPECT_EQ(library.customData()->at("z").decimalValue(), 0.0);
    EXPECT_EQ(library.customData()->at("y").decimalValue(), 0.0);
}

TEST(DocumentReader, DefaultsOfOptionalMembers) {
    // Only the members that the reader insists on are given here, and the rest must get fixed
    // defaults. Most are empty, zero or false, but ownership becomes "private", a group's
    // classifier "$default" and its order "aab".
    const BackEndLibraryInfo library = readLibrary(R"({"id":"L","created_date":1,"modified_date":2,
        "groups":[{"id":"G"}],
        "elements":[{"id":"E","name":"N","is_auto_named":true,"type":"t","created_date":3,"modified_date":4,
                     "representations":[{"id":"R","type":"t","relationship":"primary"}]}]})");
    EXPECT_EQ(library.name(), "");
    EXPECT_EQ(library.teamId(), "");
    EXPECT_EQ(library.ownership(), "private");
    EXPECT_EQ(library.sharingKind(), 0);
    EXPECT_EQ(library.role(), "");
    EXPECT_TRUE(library.customData()->empty());

    const BackEndGroupInfo& group = library.groups().at(0);
    EXPECT_EQ(group.classifier(), "$default");
    EXPECT_EQ(group.order(), "aab");
    EXPECT_EQ(group.createdDate(), 0);

    const BackEndElementInfo& element = library.elements().at(0);
    EXPECT_EQ(element.elementRef(), "");
    EXPECT_TRUE(element.tags()->empty());
    const BackEndRepresentationInfo& representation = element.representations().at(0);
    EXPECT_FALSE(representation.isFullSize());
    EXPECT_EQ(representation.width(), 0u);
    EXPECT_EQ(representation.url(), "");
    EXPECT_FALSE(representation.moveFile());
    EXPECT_FALSE(representation.isChild());
}

// Pins the exact error codes and texts, including odd spacing such as the trailing blank in "field
// id is required ". A change of wording in the reader therefore breaks this test.
TEST(DocumentReader, RequiredMembersAndWrongShapesFailWithTheirTexts) {
    const std::string dates = R"("created_date":1,"modified_date":2)";
    // Left without braces, so that each case below can open the object, add one faulty member and
    // close it.
    const std::string element = R"("id":"E","name":"N","is_auto_named":false,"type":"t",)" + dates;
    // Wraps one extra member in a library that is otherwise valid, so the failure can only come
    // from that member.
    auto library = [&](const std::string& members) { return R"({"id":"L",)" + dates + "," + members + "}"; };
    struct Case {
        std::string json;
        int code;
        std::string message;
    };
    // A required member of the wrong type is reported just like an absent one: an id of 7 gives
    // the same text as no id. An empty id and one made only of white space are both refused, each
    // with its own text.
    const Case cases[] = {
        {R"({"name":"x","created_date":1,"modified_date":2})", 19, "field id is required "},
        {R"({"id":7,"created_date":1,"modified_date":2})", 19, "field id is required "},
        {R"({"id":"L","modified_date":2})", 19, "field created_date is required and of number type"},
        {R"({"id":"L","created_date":"1","modified_date":2})", 19,
         "field created_date is required and of number type"},
        {R"({"id":"","created_date":1,"modified_date":2})", 19, "Library id cannot be empty string"},
        {R"({"id":" \n","created_date":1,"modified_date":2})", 19,
         "Library trimmed id cannot be empty string"},
        {library(R"("elements":{})"), 19, "field elements for elements must be a Json array"},
        {library(R"("groups":"G")"), 19, "field groups for groups must be a Json array"},
        {library(R"("custom_data":null)"), 19, "Failed to parse the provided JSON string"},
        {library(R"("custom_data":[1])"), 19, "Failed to parse the provided JSON string"},
        {library(R"("collaboration":"viewer")"), 19, "field collaboration must be a Json Object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto result = BackEndLibraryInfo::createFromJson(*parse(c.json));
        // Must be an assertion, because the next lines use the error, which a valid result would
        // not have.
        ASSERT_FALSE(result.isValid());
        EXPECT_EQ(result.error()->code(), c.code);
        EXPECT_EQ(result.error()->description(), c.message);
    }

    // These go straight to the element reader. Inside a library a faulty element would be dropped
    // with a warning, and its error would not reach the caller.
    const Case elementCases[] = {
        {R"({"id":"E","is_auto_named":false,"type":"t",)" + dates + "}", 19, "field name is required "},
        {R"({"id":"E","name":"N","type":"t",)" + dates + "}", 19, "field is_auto_named is required "},
        {"{" + element + R"(,"tags":"a"})", 19, "field tags expected to be a Json Array"},
        {"{" + element + R"(,"dependency_ids":["a",1]})", 19,
         "item of array dependency_ids must be a Json string"},
        {"{" + element + R"(,"localized_names":[]})", 19,
         "field localized_names expected to be a Json Object"},
        {"{" + element + R"(,"localized_names":{"fr":1}})", 19,
         "member fr  of object localized_names expected to be a Json String"},
        {"{" + element + R"(,"representations":{}})", 19,
         "field representations for child representation must be a Json array"},
    };
    for (const Case& c : elementCases) {
        SCOPED_TRACE(c.json);
        auto result = BackEndElementInfo::createFromJson(*parse(c.json));
        ASSERT_FALSE(result.isValid());
        EXPECT_EQ(result.error()->code(), c.code);
        EXPECT_EQ(result.error()->description(), c.message);
    }

    // An unknown relationship has code 2, unlike the 19 of the other failures. An absent one is
    // read as an empty string and so ends in the same error, with '' as the value.
    const Case representationCases[] = {
        {R"({"id":"R","relationship":"primary"})", 19, "field type is required "},
        {R"({"id":"R","type":"t","relationship":"sideways"})", 2,
         "Invalid value for relationship: 'sideways'"},
        {R"({"id":"R","type":"t"})", 2, "Invalid value for relationship: ''"},
        {R"({"id":"R","type":"t","relationship":"primary","source":[]})", 19,
         "field source must be a Json Object"},
    };
    for (const Case& c : representationCases) {
        SCOPED_TRACE(c.json);
        auto result = BackEndRepresentationInfo::createFromJson(*parse(c.json));
        ASSERT_FALSE(result.isValid());
        EXPECT_EQ(result.error()->code(), c.code);
        EXPECT_EQ(result.error()->description(), c.message);
    }

    // The group reader throws its error as a shared pointer instead of returning an invalid
    // result, so a direct caller has to catch it. FAIL is reached only if nothing was thrown.
    try {
        BackEndGroupInfo::createFromJson(*parse(R"({"name":"G"})"));
        FAIL();
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        EXPECT_EQ(error->description(), "field id is required ");
    }
}

TEST(DocumentReader, NumbersAreRoundedAndClamped) {
    struct Case {
        const char* width;
        uint64_t expected;
    };
    // Halves round up, so 2.5 gives 3 while 1.4 gives 1. Negative values end at 0 and 1e30 at the
    // largest unsigned 64-bit number. A quoted "7" is not a number and leaves the default of 0
    // without failing.
    for (const Case& c : {Case{"-5", 0}, Case{"2.5", 3}, Case{"1.4", 1}, Case{"-0.4", 0}, Case{"12.0", 12},
                          Case{"18446744073709551615", 18446744073709551615ull},
                          Case{"1e30", 18446744073709551615ull}, Case{"\"7\"", 0}}) {
        SCOPED_TRACE(c.width);
        // The width is pasted into the JSON as it stands, which is why the string case carries its
        // own quotation marks.
        auto result = BackEndRepresentationInfo::createFromJson(
            *parse(std::string(R"({"id":"R","type":"t","relationship":"primary","width":)") + c.width + "}"));
        ASSERT_TRUE(result.isValid()) << describe(result.error());
        EXPECT_EQ(result.value().width(), c.expected);
    }
    // Dates are signed, so a huge negative value stops at INT64_MIN instead of at 0 as a width
    // does.
    const BackEndLibraryInfo library = readLibrary(R"({"id":"L","created_date":1.4,"modified_date":-1e300})");
    EXPECT_EQ(library.createdDate(), 1);
    EXPECT_EQ(library.modifiedDate(), INT64_MIN);

    // The date is one more than INT64_MAX and is clamped to it. The flag is present but a number:
    // that reads as false, whereas leaving is_auto_named out is an error.
    auto element = BackEndElementInfo::createFromJson(
        *parse(R"({"id":"E","name":"N","is_auto_named":1,"type":"t","created_date":9223372036854775808,
                   "modified_date":2})"));
    ASSERT_TRUE(element.isValid());
    EXPECT_FALSE(element.value().isAutoNamed());
    EXPECT_EQ(element.value().createdDate(), INT64_MAX);
}

TEST(DocumentReader, StringsStopAtNulAndOtherKindsReadAsMissing) {
    // The name is cut at the NUL, so "cd" is lost. The number given for team_id counts as no
    // value, which is allowed because that member is optional.
    const BackEndLibraryInfo library =
        readLibrary(R"({"id":"L","name":"ab\u0000cd","team_id":5,"created_date":1,"modified_date":2})");
    EXPECT_EQ(library.name(), "ab");
    EXPECT_EQ(library.teamId(), "");
}

TEST(DocumentReader, ListPoliciesDropOnlyTheBadItem) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    // Four items are faulty: the group without an id, the element without a name, R1 with an
    // unknown relationship and R3 with none. The faulty representations do not cost E2 its place
    // in the list.
    const BackEndLibraryInfo library = readLibrary(R"({"id":"L","created_date":1,"modified_date":2,
        "groups":[{"id":"G1"},{"name":"no id"},{"id":"G3"}],
        "elements":[
          {"id":"E1","is_auto_named":false,"type":"t","created_date":1,"modified_date":2},
          {"id":"E2","name":"kept","is_auto_named":false,"type":"t","created_date":1,"modified_date":2,
           "representations":[{"id":"R1","type":"t","relationship":"other"},
                              {"id":"R2","type":"t","relationship":"primary"},
                              {"id":"R3","type":"t"}]}]})");
    // The groups that remain close up and keep their order, so G3 moves to index 1.
    ASSERT_EQ(library.groups().size(), 2u);
    EXPECT_EQ(library.groups()[1].id(), "G3");
    // An element without a name is left out on its own; the library and its other elements stay.
    ASSERT_EQ(library.elements().size(), 1u);
    EXPECT_EQ(library.elements()[0].id(), "E2");
    ASSERT_EQ(library.elements()[0].representations().size(), 1u);
    EXPECT_EQ(library.elements()[0].representations()[0].id(), "R2");

    // Nothing is left out silently.
    const auto records = logger.recordsInDomain("orvexLumoLib.backEndJson");
    // One record for each dropped item: one group, one element and two representations.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].level, OrvexMox::MOX_LOG_LEVEL_WARN);
    EXPECT_EQ(OrvexTest::countRecordsContaining(
                  logger, "unreadable element of the service's answer: field name is required"),
              1u);
    EXPECT_EQ(OrvexTest::countRecordsContaining(
                  logger, "unreadable group of the service's answer: field id is required"),
              1u);
    EXPECT_EQ(OrvexTest::countRecordsContaining(logger, "unreadable representation"), 2u);
}

TEST(DocumentReader, CustomDataMembersAreTheUsersEvenOneNamedError) {
    // A member called error inside custom data is plain content and must not make the reader treat
    // the answer as a failure.
    const BackEndLibraryInfo library = readLibrary(
        R"({"id":"L","created_date":1,"modified_date":2,"custom_data":{"error":"not an error","b":{"c":[1]}}})");
    EXPECT_EQ(library.customData()->at("error").stringValue(), "not an error");
    EXPECT_EQ(json(library.customData(), "b"), R"({"c":[1]})");
}

TEST(DocumentReader, LocalizedNamesAreDecodedOnce) {
    // The reader has decoded the escapes; a backslash or control character in the text is data.
    const std::string text = R"({"id":"E","name":"N","is_auto_named":false,"type":"t","created_date":1,
        "modified_date":2,"localized_names":{"a\\q":"line\nbreak\t\\n","\u00e9":"caf\u00e9","x":"1","x":"2"}})";
    auto element = BackEndElementInfo::createFromJson(*parse(text));
    ASSERT_TRUE(element.isValid()) << describe(element.error());
    const auto& names = element.value().localizedNames();
    // The JSON text ends in an escaped backslash followed by an n, which decodes to those two
    // characters. Decoding a second time would turn them into another line break.
    EXPECT_EQ(names.at("a\\q"), "line\nbreak\t\\n");
    EXPECT_EQ(names.at("\xC3\xA9"), "caf\xC3\xA9");
    // The name x occurs twice in the object, and the first value is the one kept.
    EXPECT_EQ(names.at("x"), "1");

    // Writes the decoded names out again: backslashes, line breaks and tabs must be escaped by the
    // writer for the second read to give equal names.
    BackEndLibraryInfo library("L", "", 1, 2, "", "", {element.value()}, {}, {}, "");
    auto again = BackEndLibraryInfo::createFromJson(*parse(library.toJson()));
    ASSERT_TRUE(again.isValid()) << describe(again.error());
    EXPECT_EQ(again.value().elements().at(0).localizedNames(), names);
}

TEST(DocumentReader, SourceOverridesTopLevelLocation) {
    // The source object overrides member by member, not as a whole. It has a path, so "/top" gives
    // way to "/source", but it has no url or moveFile, so the top-level values stay.
    auto representation = BackEndRepresentationInfo::createFromJson(*parse(
        R"({"id":"R","type":"t","relationship":"primary","url":"top","path":"/top","moveFile":true,
            "source":{"path":"/source","is_external_link":true}})"));
    ASSERT_TRUE(representation.isValid()) << describe(representation.error());
    EXPECT_EQ(representation.value().url(), "top");
    EXPECT_EQ(representation.value().path(), "/source");
    EXPECT_TRUE(representation.value().moveFile());
    EXPECT_TRUE(representation.value().isExternalLink());
}

TEST(LibraryList, AcceptsTheThreeShapesAndDropsFailingLibraries) {
    const std::string good1 = R"({"id":"A","created_date":1,"modified_date":2})";
    const std::string bad = R"({"name":"no id","created_date":1,"modified_date":2})";
    const std::string good2 = R"({"id":"B","created_date":1,"modified_date":2})";
    struct Case {
        std::string json;
        std::vector<std::string> ids;
    };
    // Libraries may come as a plain array, under a "libraries" member that is itself an array or
    // an object, or as the members of the top object. In the object forms the member names, such
    // as "x" or "first", are not used as ids.
    const Case cases[] = {
        {"[" + good1 + "," + bad + "," + good2 + "]", {"A", "B"}},
        {R"({"libraries":[)" + good1 + "," + good2 + "]}", {"A", "B"}},
        {R"({"libraries":{"x":)" + good1 + R"(,"y":)" + bad + "}}", {"A"}},
        {R"({"first":)" + good1 + R"(,"second":)" + good2 + "}", {"A", "B"}},
        {"[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto result = BackEndLibraryInfo::createLibrariesFromJson(*parse(c.json));
        ASSERT_TRUE(result.isValid()) << describe(result.error());
        std::vector<std::string> ids;
        for (const auto& library : *result.value()) {
            ids.push_back(library.id());
        }
        // Compares order as well as content, so the libraries must come out in the order of the
        // text. A dropped one leaves no gap.
        EXPECT_EQ(ids, c.ids);
    }
    // Valid JSON whose top node is a string fails the whole call, unlike an empty array, which
    // gives an empty list.
    auto result = BackEndLibraryInfo::createLibrariesFromJson(*parse(R"("libraries")"));
    ASSERT_FALSE(result.isValid());
    EXPECT_EQ(result.error()->code(), 19);
    EXPECT_EQ(result.error()->description(),
              "Invalid json for libraries: expecting the json top node to be a json-array or json-object");
}

TEST(SyncResponse, ReadsStateErrorsPerLibraryAndTimestamp) {
    BackEndInfoSyncResponse response;
    // The helper works on the response through a pointer: reading fills the response and writing
    // takes its values from it. The response must therefore live as long as the helper.
    BackEndInfoSyncResponseSerializerHelper helper(&response);
    auto error = deserializeFromJson(*parse(R"({"state":"SYNCING","error":{"code":"E1","message":"m"},
        "details":{"errors":{"L1":[{"code":"403","message":"denied","libraryId":"L1"},{"code":"500"}],"L2":[]}},
        "timestamp":1234})"),
                                     helper);
    // A null error pointer means success here, the reverse of a result's isValid.
    ASSERT_FALSE(error) << describe(error);
    // The state is accepted in capitals but written back in lower case, as the text below shows.
    EXPECT_EQ(response.state, SyncState::kSyncing);
    EXPECT_EQ(response.error.code, "E1");
    EXPECT_EQ(response.error.libraryId, "");
    ASSERT_EQ(response.details.errors.size(), 2u);
    ASSERT_EQ(response.details.errors.at("L1").size(), 2u);
    EXPECT_EQ(response.details.errors.at("L1")[0].message, "denied");
    EXPECT_EQ(response.details.errors.at("L1")[1].message, "");
    EXPECT_TRUE(response.details.errors.at("L2").empty());
    EXPECT_EQ(response.timestamp, 1234);

    const std::string written = serializeToJson(helper);
    // An error's empty message or libraryId is left out when written, so {"code":"500"} stays that
    // short, while the empty list of L2 is kept.
    EXPECT_EQ(written,
              R"({"state":"syncing","error":{"code":"E1","message":"m"},"details":{"errors":{)"
              R"("L1":[{"code":"403","message":"denied","libraryId":"L1"},{"code":"500"}],"L2":[]}},)"
              R"("timestamp":1234})");
    BackEndInfoSyncResponse again;
    BackEndInfoSyncResponseSerializerHelper againHelper(&again);
    ASSERT_FALSE(deserializeFromJson(*parse(written), againHelper));
    EXPECT_EQ(again.details.errors.at("L1")[0].libraryId, "L1");
}

TEST(SyncResponse, FailuresAndDefaults) {
    struct Case {
        const char* json;
        const char* message; // empty: success
    };
    // Lists are stricter here than in a library: one error entry without a code fails the whole
    // response instead of being dropped. An unknown state such as "done" is no failure and reads
    // as kError.
    const Case cases[] = {
        {R"({"error":{"code":"x"}})", "field state is required "},
        {R"({"state":"ok","error":{"message":"no code"}})", "field code is required "},
        {R"({"state":"ok","details":{"errors":[]}})", "field errors must be a Json Object"},
        {R"({"state":"ok","details":{"errors":{"L":{}}}})",
         "LibSyncError field 'errors'must be a Json array"},
        {R"({"state":"ok","details":{"errors":{"L":[{"code":"1"},{"message":"bad"}]}}})",
         "field code is required "},
        {R"({"state":"done"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        BackEndInfoSyncResponse response;
        BackEndInfoSyncResponseSerializerHelper helper(&response);
        auto error = deserializeFromJson(*parse(c.json), helper);
        if (*c.message == '\0') {
            ASSERT_FALSE(error) << describe(error);
            EXPECT_EQ(response.state, SyncState::kError);
            EXPECT_EQ(response.timestamp, 0);
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), 19);
            EXPECT_EQ(error->description(), c.message);
        }
    }
}

TEST(JsonText, DocumentsAndText) {
    // Empty text gives a null document without an error, although rapidjson itself reports an
    // empty document as a parse error. The ready-made empty document, by contrast, is an object.
    auto document = parseJsonDocument("");
    EXPECT_TRUE(document->IsNull());
    EXPECT_FALSE(document->HasParseError());
    EXPECT_TRUE(parseJsonDocument("{")->HasParseError());
    EXPECT_EQ(jsonValueToString(*parseJsonDocument(R"( {"a" : [1, 2]} )")), R"({"a":[1,2]})");
    EXPECT_TRUE(emptyJsonDocument()->IsObject());
}

TEST(JsonText, ServiceTextNestsNoDeeperThanTheLimit) {
    const size_t limit = OrvexMox::kMaxJSONNestingDepth;
    // Exactly as many brackets as the limit allows must still be read and written back unchanged.
    const std::string atLimit = std::string(limit, '[') + std::string(limit, ']');
    auto document = parseJsonDocument(atLimit);
    ASSERT_FALSE(document->HasParseError());
    EXPECT_EQ(jsonValueToString(*document), atLimit);

    // Deeper is refused where it goes too deep, however deep it goes, with an error that says so.
    for (const size_t depth : {limit + 1, size_t{1'000'000}}) {
        std::shared_ptr<OrvexMox::Error> error;
        document = parseJsonDocument(std::string(depth, '[') + std::string(depth, ']'), &error);
        ASSERT_TRUE(document->HasParseError()) << depth;
        EXPECT_EQ(document->GetErrorOffset(), limit);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 30);
        EXPECT_EQ(error->description(), "The document is nested too deeply., at position: 512");
    }
    // A value deeper than any text can give is not written.
    rapidjson::Document deep;
    const std::string text = std::string(limit + 1, '[') + std::string(limit + 1, ']');
    // Parses with rapidjson directly, since parseJsonDocument would refuse this text. The
    // iterative flag keeps rapidjson from recursing once for each level.
    deep.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    // Writing too deep a value throws a shared error pointer; there is no error return to check.
    EXPECT_THROW(jsonValueToString(deep), std::shared_ptr<OrvexMox::Error>);
}

TEST(JsonText, DeepNestingNeverExhaustsTheStack) {
    // Children nested far beyond any real library, and custom data likewise.
    std::string children;
    // Each round opens an object and an array, so 20000 children make 40000 levels of nesting. The
    // second loop closes them in the same number.
    for (int i = 0; i < 20000; ++i) {
        children += R"({"id":"C","type":"t","children":[)";
    }
    for (int i = 0; i < 20000; ++i) {
        children += "]}";
    }
    // The fixture's parse accepts this depth, far beyond what parseJsonDocument allows, so it is
    // the code building the objects that is put to the test.
    auto representation = BackEndRepresentationInfo::createFromJson(
        *parse(R"({"id":"R","type":"t","relationship":"primary","children":[)" + children + "]}"));
    ASSERT_TRUE(representation.isValid()) << describe(representation.error());

    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto library = BackEndLibraryInfo::createFromJson(
        *parse(R"({"id":"L","created_date":1,"modified_date":2,"custom_data":{"a":)" + deep + "}}"));
    ASSERT_TRUE(library.isValid()) << describe(library.error());
    // Looks only at the type of the outermost value, so the check itself does not have to walk
    // down the 100000 levels.
    EXPECT_EQ(library.value().customData()->at("a").valueType(), OrvexMox::JSONValue::ValueType::Array);
}

} // namespace
} // namespace _orvexLumoLib
