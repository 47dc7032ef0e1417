// Reads the service's answers with the SDK's own record readers, so that a member the SDK needs and
// the service names differently (or leaves out) fails here rather than in a host.
#include "ServiceFixture.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndInfoSerializerHelpers.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"
#include "records/BackEndSyncResponse.h"

#include <OrvexMox/Error.h>

namespace lumo::test {
namespace {

using namespace _orvexLumoLib;

// Accepts a null error, so a failure message can be built without a check. Code 5 with the text
// "bad id" reads "5 bad id".
std::string describe(const std::shared_ptr<OrvexMox::Error>& error) {
    return error ? std::to_string(error->code()) + " " + error->description() : "no error";
}

// The helpers hand a piece of an answer to the SDK's reader for that record and turn a refusal
// into a test failure with the reader's own error. The library and element readers return a result
// that may hold an error, while the group reader throws.
class SdkReadsAnswersTest : public ServiceFixture {
protected:
    void SetUp() override { start({"--poll-timeout-ms", "300"}); }

    static void expectLibrary(const rapidjson::Value& v) {
        auto library = BackEndLibraryInfo::createFromJson(v);
        EXPECT_TRUE(library.isValid()) << describe(library.error());
    }
    static void expectElement(const rapidjson::Value& v) {
        auto element = BackEndElementInfo::createFromJson(v);
        EXPECT_TRUE(element.isValid()) << describe(element.error());
    }
    // The error is thrown as a shared_ptr, so it is caught by that type. After a failure the id
    // returned is empty and the test goes on.
    static std::string expectGroup(const rapidjson::Value& v) {
        try {
            return BackEndGroupInfo::createFromJson(v).id();
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            ADD_FAILURE() << describe(error);
            return {};
        }
    }
    // A rename or custom-data answer: the SDK needs an unsigned "modified_date".
    static void expectModifiedDate(const rapidjson::Value& v) {
        // The type is tested first, since RapidJSON's GetUint64() may only be called on a value
        // that fits. Zero is refused as well, as no date.
        const auto& date = at(v, "modified_date");
        EXPECT_TRUE(date.IsUint64() && date.GetUint64() > 0);
    }
};

// Takes one library, element and group through creation, reading and change, and gives each answer
// to the reader that fits it. A later request uses ids from earlier answers, so the order of the
// calls can't be changed freely.
TEST_F(SdkReadsAnswersTest, LibraryElementAndGroupAnswersReadAsRecords) {
    const std::string lib = makeLibrary("A");
    const std::string other = makeLibrary("B");

    auto list = call("GET", "/libraries");
    auto libraries = BackEndLibraryInfo::createLibrariesFromJson(list);
    ASSERT_TRUE(libraries.isValid()) << describe(libraries.error());
    EXPECT_EQ(libraries.value()->size(), 2u);

    auto element = makeElement(lib, "logo", "png bytes");
    expectElement(element);
    const std::string elementId = str(element, "id");
    const std::string repId = str(at(element, "representations")[0], "id");
    auto record = call("GET", "/libraries/" + lib);
    expectLibrary(record);
    // Validity is tested before value() is used, as a result that holds an error has no record to
    // ask.
    auto read = BackEndLibraryInfo::createFromJson(record);
    EXPECT_TRUE(read.isValid() && !read.value().hasElements())
        << "the record leaves the elements to their own list, which the SDK reads when it needs them";

    auto elements = elementsOf(lib);
    EXPECT_EQ(elements.Size(), 1u);
    for (auto& e : elements.GetArray())
        expectElement(e);

    const std::string group = expectGroup(
        call("POST", "/libraries/" + lib + "/groups", R"({"name":"G","order":"k","classifier":"$default"})"));
    EXPECT_FALSE(group.empty());
    // A group's rename and reorder answer with what the SDK reads back from each.
    auto renamed = call("PUT", "/libraries/" + lib + "/groups/" + group, R"({"name":"H"})");
    expectModifiedDate(renamed);
    EXPECT_EQ(str(renamed, "name"), "H");
    // A rename is checked for its date and name, while a reorder must answer with a whole group
    // that the reader accepts, still under the same id.
    EXPECT_EQ(expectGroup(call("PUT", "/libraries/" + lib + "/groups/" + group, R"({"order":"m"})")), group);

    auto elementRenamed = call("PUT", "/libraries/" + lib + "/elements/" + elementId, R"({"name":"mark"})");
    EXPECT_TRUE(at(elementRenamed, "modified_date").IsInt64());
    EXPECT_EQ(str(elementRenamed, "name"), "mark");
    // Names the representation by its id alone, without a path or content; the answer must still
    // read as a whole element.
    expectElement(call("PUT", "/libraries/" + lib + "/elements/" + elementId,
                       R"({"representations":[{"id":")" + repId + R"("}]})"));

    auto libRenamed = call("PUT", "/libraries/" + lib, R"({"name":"A2"})");
    expectModifiedDate(libRenamed);
    EXPECT_EQ(str(libRenamed, "name"), "A2");
    // Even when the request asks to keep the library's date, the answer has to carry one, and a
    // null custom value must be accepted.
    expectModifiedDate(
        call("PUT", "/libraries/" + lib + "?preserve_modified=true", R"({"custom_data":{"ns#k":null}})"));

    // Copies the element from the first library into the second. The answer lists the new
    // elements, and each has to read like one that was made directly.
    auto copies = call("POST", "/libraries/" + other + "/elements",
                       R"({"source":{"id":")" + lib + R"(","elements":[")" + elementId + R"("]}})");
    // These two stop the test, because the line after them takes the first entry of the array.
    ASSERT_TRUE(at(copies, "elements").IsArray());
    ASSERT_EQ(at(copies, "elements").Size(), 1u);
    expectElement(at(copies, "elements")[0]);

    EXPECT_TRUE(at(call("GET", "/libraries/" + lib + "/temp_dir"), "path").IsString());
    EXPECT_TRUE(at(call("GET", "/libraries/" + lib + "/elements/" + elementId + "/representations/" + repId +
                                   "/path"),
                   "path")
                    .IsString());
}

// Sends five changes and reads in one request and checks that the answers come back in the order
// of the entries, each in the form its reader expects.
TEST_F(SdkReadsAnswersTest, BatchAnswerHoldsOneReadableAnswerPerEntryAndTheLibraryLast) {
    const std::string lib = makeLibrary("A");
    const std::string elementId = str(makeElement(lib, "logo", "png bytes"), "id");
    // "$0.id" stands for the id of the group that the first entry makes. The second entry puts the
    // element into that group and the third renames it. The last two paths name nothing below the
    // library, so they act on the library itself.
    auto reply =
        call("PATCH", "/libraries/" + lib,
             R"([{"method":"POST","path":"groups","body":{"name":"G","order":"s","classifier":"$default"}},)"
             R"({"method":"PUT","path":"elements/)" +
                 elementId +
                 R"(","body":{"groups":{"$default":[{"id":"$0.id","order":"n"}]}}},)"
                 R"({"method":"PUT","path":"groups/$0.id","body":{"name":"H"}},)"
                 R"({"method":"PUT","path":"?preserve_modified=true","body":{"custom_data":{"a#b":1}}},)"
                 R"({"method":"GET","path":""}])");
    ASSERT_TRUE(reply.IsArray());
    // Each entry has its own answer, and the checks below index up to 4, so a shorter array has to
    // end the test here.
    ASSERT_EQ(reply.Size(), 5u);
    const std::string group = expectGroup(reply[0]);
    expectElement(reply[1]);
    ASSERT_TRUE(at(reply[1], "groups").IsArray());
    ASSERT_EQ(at(reply[1], "groups").Size(), 1u);
    // Shows that "$0.id" was replaced by the real id and not stored as it was written.
    EXPECT_EQ(str(at(reply[1], "groups")[0], "id"), group);
    expectModifiedDate(reply[2]);
    EXPECT_EQ(str(reply[2], "name"), "H");
    expectModifiedDate(reply[3]);
    // The GET comes last in the batch, so its answer is a library record that the SDK can read
    // after the other changes.
    expectLibrary(reply[4]);
}

TEST_F(SdkReadsAnswersTest, SyncAnswerReadsAsASyncResponse) {
    auto first = call("POST", "/notifications/libraries/sync", R"({"state":"syncing"})");
    BackEndInfoSyncResponse response;
    // The helper fills the response through the pointer it is given, so the response is declared
    // first and outlives it.
    BackEndInfoSyncResponseSerializerHelper helper(&response);
    // The call returns an error, or nothing when the answer could be read, hence ASSERT_FALSE.
    ASSERT_FALSE(deserializeFromJson(first, helper)) << "not a sync response";
    EXPECT_EQ(response.state, SyncState::kOk);
}

} // namespace
} // namespace lumo::test
