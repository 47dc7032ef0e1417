// Custom data that JSON cannot hold (NaN, an infinity, anywhere inside a value) is refused with code 2
// where it enters, for libraries, elements and representations, in a change batch too; no request body
// ever carries it.

#include "LibraryFixture.h"
#include "representation/RepresentationImpl.h"

#include <cmath>
#include <limits>
#include <orvexLumoLib/Representation.h>

namespace librarytest {
namespace {

class CustomDataValuesTest : public LibraryFixture {
protected:
    // The tests call setCustomData through the public Library type, so the check is met where a
    // host would meet it.
    orvexLumoLib::Library& lib() { return *library; }
    std::shared_ptr<ElementInternal> element() {
        return onMain([&] { return library->children.at("e1"); });
    }
    // The text in each pair labels the failing case. The last two cases hide the number below the
    // top, one level down in the array and two levels down under a and then b, so a check that
    // looks only at the outer value would let them through.
    static std::vector<std::pair<const char*, OrvexMox::JSONValue>> unwritable() {
        return {
            {"NaN", OrvexMox::JSONValue(std::nan(""))},
            {"infinity", OrvexMox::JSONValue(std::numeric_limits<double>::infinity())},
            {"minus infinity", OrvexMox::JSONValue(-std::numeric_limits<double>::infinity())},
            {"NaN inside an array",
             OrvexMox::JSONValue({OrvexMox::JSONValue(1), OrvexMox::JSONValue(std::nan(""))})},
            {"infinity inside an object",
             OrvexMox::JSONValue(std::unordered_map<std::string, OrvexMox::JSONValue>{
                 {"a", OrvexMox::JSONValue(std::unordered_map<std::string, OrvexMox::JSONValue>{
                           {"b", OrvexMox::JSONValue(std::numeric_limits<double>::infinity())}})}})},
        };
    }

    std::shared_ptr<LibraryImpl> library = makeLibrary(LibraryJson{.elements = {{.id = "e1"}}});
};

TEST_F(CustomDataValuesTest, AValueJsonCannotHoldIsRefusedAndNothingIsSent) {
    for (const auto& [what, value] : unwritable()) {
        SCOPED_TRACE(what);
        EXPECT_EQ(codeOf(await(element()->setCustomData("ns", "k", value))), kErrorInvalidArgument);
        EXPECT_EQ(codeOf(await(lib().setCustomData("ns", "k", value, false))), kErrorInvalidArgument);
        auto representation = RepresentationImpl::createFromUrl("image/png", "https://example.test/a.png",
                                                                false, 0, 0, nullptr);
        ASSERT_TRUE(representation);
        // The library and element calls above report the refusal in the awaited result, while the
        // representation reports it by throwing. Starting at 0 makes a call that doesn't throw
        // fail the comparison below.
        int32_t refused = 0;
        try {
            representation->setCustomData("ns", "k", value);
        } catch (...) {
            // The error has to be read inside the handler, because a catch-all gives no object to
            // ask later.
            refused = Detail::errorOfCurrentException()->code();
        }
        EXPECT_EQ(refused, kErrorInvalidArgument);
        EXPECT_FALSE(representation->customData("ns", "k").isValid()) << "not kept either";
    }
    // Work still queued gets its chance to run first, so that an empty request list isn't just the
    // result of looking too early.
    settle();
    EXPECT_TRUE(requests().empty());
    // The stored key is the namespace and the name joined by '#'.
    EXPECT_FALSE(onMain([&] { return element()->_customData("ns#k").isValid(); }));
}

// Inside a batch the refused value is neither applied nor collected: the batch's body stays JSON and
// carries the other changes.
TEST_F(CustomDataValuesTest, ABatchKeepsItsOtherChangesAndAJsonBody) {
    std::string batchBody;
    // The body is captured when the batch is sent, so batchBody stays empty until endChanges
    // below.
    session->setResponder([&](const FakeSent& sent) {
        batchBody = sent.data;
        return acceptedBatch(sent, LibraryJson{.elements = {{.id = "e1"}}}.text());
    });
    ASSERT_EQ(library->beginChanges(), nullptr);
    // Both writes are awaited while the batch is still open, so their results can't depend on the
    // batch being sent.
    EXPECT_EQ(codeOf(await(element()->setCustomData("ns", "bad", std::nan("")))), kErrorInvalidArgument);
    EXPECT_TRUE(await(element()->setCustomData("ns", "good", 5)).isValid());
    EXPECT_TRUE(await(lib().endChanges()).isValid());
    ASSERT_FALSE(batchBody.empty());
    // A bare NaN in the body would be a parse error here, since rapidjson accepts it only when
    // asked to by a flag.
    rapidjson::Document document;
    document.Parse(batchBody.c_str(), batchBody.size());
    EXPECT_FALSE(document.HasParseError()) << batchBody;
    EXPECT_NE(batchBody.find("ns#good"), std::string::npos);
    EXPECT_EQ(batchBody.find("ns#bad"), std::string::npos);
}

} // namespace
} // namespace librarytest
