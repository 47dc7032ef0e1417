// The representation's JSON text, byte for byte, and the writers and readers it is made with.

#include "RepresentationFixture.h"
#include "representation/RepresentationJsonText.h"

#include <cstdint>
#include <limits>
#include <sstream>

using namespace reptest;

namespace {

// Each test gets its own shared data. Representations are built straight from field values, which
// allows combinations that the public factories don't produce, such as a path together with an
// address.
class JsonTextTest : public ::testing::Test {
protected:
    std::shared_ptr<SharedData> sharedData = makeSharedData();

    std::shared_ptr<RepresentationImpl> make(const RepresentationFields& fields) {
        return makeRepresentation(sharedData, fields);
    }

    // Collects the written text in a string for exact comparison. This form takes no set of
    // written representations, so each call starts afresh.
    static std::string text(const RepresentationOmtq& representation) {
        std::ostringstream out;
        representationToJsonText(representation, out);
        return out.str();
    }
};

TEST_F(JsonTextTest, EachKindOfRepresentationIsWrittenExactly) {
    // The largest 64-bit value must appear digit for digit. Passing it through a double would
    // round it to 18446744073709551616.
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* what;
        RepresentationFields fields;
        const char* expected;
    };
    // Members appear in a fixed order, and those with nothing to say are left out: a size of 0, a
    // full-size flag that is false, and a relationship that is invalid or child. In the third row
    // only height is 7, so width is missing from the text. Fields a row doesn't name keep their
    // defaults, which is why most rows show image/png.
    const Case cases[] = {
        {"known to the service: its id alone",
         {.id = "r-9",
          .path = "/p.png",
          .fileBased = true,
          .known = true,
          .relationship = orvexLumoLib::kPrimary,
          .width = 3},
         R"({"id":"r-9"})"},
        {"file with sizes, full size, move-file and a relationship",
         {.path = "D:/dir/a \"b\".png",
          .fileBased = true,
          .relationship = orvexLumoLib::kPrimary,
          .fullSize = true,
          .width = 640,
          .height = 480,
          .moveFile = true},
         R"({"type":"image/png","custom_data":{},"source":{"path":"D:/dir/a \"b\".png","moveFile":true},)"
         R"("width":640,"height":480,"is_full_size":true,"relationship":"primary"})"},
        {"address of a file, a rendition",
         {.url = "https://host/a.png",
          .fileBased = true,
          .relationship = orvexLumoLib::kRendition,
          .height = 7},
         R"({"type":"image/png","custom_data":{},"source":{"url":"https://host/a.png"},"height":7,)"
         R"("relationship":"rendition"})"},
        {"external link",
         {.url = "https://host/a",
          .externalLink = true,
          .relationship = orvexLumoLib::kAlternate,
          .width = kMax},
         R"({"type":"image/png","custom_data":{},"source":{"url":"https://host/a","createLink":true},)"
         R"("width":18446744073709551615,"relationship":"alternate"})"},
        {"a path wins over an address, and a link's createLink goes with the address",
         {.path = "/a.png", .url = "https://host/a", .externalLink = true},
         R"({"type":"image/png","custom_data":{},"source":{"path":"/a.png"}})"},
        {"file-based without path or address",
         {.fileBased = true, .relationship = orvexLumoLib::kChild},
         R"({"type":"image/png","custom_data":{},"source":{}})"},
        {"composite without children: no source, sizes or full size",
         {.type = "application/json",
          .relationship = orvexLumoLib::kPrimary,
          .fullSize = true,
          .width = 5,
          .height = 5},
         R"({"type":"application/json","custom_data":{},"children":[],"relationship":"primary"})"},
        {"a type needing escapes",
         {.type = "a\"b\\c\n", .fileBased = true},
         R"({"type":"a\"b\\c\n","custom_data":{},"source":{}})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(*make(c.fields)), c.expected) << c.what;
    }
}

// The children are written in the order they were added, each by the same rules as its parent. The
// known child has a path, but its id is enough for the service. None of them states a
// relationship, since being nested already says it.
TEST_F(JsonTextTest, CompositeWritesItsChildrenInOrderAndKnownChildrenByIdOnly) {
    auto parent = make({.type = "application/vnd.pack", .relationship = orvexLumoLib::kPrimary});
    auto known = make({.id = "c-1", .path = "/k.png", .fileBased = true, .known = true});
    auto inner = make({.id = "local-2", .type = "application/json"});
    auto leaf = make({.id = "local-3", .url = "https://h/x", .externalLink = true});
    inner->addChild(leaf);
    parent->addChild(inner);
    parent->addChild(known);
    // The map is filled directly with joined "namespace#name" keys. They go in as b, a, q and come
    // out as a, b, q, because the text follows the order of the keys. The quote inside a key has
    // to be escaped like one inside a value.
    parent->customDataMap = {{"ns#b", json("2")}, {"ns#a", json(R"({"k":"v"})")}, {"q\"#x", json("true")}};

    EXPECT_EQ(text(*parent),
              R"({"type":"application/vnd.pack","custom_data":{"ns#a":{"k":"v"},"ns#b":2,"q\"#x":true},)"
              R"("children":[{"type":"application/json","custom_data":{},"children":[)"
              R"({"type":"image/png","custom_data":{},"source":{"url":"https://h/x","createLink":true}}]},)"
              R"({"id":"c-1"}],"relationship":"primary"})");
}

// A representation met twice, as one filed under two parents would be, is refused rather than written once
// per path: sixteen levels of such sharing would write tens of thousands of copies.
TEST_F(JsonTextTest, ARepresentationIsNeverWrittenTwice) {
    auto shared = make({.id = "local-s", .type = "application/json"});
    auto left = make({.id = "local-l", .type = "application/vnd.pack"});
    auto right = make({.id = "local-r", .type = "application/vnd.pack"});
    auto top = make({.type = "application/vnd.pack", .relationship = orvexLumoLib::kPrimary});
    for (const auto& parent : {left, right}) {
        // Both parents get the shared child by direct writes to their fields, without addChild.
        // Writing top goes through left to shared, then through right to shared again, and the
        // second meeting throws.
        parent->childrenById[shared->storedId] = shared;
        parent->childList.push_back(shared);
    }
    top->childList = {left, right};
    EXPECT_EQ(thrownCode([&] { text(*top); }), kErrorInvalidArgument);
    // Nor across the representations of one body.
    std::unordered_set<const RepresentationOmtq*> written;
    std::ostringstream out;
    representationToJsonText(*left, out, written);
    EXPECT_EQ(thrownCode([&] { representationToJsonText(*right, out, written); }), kErrorInvalidArgument);
}

TEST_F(JsonTextTest, AKnownIdCannotAddMembers) {
    // The id holds a quote, a comma and a second member. Unescaped, it would close the string
    // early and add a "type" to the object; escaped, it stays one string.
    auto known = make({.id = R"(x","type":"y)", .known = true});
    EXPECT_EQ(text(*known), R"({"id":"x\",\"type\":\"y"})");
}

TEST(JsonTextWriters, MembersAndTheirSeparators) {
    std::ostringstream out;
    out << '{';
    // The last argument tells whether this is the first member. With true no comma is written
    // before it, so exactly one call for each object may pass true.
    appendJsonStringMember(out, "a", "x\"", true);
    appendJsonStringMember(out, "b", std::string("y"), false);
    // The length of 5 is given explicitly because the text contains a zero byte, at which a plain
    // literal would end. The expected string below is put together in two parts for the same
    // reason.
    appendJsonRawMember(out, "c", std::string("[1,\0]", 5), false);
    appendJsonRawMember(out, "d", "{}", false);
    appendJsonUnsignedMember(out, "e", 18446744073709551615ull, false);
    // Custom data without entries is still written, as an empty object.
    appendJsonCustomData(out, {}, false);
    out << '}';
    // The string writers escape nothing: the callers escape what needs it.
    EXPECT_EQ(out.str(), std::string(R"({"a":"x"","b":"y","c":[1,)") + std::string("\0]", 2) +
                             R"(,"d":{},"e":18446744073709551615,"custom_data":{}})");

    std::ostringstream first;
    // Unlike the string writers above, this one escapes its keys itself: the line break comes out
    // as \n.
    appendJsonCustomData(first, {{"k\n", OrvexMox::JSONValue(1.5)}}, true);
    EXPECT_EQ(first.str(), R"("custom_data":{"k\n":1.5})");
}

// The optional readers return the fallback when a member is missing or unsuitable and report
// through found which of the two happened. Every call sets found anew, so it can go from true back
// to false without being reset.
TEST(JsonMemberReaders, TypedReadsAndFallbacks) {
    const OrvexMox::JSONObject object =
        json(R"({"s":"text","n":7,"half":2.5,"low":2.4,"negative":-1,"huge":1e30,"b":true})")
            .jsonObjectValue();
    bool found = false;
    EXPECT_EQ(getOptionalString(object, "s", "f", &found), "text");
    EXPECT_TRUE(found);
    // A number is not turned into text: the wrong type counts as not found.
    EXPECT_EQ(getOptionalString(object, "n", "f", &found), "f");
    EXPECT_FALSE(found);
    EXPECT_TRUE(getOptionalBool(object, "b", false, &found));
    EXPECT_TRUE(found);
    // The fallback is true here, so the result alone looks like a successful read, and found is
    // what tells them apart.
    EXPECT_TRUE(getOptionalBool(object, "s", true, &found));
    EXPECT_FALSE(found);

    struct Case {
        const char* key;
        uint64_t value;
        bool found;
    };
    // Fractions are rounded to the nearest whole number, so 2.5 gives 3 and 2.4 gives 2. Values an
    // unsigned 64-bit number can't hold, -1 and 1e30, give the fallback 9 rather than being
    // clamped or wrapped.
    const Case numbers[] = {{"n", 7, true},         {"half", 3, true},  {"low", 2, true},
                            {"negative", 9, false}, {"huge", 9, false}, {"s", 9, false},
                            {"missing", 9, false}};
    for (const Case& c : numbers) {
        EXPECT_EQ(getOptionalUnsigned(object, c.key, 9, &found), c.value) << c.key;
        EXPECT_EQ(found, c.found) << c.key;
    }

    EXPECT_EQ(getRequiredString(object, "s"), "text");
    // A member of the wrong type and a missing one give the same error, and its text names the
    // key.
    for (const char* key : {"n", "missing"}) {
        try {
            getRequiredString(object, key);
            // Reached when nothing was thrown. It records the failure without leaving the test, so
            // the other key is still tried.
            ADD_FAILURE() << key;
        } catch (const ErrorPtr& error) {
            EXPECT_EQ(error->code(), kErrorLogicalError);
            EXPECT_EQ(error->description(), std::string("could not find the required key: '") + key + "'");
        }
    }
}

TEST(JsonMemberReaders, RepresentationDescription) {
    auto read = [](const char* text) {
        return readRepresentationDescription(
            OrvexMox::JSONValue::fromJSONString(text, nullptr).value().jsonObjectValue());
    };
    // The relationship is written with a capital letter and still recognised, so its case is
    // ignored. The width of 2.5 follows the rounding of the number reader and becomes 3.
    const auto description =
        read(R"({"id":"r","type":"t","relationship":"Rendition","path":"/p",)"
             R"("url":"u","is_external_link":true,"width":2.5,"height":4,"is_full_size":true})");
    EXPECT_EQ(description.id, "r");
    EXPECT_EQ(description.type, "t");
    EXPECT_EQ(description.relationship, orvexLumoLib::kRendition);
    EXPECT_TRUE(description.pathFound);
    EXPECT_EQ(description.path, "/p");
    EXPECT_EQ(description.url, "u");
    EXPECT_TRUE(description.externalLink);
    EXPECT_EQ(description.width, 3u);
    EXPECT_EQ(description.height, 4u);
    EXPECT_TRUE(description.fullSize);
    // pathFound is needed besides path because an empty string alone could not tell a missing
    // member from an empty one.
    EXPECT_FALSE(read(R"({"id":"r","type":"t","relationship":"child"})").pathFound);

    // Two kinds of failure with two codes: a relationship that is present but unknown is a parse
    // failure, whereas a missing type comes from the reader of required strings and is a logical
    // error.
    EXPECT_EQ(thrownCode([&] { read(R"({"id":"r","type":"t","relationship":"other"})"); }),
              kErrorJsonParseFailed);
    EXPECT_EQ(thrownCode([&] { read(R"({"id":"r","relationship":"primary"})"); }), kErrorLogicalError);
}

} // namespace
