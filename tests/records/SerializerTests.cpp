/*
 * Pins the exact JSON text that the record serializer writes and the errors it raises. A small
 * visitable object runs a lambda against the serializer's visitor, so a test picks the keys,
 * values and defaults itself and compares the whole string, member order included. Other tests
 * write whole records through toJson or a serializer helper, where the checks of the record run as
 * well and a refusal arrives as a thrown shared pointer to an Error. The closing test builds the
 * serializer by hand to start from an array instead of an object.
 */
#include "Fixtures.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"
#include "records/JsonSerializerImpl.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace _orvexLumoLib {
namespace {

using OrvexMox::Optional;

// Hands the visitor whatever the test asks for.
class Fields : public CanBeVisited {
public:
    explicit Fields(std::function<void(IVisitor&)> body)
        : _body(std::move(body)) {}
    void visit(IVisitor& visitor) override { _body(visitor); }

private:
    std::function<void(IVisitor&)> _body;
};

// The Fields object lives only for this call, so the body has run by the time the text is returned
// and may capture a test's locals by reference. Members come out in the order of the visit calls.
std::string write(std::function<void(IVisitor&)> body) {
    Fields fields(std::move(body));
    return serializeToJson(fields);
}

// A value is dropped when a default is given and equals it: "d" against "d", or -3 against -3 for
// the timestamp. An empty Optional means no default, so even an empty string or a zero is written.
TEST(Serializer, ScalarsAreLeftOutOnlyWhenEqualToAGivenDefault) {
    EXPECT_EQ(write([](IVisitor&) {}), "{}");
    EXPECT_EQ(write([](IVisitor& v) {
                  std::string same = "d", other = "x", required;
                  bool flag = false;
                  // This is 2^63, one more than an int64_t can hold, so a writer that went through
                  // a signed type would print a negative number.
                  uint64_t big = 9223372036854775808ull;
                  int64_t date = -3;
                  int32_t small = 0;
                  v.visit("same", same, Optional<std::string>("d"));
                  v.visit("other", other, Optional<std::string>("d"));
                  v.visit("required", required, Optional<std::string>());
                  v.visit("flag", flag, Optional<bool>(false));
                  v.visit("flag2", flag, Optional<bool>(true));
                  v.visit("big", big, Optional<uint64_t>(0));
                  v.visitDate("date", date, Optional<int64_t>());
                  v.visitTimestamp("ts", date, Optional<int64_t>(-3));
                  v.visit("small", small, Optional<int32_t>());
              }),
              R"({"other":"x","required":"","flag2":false,"big":9223372036854775808,"date":-3,"small":0})");
}

// For element lists the flag decides: an empty list leaves no member with false and becomes []
// with true.
TEST(Serializer, CollectionsAreAlwaysWrittenButEmptyElementListsAreNot) {
    EXPECT_EQ(write([](IVisitor& v) {
                  std::vector<BackEndElementInfo> elements;
                  std::vector<BackEndGroupInfo> groups;
                  std::vector<BackEndRepresentationInfo> representations;
                  std::set<std::string> set;
                  std::unordered_map<std::string, std::string> map;
                  CustomDataMap data;
                  v.visit("elements", elements, false);
                  v.visit("written", elements, true);
                  v.visit("groups", groups);
                  // The flag is false here as it is for "elements", yet the empty list is still
                  // written as [].
                  v.visit("representations", representations, false);
                  v.visit("set", set, true);
                  v.visit("map", map);
                  v.visit("custom_data", data);
              }),
              R"({"written":[],"groups":[],"representations":[],"set":[],"map":{},"custom_data":{}})");
}

TEST(Serializer, TextIsEscapedExactlyOnce) {
    EXPECT_EQ(write([](IVisitor& v) {
                  // One entry is enough and keeps the text predictable, since an unordered_map has
                  // no fixed iteration order.
                  std::unordered_map<std::string, std::string> map{{"k\"", "v\\\n"}};
                  // The set iterates in sorted order, so "a\t" is written ahead of "b" although it
                  // is given second.
                  std::set<std::string> set{"b", "a\t"};
                  std::string text = "q\"";
                  v.visit("map", map);
                  v.visit("set", set, false);
                  v.visit("text", text, Optional<std::string>());
              }),
              R"({"map":{"k\"":"v\\\n"},"set":["a\t","b"],"text":"q\""})");
}

// Values are embedded as JSON, not as strings that hold JSON. They are filled in as s, o, a but
// expected as a, o, s, so the output follows the keys and not the insertion.
TEST(Serializer, CustomDataValuesKeepTheirJsonText) {
    EXPECT_EQ(write([](IVisitor& v) {
                  CustomDataMap data;
                  data["s"] = OrvexMox::JSONValue("x\"y");
                  data["o"] = OrvexMox::JSONObject({{"b", OrvexMox::JSONValue(1)}});
                  // A default-constructed JSONValue is written as null.
                  data["a"] = OrvexMox::JSONValue(
                      std::vector<OrvexMox::JSONValue>{OrvexMox::JSONValue(true), OrvexMox::JSONValue()});
                  v.visit("custom_data", data);
              }),
              R"({"custom_data":{"a":[true,null],"o":{"b":1},"s":"x\"y"}})");
}

TEST(Serializer, RecordsWithDefaultsAndNestedObjects) {
    // The empty strings, "private" and the empty element list are missing from the expected text,
    // while the dates, custom data, groups and collaboration are written even when empty.
    BackEndLibraryInfo library("L", "", 1, 2, "private", "", {}, {}, {}, "");
    EXPECT_EQ(
        library.toJson(),
        R"({"id":"L","created_date":1,"modified_date":2,"custom_data":{},"groups":[],"collaboration":{}})");

    BackEndRepresentationInfo representation;
    // The width is 2^64 - 1, the largest uint64_t, and has to come out with all its digits.
    representation.setId("R").setType("t").setRelationship("primary").setWidth(18446744073709551615ull);
    BackEndRepresentationInfoSerializerHelper helper(representation);
    EXPECT_EQ(serializeToJson(helper),
              R"({"id":"R","type":"t","relationship":"primary",)"
              R"("width":18446744073709551615,"source":{},"custom_data":{},"children":[]})");
}

TEST(Serializer, RecordChecksRunWhenWritingToo) {
    BackEndLibraryInfo library;
    // The error is thrown as a shared pointer, so the handler must name that type; catching Error
    // itself would not match. The try block is used because the code and the text are checked too.
    try {
        library.toJson();
        FAIL();
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        EXPECT_EQ(error->code(), 19);
        EXPECT_EQ(error->description(), "Library id cannot be empty string");
    }
    BackEndRepresentationInfo representation;
    representation.setId("R").setRelationship("sideways");
    BackEndRepresentationInfoSerializerHelper helper(representation);
    EXPECT_THROW(serializeToJson(helper), std::shared_ptr<OrvexMox::Error>);
}

TEST(Serializer, CustomDataThatJsonCannotHoldIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // JSON has no form for NaN or the infinities. The last two values hide one inside an array and
    // two objects down, so a check of the outermost value alone would miss them.
    const OrvexMox::JSONValue unwritable[] = {
        OrvexMox::JSONValue(nan),
        OrvexMox::JSONValue(infinity),
        OrvexMox::JSONValue(-infinity),
        OrvexMox::JSONValue({OrvexMox::JSONValue(1), OrvexMox::JSONValue(nan)}),
        OrvexMox::JSONObject({{"deep", OrvexMox::JSONObject({{"x", OrvexMox::JSONValue(infinity)}})}}),
    };
    // The quoted key must appear in the description, and it is the key of the custom data entry:
    // for an infinity under "deep" and "x" the message still has to name 'bad'.
    auto expectRefused = [](const std::function<std::string()>& write, const std::string& key) {
        try {
            const std::string text = write();
            ADD_FAILURE() << "written: " << text;
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), 2);
            EXPECT_NE(error->description().find("'" + key + "'"), std::string::npos) << error->description();
        }
    };
    for (const OrvexMox::JSONValue& value : unwritable) {
        SCOPED_TRACE(testing::PrintToString(value.valueType()));
        expectRefused(
            [&] {
                return write([&](IVisitor& v) {
                    CustomDataMap data{{"fine", OrvexMox::JSONValue(1.5)}, {"bad", value}};
                    v.visit("custom_data", data);
                });
            },
            "bad");

        // In a whole library, at every level that holds custom data.
        BackEndLibraryInfo library("L", "N", 1, 2, "private", "", {}, {}, {{"top", value}}, "");
        expectRefused([&] { return library.toJson(); }, "top");
        // Each level is cleared before the next is filled, so that the error can come only from
        // the level under test.
        library.customData()->clear();
        BackEndElementInfo element;
        element.setId("E").setName("n").setType("t");
        element.customData()->emplace("element", value);
        // The vector stores a copy, yet the element is cleared and given a representation
        // afterwards and the library is expected to follow. The steps below therefore rely on
        // copies of a record sharing their custom data and lists.
        library.elements().push_back(element);
        expectRefused([&] { return library.toJson(); }, "element");
        element.customData()->clear();
        BackEndRepresentationInfo representation;
        representation.setId("R").setType("t").setRelationship("primary");
        representation.customData()->emplace("representation", value);
        element.representations().push_back(representation);
        expectRefused([&] { return library.toJson(); }, "representation");
        representation.customData()->clear();
        // With all three levels cleared the same library is written, which shows that the values
        // alone caused the refusals.
        EXPECT_NO_THROW(library.toJson());
    }
}

TEST(Serializer, LibraryListWithoutKeyIsABareArray) {
    std::vector<BackEndLibraryInfo> libraries{
        BackEndLibraryInfo("A", "", 1, 2, "public", "", {}, {}, {}, "")};
    JsonSerializerOutput output;
    {
        // The array scope gives the outer brackets and the vector the inner ones, hence the
        // leading [[ in the text. The block destroys the serializer before the buffer is read, so
        // anything it writes on destruction is included; output is declared outside because it
        // must outlive the serializer.
        JsonSerializerImpl array(&output, JsonSerializerImpl::kArrayScope);
        array.visit("", libraries);
    }
    EXPECT_EQ(std::string(output.buffer.GetString()),
              R"([[{"id":"A","created_date":1,"modified_date":2,"ownership":"public","custom_data":{},)"
              R"("groups":[],"collaboration":{}}]])");
}

} // namespace
} // namespace _orvexLumoLib
