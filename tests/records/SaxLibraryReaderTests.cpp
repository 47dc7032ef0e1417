/*
 * Checks the event reader, which fills library records straight from JSON text, mostly by holding
 * it against the document reader or against exact values. Texts go in through
 * parseLibraryInfoText, which returns an error or null and fills the record passed to it, or
 * through libraryInfoFromJsonText, which returns the record and throws on failure. The tests cover
 * equal results for small and large texts, where nested members end up, repeated names, custom
 * data, error positions and the trace kept from the last traced parse. That trace is shared
 * between calls, also across threads.
 */
#include "Fixtures.h"
#include "records/BackEndLibraryInfo.h"
#include "records/SaxLibraryReader.h"

#include <OrvexMox/JSONSerialization.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace _orvexLumoLib {
namespace {

using recordsTest::describe;
using recordsTest::kLibraryJson;
using recordsTest::parse;

// Reads a text that is expected to be valid, with tracing off. An error is recorded as a failure
// and the record is returned as far as it was filled.
BackEndLibraryInfo sax(const std::string& text) {
    BackEndLibraryInfo info;
    auto error = parseLibraryInfoText(text, info, false);
    EXPECT_FALSE(error) << describe(error);
    return info;
}

TEST(SaxLibraryReader, GivesTheSameRecordsAsTheDocumentReader) {
    const std::string fixtures[] = {
        kLibraryJson,
        R"({"id":"L2","name":"N","created_date":5,"modified_date":6,"ownership":"public",
            "elements":[{"id":"E","name":"x","is_auto_named":true,"type":"t","created_date":1,"modified_date":2,
                         "tags":["b","a","b"],"custom_data":{}}],"groups":[]})",
        // A library the user may only view, and texts holding NULs: record fields end at the first one,
        // custom data keeps them.
        R"({"id":"L3","name":"a\u0000b","created_date":1,"modified_date":2,"ownership":"incoming",
            "collaboration":{"role":"viewer","id":"X","name":"Y","ownership":"public"},
            "custom_data":{"k\u0000ey":"v\u0000w","o":{"i\u0000j":"\u0000"}},
            "elements":[{"id":"E","name":"n\u0000m","is_auto_named":false,"type":"t","created_date":1,
                         "modified_date":2,"tags":["t\u0000x"],"dependency_ids":["d\u0000"],
                         "localized_names":{"fr\u0000FR":"x\u0000y"},"custom_data":{"s":"p\u0000q"},
                         "representations":[{"id":"R","type":"image/png","relationship":"primary",
                                             "path":"/p\u0000q"}]}]})",
        R"({"id":"L4","created_date":1,"modified_date":2,"ownership":"incoming",
            "collaboration":{"role":"editor","nested":{"role":"viewer"}}})",
    };
    // Every text goes through both readers. They have to be complete libraries, because the
    // document reader must accept them as well.
    for (const std::string& text : fixtures) {
        auto document = BackEndLibraryInfo::createFromJson(*parse(text));
        ASSERT_TRUE(document.isValid()) << describe(document.error());
        const BackEndLibraryInfo expected = document.value();
        const BackEndLibraryInfo read = sax(text);
        EXPECT_EQ(read, expected) << text;
        // Role, localized names and element references do not count for equality, so they are
        // compared one by one.
        EXPECT_EQ(read.role(), expected.role()) << text;
        EXPECT_EQ(read.isReadOnly(), expected.isReadOnly()) << text;
        // Stops the test if the sizes differ, since the loop below indexes both lists.
        ASSERT_EQ(read.elements().size(), expected.elements().size());
        for (size_t i = 0; i < read.elements().size(); ++i) {
            EXPECT_EQ(read.elements()[i].localizedNames(), expected.elements()[i].localizedNames());
            EXPECT_EQ(read.elements()[i].elementRef(), expected.elements()[i].elementRef());
        }
    }

    // The comparison above would miss a mistake that both readers share, so the expected values
    // are also spelled out for this text.
    const BackEndLibraryInfo viewer = sax(fixtures[2]);
    EXPECT_TRUE(viewer.isReadOnly());
    EXPECT_EQ(viewer.id(), "L3"); // members of "collaboration" are not the library's
    EXPECT_EQ(viewer.name(), "a");
    // The lengths are given because the key and the value contain a NUL: "k\0ey" has four
    // characters and would otherwise be cut to "k".
    EXPECT_EQ(viewer.customData()->at(std::string("k\0ey", 4)).stringValue(), std::string("v\0w", 3));
    const auto& element = viewer.elements().at(0);
    EXPECT_EQ(element.name(), "n");
    EXPECT_EQ(*element.tags(), (std::set<std::string>{"t"}));
    EXPECT_EQ(element.localizedNames().at("fr"), "x");
    EXPECT_EQ(element.customData()->at("s").stringValue(), std::string("p\0q", 3));
    EXPECT_EQ(element.representations().at(0).path(), "/p");
    // Only the role directly inside "collaboration" counts; the "viewer" one level deeper must not
    // replace "editor".
    EXPECT_FALSE(sax(fixtures[3]).isReadOnly());
}

// Large texts are read from a copy of their own: what they give must not differ from small ones.
TEST(SaxLibraryReader, LargeTextsGiveWhatSmallOnesGive) {
    // One element with the cases that are delicate when text is copied: escapes, NULs, a non-ASCII
    // letter, repeated names and the largest unsigned 64-bit number.
    const std::string element =
        R"({"id":"E","name":"n\u0000m \"q\" \u00e9","is_auto_named":false,"type":"t","created_date":1,)"
        R"("modified_date":2,"tags":["b","a\ta"],"localized_names":{"fr_FR":"x"},)"
        R"("custom_data":{"k":[1,{"d":2.5,"d":null}],"s":"v\u0000w","k":true},)"
        R"("representations":[{"id":"R","type":"image/png","relationship":"primary","path":"/p\\q",)"
        R"("width":18446744073709551615,"custom_data":{"dpi":144}}]})";
    std::string text = R"({"id":"L","created_date":1,"modified_date":2,"ownership":"private","elements":[)";
    size_t count = 0;
    // Repeats the element until the text has at least 40000 characters and counts the copies, so
    // the expected number of elements follows from the loop. The comma is left out before the
    // first one.
    for (; text.size() < 40000; ++count) {
        text += (count ? "," : "") + element;
    }
    text += "]}";
    auto document = BackEndLibraryInfo::createFromJson(*parse(text));
    ASSERT_TRUE(document.isValid()) << describe(document.error());
    const BackEndLibraryInfo read = sax(text);
    ASSERT_EQ(read.elements().size(), count);
    EXPECT_EQ(read, document.value());
    // The same element in a short text. It is compared with the last one of the long text, which
    // lies farthest from the start.
    const BackEndLibraryInfo small = sax(R"({"elements":[)" + element + "]}");
    EXPECT_EQ(read.elements().back(), small.elements().at(0));
    EXPECT_EQ(read.elements().back().name(), "n");
    EXPECT_EQ(read.elements().back().customData()->at("s").stringValue(), std::string("v\0w", 3));

    // Leading blanks make the text long without changing its meaning, and move each error position
    // by 20000: the bracket in " ]" is at 1 and is reported at 20001.
    const std::string padding(20000, ' ');
    struct Case {
        std::string text;
        std::string message;
    };
    const Case failing[] = {
        {padding + " ]", "Invalid value., at position: 20001"},
        {padding + "{} x", "The document root must not follow by other values., at position: 20003"},
        {padding + R"({"a":})", "Invalid value., at position: 20005"},
        {padding + std::string("{}\0x", 4), ""},
    };
    for (const Case& c : failing) {
        BackEndLibraryInfo info;
        auto error = parseLibraryInfoText(c.text, info, false);
        // An empty message marks the case that must succeed.
        if (c.message.empty()) {
            EXPECT_FALSE(error) << describe(error); // up to the first NUL, as for small texts
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 30);
        EXPECT_EQ(error->description(), c.message);
    }
}

// A child that names a relationship gets "child" in its place, whatever the text said, while one
// that names none keeps the empty default. The isChild flag is not set by this reader.
TEST(SaxLibraryReader, ReadsNestedRepresentationsAndForcesChildRelationship) {
    const BackEndLibraryInfo library = sax(
        R"({"id":"L1","name":"N","elements":[{"id":"E1","representations":[{"id":"R1","relationship":"primary",
            "children":[{"id":"C1","relationship":"rendition"},{"id":"C2"}]}]}]})");
    ASSERT_EQ(library.elements().size(), 1u);
    const auto& representation = library.elements()[0].representations().at(0);
    EXPECT_EQ(representation.relationship(), "primary");
    ASSERT_EQ(representation.children().size(), 2u);
    EXPECT_EQ(representation.children()[0].relationship(), "child");
    EXPECT_EQ(representation.children()[1].relationship(), ""); // no member: the new record's default
    EXPECT_FALSE(representation.children()[0].isChild());
}

TEST(SaxLibraryReader, TakesOnlyIntegerEventsForSizesAndDates) {
    // Gives the width of a representation that holds 3 first and then the value under test. A
    // value the reader ignores therefore leaves 3, which can be told apart from one that was
    // stored as 0.
    auto width = [](const char* value) {
        const BackEndLibraryInfo library =
            sax(std::string(R"({"elements":[{"representations":[{"width":3},{"width":3,"width":)") + value +
                "}]}]}");
        return library.elements().at(0).representations().at(1).width();
    };
    EXPECT_EQ(width("-5"), 3u);
    // The decimal point makes this a decimal event, so it is ignored even though the number is
    // whole.
    EXPECT_EQ(width("12.0"), 3u);
    EXPECT_EQ(width("12"), 12u);
    EXPECT_EQ(width("18446744073709551615"), 18446744073709551615ull);

    const BackEndLibraryInfo library = sax(
        R"({"created_date":-7,"modified_date":1.5,"groups":[{"id":"G","created_date":3,"modified_date":4}]})");
    // Dates are signed, so a negative one is kept where a negative size is not. The decimal date
    // is ignored and the field keeps 0.
    EXPECT_EQ(library.createdDate(), -7);
    EXPECT_EQ(library.modifiedDate(), 0);
    EXPECT_EQ(library.groups().at(0).createdDate(), 3);
    EXPECT_EQ(library.groups().at(0).modifiedDate(), 4);
}

// Puts members with the same names on different levels and checks which record each one reaches.
TEST(SaxLibraryReader, RoutingRules) {
    const BackEndLibraryInfo library = sax(R"({"id":"L","collaboration":{"role":"viewer"},
        "elements":[{"id":"E","library":{"id":"X","name":"Y"},"tags":["b","a","b"],"dependency_ids":["d"],
                     "localized_names":{"en_US":"A","en_US":"B"},
                     "representations":[{"id":"R","url":"top","source":{"url":"src","moveFile":true}}]}]})");
    EXPECT_EQ(library.id(), "L");
    EXPECT_EQ(library.role(), "viewer");
    EXPECT_EQ(library.ownership(), ""); // no default on this path
    const auto& element = library.elements().at(0);
    // The "library" object inside the element has an id and a name of its own; neither may reach
    // the element or the outer library.
    EXPECT_EQ(element.id(), "E");
    EXPECT_EQ(element.name(), "");
    EXPECT_EQ(*element.tags(), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(element.dependencyIds(), (std::set<std::string>{"d"}));
    // For localized names the first of a repeated name is kept, the opposite of what holds within
    // one custom data value.
    EXPECT_EQ(element.localizedNames().at("en_US"), "A");
    // The members of "source" belong to the representation itself, so its URL replaces the one
    // read before it.
    EXPECT_EQ(element.representations().at(0).url(), "src");
    EXPECT_TRUE(element.representations().at(0).moveFile());

    const BackEndLibraryInfo sharing = sax(R"({"ownership":"public"})");
    // The sharing flags are derived on this path too, with no setter called by the test.
    EXPECT_TRUE(sharing.isPublic());

    // An array is accepted at the top level, and a text without known members leaves the record as
    // it was created.
    for (const char* text : {"[]", "[1]", "{}"}) {
        const BackEndLibraryInfo empty = sax(text);
        EXPECT_EQ(empty.id(), "") << text;
        EXPECT_TRUE(empty.elements().empty());
    }
    // The objects of a top-level array fill one and the same record in turn, so the later id
    // replaces the earlier one.
    EXPECT_EQ(sax(R"([{"id":"a"},{"id":"b","name":"n"}])").id(), "b");
}

// Nested objects and arrays are taken over whole, so a member deep inside a value does not become
// an entry of the map.
TEST(SaxCustomData, CapturesWholeValuesIntoTheMap) {
    const BackEndLibraryInfo library = sax(R"({"custom_data":{"a":{"b":{"c":1}},"d":true,"n":null,
        "arr":[1,[2,{"k":"v"}],{"x":[]}],"":"empty name"},
        "elements":[{"custom_data":{"first":1}},{"custom_data":{"second":2.5}}]})");
    const auto& data = *library.customData();
    // The five are a, d, n, arr and the entry with the empty name, which is a valid key.
    ASSERT_EQ(data.size(), 5u);
    EXPECT_EQ(OrvexMox::serializeJSON(data.at("a").impl()), R"({"b":{"c":1}})");
    EXPECT_TRUE(data.at("d").booleanValue());
    EXPECT_EQ(data.at("n").valueType(), OrvexMox::JSONValue::ValueType::Null);
    EXPECT_EQ(OrvexMox::serializeJSON(data.at("arr").impl()), R"([1,[2,{"k":"v"}],{"x":[]}])");
    EXPECT_EQ(data.at("").stringValue(), "empty name");
    ASSERT_EQ(library.elements().size(), 2u);
    // One entry in each element shows that nothing captured for the first is carried over into the
    // second.
    EXPECT_EQ(library.elements()[0].customData()->size(), 1u);
    EXPECT_EQ(library.elements()[1].customData()->size(), 1u);
    EXPECT_EQ(library.elements()[1].customData()->at("second").decimalValue(), 2.5);

    // The user's own member "error" is data.
    EXPECT_EQ(sax(R"({"custom_data":{"error":"mine"}})").customData()->at("error").stringValue(), "mine");
}

TEST(SaxCustomData, BothReadersKeepTheLastOfRepeatedNamesAsTheValueModelDoes) {
    // The repeated names also change type: "a" goes from a number to an object and "c" from null
    // to true, so the earlier value has to be replaced and not merged.
    const std::string library = R"({"id":"L","created_date":1,"modified_date":2,"ownership":"private",
        "custom_data":{"a":1,"b":{"k":1,"k":"last"},"a":{"x":[2]},"c":null,"c":true},
        "elements":[{"id":"E","name":"n","is_auto_named":false,"type":"t","created_date":1,"modified_date":2,
                     "custom_data":{"x":[1],"x":2.5},
                     "representations":[{"id":"R","type":"t","relationship":"primary",
                                         "custom_data":{"dpi":72,"dpi":144}}]}]})";
    auto document = BackEndLibraryInfo::createFromJson(*parse(library));
    ASSERT_TRUE(document.isValid()) << describe(document.error());
    const BackEndLibraryInfo event = sax(library);
    EXPECT_EQ(event, document.value());

    // The same object read by the JSON library itself serves as the reference for both readers.
    const auto model = OrvexMox::JSONValue::fromJSONString(
                           R"({"a":1,"b":{"k":1,"k":"last"},"a":{"x":[2]},"c":null,"c":true})", nullptr)
                           .value()
                           .jsonObjectValue();
    for (const BackEndLibraryInfo& read : {event, document.value()}) {
        const auto& data = *read.customData();
        // Five members with two names repeated leave three entries.
        ASSERT_EQ(data.size(), 3u);
        for (const auto& [key, value] : data) {
            EXPECT_EQ(value, model.valueForKey(key).value()) << key;
        }
        EXPECT_EQ(OrvexMox::serializeJSON(data.at("a").impl()), R"({"x":[2]})");
        EXPECT_EQ(OrvexMox::serializeJSON(data.at("b").impl()), R"({"k":"last"})");
        EXPECT_TRUE(data.at("c").booleanValue());
        const BackEndElementInfo& element = read.elements().at(0);
        EXPECT_EQ(element.customData()->at("x").decimalValue(), 2.5);
        EXPECT_EQ(element.representations().at(0).customData()->at("dpi").integerValue(), 144);
    }
}

TEST(SaxCustomData, AnEntryTheRecordAlreadyHoldsKeepsItsValue) {
    // A record that names its custom data twice, or one object of a top-level array after another
    // filling one record: the later value adds its new names and leaves the earlier entries alone.
    // Within one value the last of a repeated name counts, as above.
    const BackEndLibraryInfo twice =
        sax(R"({"custom_data":{"a":1,"a":2},"id":"L","custom_data":{"a":3,"b":{"c":4}}})");
    const BackEndLibraryInfo spread = sax(R"([{"custom_data":{"a":2}},{"custom_data":{"a":3,"b":{"c":4}}}])");
    for (const BackEndLibraryInfo* read : {&twice, &spread}) {
        const auto& data = *read->customData();
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data.at("a").integerValue(), 2);
        EXPECT_EQ(OrvexMox::serializeJSON(data.at("b").impl()), R"({"c":4})");
    }
    // The same for an element's and a representation's.
    const BackEndLibraryInfo element = sax(R"({"elements":[{"custom_data":{"k":"first"},
        "representations":[{"custom_data":{"dpi":72}, "custom_data":{"dpi":144,"w":1}}],
        "custom_data":{"k":"second"}}]})");
    EXPECT_EQ(element.elements().at(0).customData()->at("k").stringValue(), "first");
    const auto& representation = *element.elements().at(0).representations().at(0).customData();
    // The earlier 72 stays and only the new name "w" is added from the second object.
    EXPECT_EQ(representation.at("dpi").integerValue(), 72);
    EXPECT_EQ(representation.at("w").integerValue(), 1);
}

// A wrong type here is an error and not skipped, although a valid member follows.
TEST(SaxCustomData, AnArrayIsNotCustomData) {
    BackEndLibraryInfo info;
    auto error = parseLibraryInfoText(R"({"custom_data":[1,2],"id":"L"})", info, false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 19);
}

TEST(SaxLibraryReader, FailuresReportTheirCause) {
    struct Case {
        std::string text;
        int code;
        std::string message;
    };
    // Code 30 marks errors of the parser, with an offset into the text; the codes 1 and 19 come
    // without a position. For blank text the offset is its length, here 3.
    const Case cases[] = {
        {"", 30, "The document is empty., at position: 0"},
        {" \t\n", 30, "The document is empty., at position: 3"},
        {" ]", 30, "Invalid value., at position: 1"},
        {"{} x", 30, "The document root must not follow by other values., at position: 3"},
        {R"({"a":})", 30, "Invalid value., at position: 5"},
        {"42", 1, "json must start with object or array"},
        {std::string(100000, '[') + std::string(100000, ']'), 19, "json is nested too deeply"},
    };
    for (const Case& c : cases) {
        // Only the first 20 characters are shown, because the nested case is 200000 characters
        // long.
        SCOPED_TRACE(c.text.substr(0, 20));
        BackEndLibraryInfo info;
        auto error = parseLibraryInfoText(c.text, info, false);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->description(), c.message);
    }
    // The function that returns the record throws the error instead of handing it back.
    EXPECT_THROW(libraryInfoFromJsonText("[", false), std::shared_ptr<OrvexMox::Error>);
    EXPECT_EQ(libraryInfoFromJsonText(R"({"id":"x"})", false).id(), "x");
}

// The trace of the last traced parse can be fetched after the call, and a parse with tracing off
// does not clear or replace it.
TEST(SaxLibraryReader, KeepsTheLastTrace) {
    BackEndLibraryInfo info;
    parseLibraryInfoText(R"({"a":1})", info, true);
    const std::string first = lastLibraryParseTrace();
    EXPECT_EQ(first, "0:   startObject()\n1:    a Uint():1\n0:  endObject()\n");
    parseLibraryInfoText(R"({"b":2})", info, false);
    EXPECT_EQ(lastLibraryParseTrace(), first);
    // A failed parse keeps its trace as well, up to where it stopped. The name "c" alone adds no
    // line, since its value never arrives.
    EXPECT_TRUE(parseLibraryInfoText(R"({"c":)", info, true));
    EXPECT_EQ(lastLibraryParseTrace(), "0:   startObject()\n");

    // Four threads parse and fetch the trace at the same time. Each has its own record, so the
    // kept trace is what they share.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int j = 0; j < 50; ++j) {
                BackEndLibraryInfo mine;
                parseLibraryInfoText(kLibraryJson, mine, true);
                lastLibraryParseTrace();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Which thread came last is open, so the check looks only for text that every one of these
    // traces contains.
    EXPECT_NE(lastLibraryParseTrace().find("startObject()"), std::string::npos);
}

} // namespace
} // namespace _orvexLumoLib
