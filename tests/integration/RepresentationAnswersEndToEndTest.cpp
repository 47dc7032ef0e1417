// An element's new representations against the library process: each takes the record that describes it,
// whatever the order of the answer, and an answer that cannot be paired with them is no success.

#include "FaultsOverStandIns.h"
#include "representation/RepresentationImpl.h"

#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Representation.h>

namespace {

using namespace integration_test;
using _orvexLumoLib::RepresentationImpl;

// The one width is passed as both dimensions, so a picture of 100 corresponds to a record with
// width 100 and height 100. The check is an EXPECT because an ASSERT cannot be used in a function
// that returns a value.
std::shared_ptr<orvexLumoLib::Representation> picture(const char* url, uint64_t width) {
    auto made = RepresentationImpl::createFromUrl("image/png", url, false, width, width, nullptr);
    EXPECT_TRUE(made);
    return made;
}

// An element record as the service writes it, with these representation entries.
std::string recordWith(const std::string& representations) {
    // The entries are spliced in as raw JSON between the brackets, so they must be comma-separated
    // objects with no trailing comma. The id and name are fixed, whatever name the element was
    // added under.
    return R"({"id":"answered","name":"E","is_auto_named":false,"type":")" + std::string(kGraphicElement) +
           R"(","created_date":1700000300,"modified_date":1700000300,"tags":[],"groups":[],)"
           R"("representations":[)" +
           representations + R"(],"custom_data":{}})";
}

class RepresentationAnswers : public FaultsOverStandIns {
protected:
    // The library is created before a test sets any fault, so its creation gets the service's own
    // answer. If it fails, the ASSERT keeps the test body from running, and elementsPath() can
    // rely on a non-null library.
    void SetUp() override {
        registerFaultyLibraryProcess();
        initialize();
        library = newLibrary("Pictures");
        ASSERT_TRUE(library);
    }

    // The path that adding an element posts to. A fault rule has to name it together with POST to
    // replace that answer.
    std::string elementsPath() const { return "/libraries/" + library->id() + "/elements"; }

    std::shared_ptr<orvexLumoLib::Library> library;
};

TEST_F(RepresentationAnswers, TwoRenditionsOfOneTypeEachTakeTheirOwnRecord) {
    auto primary = picture("https://example.test/primary.png", 0);
    auto small = picture("https://example.test/small.png", 100);
    auto large = picture("https://example.test/large.png", 200);

    // As the service answers: in the order sent.
    auto added = await(library->addElement("E", kGraphicElement, primary, {small, large}, {}));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    EXPECT_EQ(small->width(), 100u);
    EXPECT_EQ(large->width(), 200u);
    // Both renditions are image/png, so different ids show that one record was not given to both.
    EXPECT_NE(small->id(), large->id());
    EXPECT_EQ(small->url(), "https://example.test/small.png");

    // In the other order, as another service may answer.
    auto second = picture("https://example.test/second.png", 0);
    // Fresh objects with the same addresses and widths, since small and large already hold what
    // the first answer gave them.
    auto little = picture("https://example.test/small.png", 100);
    auto big = picture("https://example.test/large.png", 200);
    // The answer lists rl before rs, while the call hands in little before big. Pairing by
    // position would give little the id rl and width 200; address and size lead it to rs and 100.
    addFault(
        R"({"method":"POST","path":")" + elementsPath() + R"(","action":"status","status":200,"body":)" +
        recordWith(R"({"id":"p","type":"image/png","relationship":"primary"},)"
                   R"({"id":"rl","type":"image/png","relationship":"rendition","width":200,"height":200,)"
                   R"("url":"https://example.test/large.png","is_external_link":true},)"
                   R"({"id":"rs","type":"image/png","relationship":"rendition","width":100,"height":100,)"
                   R"("url":"https://example.test/small.png","is_external_link":true})") +
        "}");
    auto reordered = await(library->addElement("F", kGraphicElement, second, {little, big}, {}));
    clearFaults();
    ASSERT_TRUE(reordered.isValid()) << codeOf(reordered);
    EXPECT_EQ(little->id(), "rs");
    EXPECT_EQ(little->width(), 100u);
    EXPECT_EQ(big->id(), "rl");
    EXPECT_EQ(big->width(), 200u);
}

TEST_F(RepresentationAnswers, AnAnswerThatCannotBePairedIsNoSuccess) {
    struct Case {
        const char* what;
        std::string representations;
    };
    // The pictures handed in are all image/png, so a primary answered as image/jpeg does not
    // describe the one sent. In the second case the primary fits, and the two renditions differ
    // only in ids the SDK has not seen before.
    const Case cases[] = {
        {"the primary answered as another type",
         R"({"id":"p","type":"image/jpeg","relationship":"primary"},)"
         R"({"id":"r1","type":"image/png","relationship":"rendition"},)"
         R"({"id":"r2","type":"image/png","relationship":"rendition"})"},
        {"two renditions nothing tells apart",
         R"({"id":"p","type":"image/png","relationship":"primary"},)"
         R"({"id":"r1","type":"image/png","relationship":"rendition"},)"
         R"({"id":"r2","type":"image/png","relationship":"rendition"})"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Made anew for each case, so that the empty ids checked below cannot be affected by an
        // earlier round.
        auto primary = picture("https://example.test/primary.png", 0);
        // Alike but for their addresses, which the answer leaves out.
        auto one = picture("https://example.test/one.png", 0);
        auto two = picture("https://example.test/two.png", 0);
        // The status is 200 and the body is well-formed JSON, so the failure has to come from
        // matching the records to the objects.
        addFault(R"({"method":"POST","path":")" + elementsPath() +
                 R"(","action":"status","status":200,"body":)" + recordWith(test.representations) + "}");
        auto added = await(library->addElement("E", kGraphicElement, primary, {one, two}, {}));
        clearFaults();
        EXPECT_EQ(codeOf(added), kErrorUnexpectedHTTPResponse);
        // The primary is checked too: in the second case its own record fits, yet it must not take
        // the id p when the renditions cannot be paired.
        for (const auto& handed : {primary, one, two}) {
            EXPECT_EQ(handed->id(), "");
            EXPECT_EQ(handed->element(), nullptr) << "the objects handed in are not the element's";
        }
    }
}

// The same below the primary: new children that the answer lists but does not tell apart.
TEST_F(RepresentationAnswers, ChildrenThatCannotBePairedAreNoSuccess) {
    auto primary = RepresentationImpl::createComposite("application/vnd.pack", nullptr);
    ASSERT_TRUE(primary);
    auto one = picture("https://example.test/one.png", 0);
    auto two = picture("https://example.test/two.png", 0);
    // Free-standing, they were made with the process-wide manager's data, which a host test of this
    // program may have shut: they work with this test's manager.
    for (const auto& made : {primary, one, two}) {
        _orvexLumoLib::representationInternal(made)->setSharedData(manager->currentSharedData());
    }
    // Awaited before the element is added, so that the primary already has both children when it
    // is handed over.
    ASSERT_TRUE(await(primary->setChildren({one, two})).isValid());
    // The primary's record matches in type and relationship; only its children, c1 and c2, are
    // alike in everything but their ids.
    addFault(R"({"method":"POST","path":")" + elementsPath() + R"(","action":"status","status":200,"body":)" +
             recordWith(R"({"id":"p","type":"application/vnd.pack","relationship":"primary","children":[)"
                        R"({"id":"c1","type":"image/png","relationship":"child"},)"
                        R"({"id":"c2","type":"image/png","relationship":"child"}]})") +
             "}");
    // The rendition list is empty, as the two pictures travel as children inside the primary.
    auto added = await(library->addElement("E", kGraphicElement, primary, {}, {}));
    clearFaults();
    EXPECT_EQ(codeOf(added), kErrorUnexpectedHTTPResponse);
    // A failure among the children leaves the whole tree untouched, including the primary above
    // them.
    for (const auto& handed : {primary, one, two}) {
        EXPECT_EQ(handed->id(), "");
        EXPECT_EQ(handed->element(), nullptr) << "the objects handed in are not the element's";
    }
}

} // namespace
