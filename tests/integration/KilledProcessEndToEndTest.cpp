// The library process killed as a crash would, while the SDK waits on it: during a batch of changes,
// during a copy of elements with their content, during a long poll. What waits fails with code 21 at
// once; the SDK has the process launched again through the registry, the same library objects reach the
// new process, and what the first one acknowledged is there.

#include "../support/RecordingChangeListener.h"
#include "FaultsOverStandIns.h"

#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Library.h>

namespace {

using namespace integration_test;
using orvexLumoLib::Element;
using orvexLumoLib::Library;

std::vector<std::string> elementNames(lumo::test::HttpClient& http, const std::string& libraryId) {
    return namesListed(http, "/libraries/" + libraryId + "/elements", "elements");
}

class KilledLibraryProcess : public FaultsOverStandIns {
protected:
    void SetUp() override {
        registerFaultyLibraryProcess();
        initialize();
        ASSERT_EQ(manager->registerChangeListener(listener), nullptr);
        ASSERT_TRUE(await(manager->libraries({}, {})).isValid());
    }

    // An element made at the service with a file of content, as another client makes it; the library's
    // elements as the SDK loads them.
    std::vector<std::shared_ptr<Element>> withElement(Library& library, const std::string& name) {
        addElementAtService(library, name);
        auto loaded = await(library.elements({}));
        EXPECT_TRUE(loaded.isValid()) << codeOf(loaded);
        return loaded.isValid() ? loaded.value() : std::vector<std::shared_ptr<Element>>{};
    }

    // Kills the process once `path` holds its request; the call fails with code 21 within the bound.
    template <class T>
    void expectKilledWhileHeld(const std::string& method, const std::string& path,
                               std::future<ValueOrError<T>> pending) {
        ASSERT_TRUE(faultMet("withhold", method, path));
        killLibraryProcess();
        const Timed<T> failed = timed(std::move(pending));
        EXPECT_EQ(codeOf(failed.result), kErrorHTTPConnectionError);
        EXPECT_LT(failed.took, kAnswerBound);
    }

    void waitForRelaunch() {
        EXPECT_TRUE(standins_test::eventually([&] { return relaunched(); }));
        EXPECT_EQ(backEndState(), State::kConnected);
    }

    std::shared_ptr<testsupport::RecordingChangeListener> listener =
        std::make_shared<testsupport::RecordingChangeListener>();
};

constexpr char kHeld[] = R"("action":"withhold","holdMs":60000})";

TEST_F(KilledLibraryProcess, DuringABatch) {
    const std::shared_ptr<Library> library = newLibrary("Batched");
    ASSERT_TRUE(library);
    const auto elements = withElement(*library, "Kept");
    ASSERT_EQ(elements.size(), 1u);
    const std::string path = "/libraries/" + library->id();
    addFault(R"({"method":"PATCH","path":")" + path + R"(",)" + kHeld);

    ASSERT_EQ(library->beginChanges(), nullptr);
    elements.front()->setName("Renamed In The Lost Batch");
    expectKilledWhileHeld("PATCH", path, library->endChanges());

    // Asked at once, the list's first try meets the process that is gone; its next tries reach the one
    // launched again, and the library the manager held sends its next batch there.
    const Timed<std::shared_ptr<std::vector<BackEndLibraryInfo>>> listed = timed(fetchLibraries());
    EXPECT_TRUE(containsLibrary(listed.result, library->id())) << codeOf(listed.result);
    EXPECT_LT(listed.took, 8s) << "the list's tries take 15 s in all";
    waitForRelaunch();
    ASSERT_EQ(library->beginChanges(), nullptr);
    elements.front()->setName("Renamed After");
    const auto ended = await(library->endChanges());
    EXPECT_TRUE(ended.isValid()) << codeOf(ended);
    lumo::test::HttpClient http = service();
    EXPECT_EQ(elementNames(http, library->id()), std::vector<std::string>{"Renamed After"});
}

TEST_F(KilledLibraryProcess, DuringACopyOfElementsWithTheirContent) {
    const std::shared_ptr<Library> source = newLibrary("Source");
    const std::shared_ptr<Library> target = newLibrary("Target");
    ASSERT_TRUE(source && target);
    const auto elements = withElement(*source, "Copied");
    ASSERT_EQ(elements.size(), 1u);
    const std::vector<std::shared_ptr<const Element>> copied{elements.front()};
    const std::string path = "/libraries/" + target->id() + "/elements";
    addFault(R"({"method":"POST","path":")" + path + R"(",)" + kHeld);
    expectKilledWhileHeld("POST", path, target->copyElements(copied));

    waitForRelaunch();
    const auto again =
        onceRecovered<std::vector<std::shared_ptr<Element>>>([&] { return target->copyElements(copied); });
    ASSERT_TRUE(again.isValid()) << codeOf(again);
    ASSERT_EQ(again.value().size(), 1u);
    lumo::test::HttpClient http = service();
    EXPECT_EQ(elementNames(http, source->id()), std::vector<std::string>{"Copied"});
    EXPECT_EQ(elementNames(http, target->id()), std::vector<std::string>{"Copied"})
        << "the copy the killed process never made is not there; the one after is, once";
    const auto content = await(again.value().front()->primaryRepresentation()->contentPath());
    ASSERT_TRUE(content.isValid()) << codeOf(content);
    EXPECT_EQ(lumo::test::readFile(fs::u8path(content.value())), "content of Copied");
}

TEST_F(KilledLibraryProcess, DuringALongPoll) {
    const std::shared_ptr<Library> library = newLibrary("Polled");
    ASSERT_TRUE(library);
    addFault(R"({"method":"POST","path":"/notifications/libraries",)" + std::string(kHeld));
    ASSERT_TRUE(faultMet("withhold", "POST", "/notifications/libraries"));
    killLibraryProcess();

    // Nothing is asked of the manager: the broken poll alone has the process launched again, and the
    // polls that follow hear what another client does.
    waitForRelaunch();
    lumo::test::HttpClient elsewhere = service();
    const std::string id =
        stringMember(elsewhere.send("POST", "/libraries", R"({"name":"Made Elsewhere"})").body, "id");
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(standins_test::eventually([&] { return listener->count("added " + id) == 1; }));
    const auto kept = await(sdk().library(library->id().c_str()));
    ASSERT_TRUE(kept.isValid() && kept.value()) << codeOf(kept);
    EXPECT_EQ(kept.value()->name(), "Polled");
}

} // namespace
