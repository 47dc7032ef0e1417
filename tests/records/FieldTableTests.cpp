// The document reader, the event reader and the writer all follow each record's field table: every
// scalar member of a table reaches its field through both readers, and is written under its name.

#include "Fixtures.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndRecordFields.h"
#include "records/JsonSerializerImpl.h"
#include "records/SaxLibraryReader.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace _orvexLumoLib {
namespace {

using recordsTest::describe;
using recordsTest::parse;
using Members = std::map<std::string, std::string>; // member name to its JSON text

// Joins the members into one JSON object without blanks, in the map's key order. Values are
// inserted as they stand, so a text value must bring its own quotes: id mapped to "L" with its
// quotes gives {"id":"L"}.
std::string objectText(const Members& members) {
    std::string text = "{";
    for (const auto& [name, value] : members) {
        // A size of 1 means only the opening brace is there, so the first member gets no comma and
        // each later one does.
        text += (text.size() > 1 ? ",\"" : "\"") + name + "\":" + value;
    }
    return text + "}";
}

// The text differs for each key, so a value that lands in another text member's field is noticed.
std::string textValue(const std::string& key) {
    // The one text member that is checked against a fixed list.
    return key == "relationship" ? "rendition" : "v_" + key;
}

template <class Record, class Helper>
std::string writeRecord(const Record& record) {
    // The helper is built on the record and serializeToJson works through the helper, so the
    // record has to outlive both statements; here the caller holds it.
    Helper helper(record);
    return serializeToJson(helper);
}

// The four Kind structs offer the same static functions, so one template can run the same check on
// each record type. base() gives the members every text carries beside the one under test, and its
// values differ from the tested ones.
struct LibraryKind {
    using Impl = BackEndLibraryInfoImpl;
    static const RecordFields<Impl>& fields() { return libraryRecordFields(); }
    static Members base() { return {{"id", "\"L\""}, {"created_date", "1"}, {"modified_date", "2"}}; }
    static std::shared_ptr<Impl> readDocument(const std::string& text) {
        // The parsed document is a temporary that is gone after this statement, so the record is
        // checked later without the document it was read from.
        auto result = BackEndLibraryInfo::createFromJson(*parse(text));
        EXPECT_TRUE(result.isValid()) << describe(result.error());
        return result.value().impl();
    }
    static std::shared_ptr<Impl> readEvents(const std::string& text) {
        // The library is the root record of the event reader, so its text goes in without a
        // wrapper.
        return libraryInfoFromJsonText(text, false).impl();
    }
    static std::string write(const std::shared_ptr<Impl>& impl) {
        return writeRecord<BackEndLibraryInfo, BackEndLibraryInfoSerializerHelper>(BackEndLibraryInfo(impl));
    }
};

struct GroupKind {
    using Impl = BackEndGroupInfoImpl;
    static const RecordFields<Impl>& fields() { return groupRecordFields(); }
    static Members base() { return {{"id", "\"G\""}}; }
    static std::shared_ptr<Impl> readDocument(const std::string& text) {
        // createFromJson gives a group directly, not a result to be tested with isValid() as for
        // the other three kinds.
        return BackEndGroupInfo::createFromJson(*parse(text)).impl();
    }
    static std::shared_ptr<Impl> readEvents(const std::string& text) {
        // The event reader starts from a library, so the group text becomes the only entry of a
        // "groups" array and is taken back out with at(0), which throws if no group was read.
        return libraryInfoFromJsonText(R"({"groups":[)" + text + "]}", false).groups().at(0).impl();
    }
    static std::string write(const std::shared_ptr<Impl>& impl) {
        return writeRecord<BackEndGroupInfo, BackEndGroupInfoSerializerHelper>(BackEndGroupInfo(impl));
    }
};

struct ElementKind {
    using Impl = BackEndElementInfoImpl;
    static const RecordFields<Impl>& fields() { return elementRecordFields(); }
    // "is_auto_named" is false here because the flag check writes true: a reader that kept the
    // base value would be caught.
    static Members base() {
        return {{"id", "\"E\""},   {"name", "\"n\""},     {"is_auto_named", "false"},
                {"type", "\"t\""}, {"created_date", "1"}, {"modified_date", "2"}};
    }
    static std::shared_ptr<Impl> readDocument(const std::string& text) {
        auto result = BackEndElementInfo::createFromJson(*parse(text));
        EXPECT_TRUE(result.isValid()) << describe(result.error());
        return result.value().impl();
    }
    static std::shared_ptr<Impl> readEvents(const std::string& text) {
        // The wrapping library has no id or dates of its own; the event reader accepts that, so
        // the text holds only what is being tested.
        return libraryInfoFromJsonText(R"({"elements":[)" + text + "]}", false).elements().at(0).impl();
    }
    static std::string write(const std::shared_ptr<Impl>& impl) {
        return writeRecord<BackEndElementInfo, BackEndElementInfoSerializerHelper>(BackEndElementInfo(impl));
    }
};

struct RepresentationKind {
    using Impl = BackEndRepresentationInfoImpl;
    static const RecordFields<Impl>& fields() { return representationRecordFields(); }
    // The relationship is "primary" here and "rendition" in the check, so the two cannot be
    // confused.
    static Members base() { return {{"id", "\"R\""}, {"type", "\"t\""}, {"relationship", "\"primary\""}}; }
    static std::shared_ptr<Impl> readDocument(const std::string& text) {
        auto result = BackEndRepresentationInfo::createFromJson(*parse(text));
        EXPECT_TRUE(result.isValid()) << describe(result.error());
        return result.value().impl();
    }
    static std::shared_ptr<Impl> readEvents(const std::string& text) {
        // Representations lie two levels down, so the text is wrapped in an element inside a
        // library and both at(0) calls unwrap it again.
        const std::string library = R"({"elements":[{"representations":[)" + text + "]}]}";
        return libraryInfoFromJsonText(library, false).elements().at(0).representations().at(0).impl();
    }
    static std::string write(const std::shared_ptr<Impl>& impl) {
        return writeRecord<BackEndRepresentationInfo, BackEndRepresentationInfoSerializerHelper>(
            BackEndRepresentationInfo(impl));
    }
};

// Reads a record whose member `key` holds `json` with both readers, checks the field with `check`,
// and writes the record read back out: with the member, unless the field is only ever read.
template <class Kind, class Check>
void expectBothReadersAndTheWriter(const RecordField<typename Kind::Impl>& field, const std::string& json,
                                   Check&& check) {
    const std::string key(field.key);
    Members members = Kind::base();
    // Replaces the base value if the key is already there, else adds it. For "created_date" the 1
    // becomes 9, and the name still occurs only once in the text.
    members[key] = json;
    const std::string text = objectText(members);
    SCOPED_TRACE(text);
    const auto document = Kind::readDocument(text);
    const auto events = Kind::readEvents(text);
    // A fatal failure leaves only this function, so the loop over the table goes on with the next
    // field. Without this stop the checks below would dereference null.
    ASSERT_TRUE(document && events);
    check(*document, "document reader");
    check(*events, "event reader");
    // Writing the document reader's record is enough, because both records have just been held
    // against the same expected value.
    const std::string written = Kind::write(document);
    // A field that is only read must not appear in the output at all, so the search is for its
    // name alone. Otherwise name and value are searched as one piece, for example
    // "created_date":9, which relies on the writer putting no blanks around the colon.
    if (field.readOnly) {
        EXPECT_EQ(written.find("\"" + key + "\":"), std::string::npos) << written;
    } else {
        EXPECT_NE(written.find("\"" + key + "\":" + json), std::string::npos) << written;
    }
}

template <class Kind>
void expectEveryScalarMemberFollowsTheTable() {
    using Impl = typename Kind::Impl;
    // Counts the fields that were checked, so that a table in which no type matches cannot pass by
    // checking nothing.
    size_t scalars = 0;
    for (const RecordField<Impl>& field : Kind::fields()) {
        const std::string key(field.key);
        // fieldOf gives a member pointer if the field has the type asked for and null if not, so
        // the chain picks the one branch that fits. Each branch sends a JSON value of its type and
        // reads the field back through that pointer.
        if (auto text = field.template fieldOf<std::string>()) {
            const std::string value = textValue(key);
            expectBothReadersAndTheWriter<Kind>(
                field, "\"" + value + "\"",
                [&](const Impl& impl, const char* by) { EXPECT_EQ(impl.*text, value) << by; });
        } else if (auto flag = field.template fieldOf<bool>()) {
            // The value is true because a bool that was never set would most likely read as false.
            expectBothReadersAndTheWriter<Kind>(
                field, "true", [&](const Impl& impl, const char* by) { EXPECT_TRUE(impl.*flag) << by; });
        } else if (auto size = field.template fieldOf<uint64_t>()) {
            expectBothReadersAndTheWriter<Kind>(
                field, "7", [&](const Impl& impl, const char* by) { EXPECT_EQ(impl.*size, 7u) << by; });
        } else if (auto date = field.template fieldOf<int64_t>()) {
            // Dates are signed and sizes unsigned, so they need separate branches. The 9 is
            // neither the 1 nor the 2 that base() gives to dates.
            expectBothReadersAndTheWriter<Kind>(
                field, "9", [&](const Impl& impl, const char* by) { EXPECT_EQ(impl.*date, 9) << by; });
        } else {
            // Fields of other types are left out of the count and not checked here.
            continue;
        }
        ++scalars;
    }
    EXPECT_GT(scalars, 0u);
}

TEST(FieldTables, EveryScalarMemberReachesItsFieldThroughBothReadersAndTheWriter) {
    expectEveryScalarMemberFollowsTheTable<LibraryKind>();
    expectEveryScalarMemberFollowsTheTable<GroupKind>();
    expectEveryScalarMemberFollowsTheTable<ElementKind>();
    expectEveryScalarMemberFollowsTheTable<RepresentationKind>();
}

// Looks up each key of the representation table, then names that are close to real ones.
TEST(FieldTables, LookupFindsEveryMemberAndNothingElse) {
    for (const RecordField<BackEndRepresentationInfoImpl>& field : representationRecordFields()) {
        // The address is compared, not the content: find must return the table's own entry, and
        // two entries with the same key would fail for one of them.
        EXPECT_EQ(representationRecordFields().find(field.key), &field) << field.key;
    }
    // Near misses for a lookup by length, first letter or prefix: "i" is cut short, "ids" is too
    // long and "Id" differs in case.
    for (const char* other : {"", "i", "ids", "Id", "source_", "custom", "library", "sizes"}) {
        EXPECT_EQ(representationRecordFields().find(other), nullptr) << other;
        EXPECT_EQ(elementRecordFields().find(other), nullptr) << other;
    }
    EXPECT_EQ(libraryRecordFields().fieldOf<std::string>("role"), nullptr); // inside "collaboration"
    // A lookup by name and type also gives null when the type is wrong, here for a date asked for
    // as text.
    EXPECT_EQ(libraryRecordFields().fieldOf<std::string>("created_date"), nullptr);
}

} // namespace
} // namespace _orvexLumoLib
