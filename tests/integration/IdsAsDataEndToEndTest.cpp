// Ids from the host travel as data: whatever characters a library or element id holds, the request it
// makes reaches the resource of that id, or none, never another one.

#include "FaultsOverStandIns.h"

#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Library.h>

namespace {

using namespace integration_test;

// Ids built around a genuine id, each of which would reach the genuine resource, or another, were it
// put into the path as it is.
std::vector<std::string> oddIdsAround(const std::string& genuine) {
    return {"../libraries/" + genuine,
            genuine + "/.",
            genuine + "/..",
            "..",
            ".",
            genuine + "%2F..",
            "%2E%2E%2Flibraries%2F" + genuine,
            genuine + "?fields=all",
            genuine + "#top",
            genuine + "\"",
            "\"" + genuine + "\"",
            genuine + "\\",
            "..\\" + genuine,
            genuine + "/elements"};
}

class IdsAsData : public FaultsOverStandIns {
protected:
    void SetUp() override {
        registerFaultyLibraryProcess();
        initialize();
    }
};

TEST_F(IdsAsData, ALibraryIdReachesNoOtherResource) {
    const LibraryResult added = await(addLibrary("Genuine"));
    ASSERT_TRUE(added.isValid()) << codeOf(added);
    for (const std::string& id : oddIdsAround(added.value().id())) {
        SCOPED_TRACE(id);
        const Timed<BackEndLibraryInfo> fetched = timed(fetchLibrary(id));
        EXPECT_EQ(codeOf(fetched.result), kErrorUnexpectedHTTPResponse)
            << "the service knows no such library";
        EXPECT_LT(fetched.took, kAnswerBound);
        const auto found = await(sdk().library(id.c_str()));
        EXPECT_FALSE(found.isValid() && found.value()) << "found " << found.value()->id();
    }
    const LibraryResult genuine = await(fetchLibrary(added.value().id()));
    ASSERT_TRUE(genuine.isValid()) << codeOf(genuine);
    EXPECT_EQ(genuine.value().name(), "Genuine");
}

TEST_F(IdsAsData, AnElementIdReachesNoOtherElement) {
    const auto added = await(sdk().addLibrary("Holder"));
    ASSERT_TRUE(added.isValid() && added.value()) << codeOf(added);
    const std::shared_ptr<orvexLumoLib::Library> library = added.value();
    const std::string made =
        service()
            .send(
                "POST", "/libraries/" + library->id() + "/elements",
                R"({"name":"Genuine","type":"application/vnd.orvex.element.graphic+mox","representations":[]})")
            .body;
    auto loaded = await(library->elements({}));
    ASSERT_TRUE(loaded.isValid()) << codeOf(loaded);
    ASSERT_EQ(loaded.value().size(), 1u) << made;
    const std::string genuine = loaded.value().front()->id();
    const std::string libraryReference = "cloud-asset://localhost/assets/orvex-libraries/" + library->id();

    // Looked up in the library, an odd id names no element; in a reference, whose ids are letters,
    // digits and '-', it is refused as an argument.
    for (const std::string& id : oddIdsAround(genuine)) {
        SCOPED_TRACE(id);
        const auto inLibrary = await(library->element(id.c_str()));
        EXPECT_FALSE(inLibrary.isValid() && inLibrary.value()) << "found " << inLibrary.value()->id();
        const Timed<std::shared_ptr<orvexLumoLib::Element>> byReference =
            timed(sdk().element((libraryReference + ";node=" + id).c_str()));
        EXPECT_EQ(codeOf(byReference.result), kErrorInvalidArgument);
        EXPECT_LT(byReference.took, kAnswerBound);
    }
    // A reference's library id is the segment after its last '/': the path before it is not an id.
    for (const std::string& id : oddIdsAround(library->id())) {
        if (id.find('/') != std::string::npos) {
            continue;
        }
        SCOPED_TRACE(id);
        EXPECT_EQ(
            codeOf(await(sdk().element(
                ("cloud-asset://localhost/assets/orvex-libraries/" + id + ";node=" + genuine).c_str()))),
            kErrorInvalidArgument);
    }
    const auto found = await(sdk().element((libraryReference + ";node=" + genuine).c_str()));
    ASSERT_TRUE(found.isValid() && found.value()) << codeOf(found);
    EXPECT_EQ(found.value()->name(), "Genuine");
}

} // namespace
