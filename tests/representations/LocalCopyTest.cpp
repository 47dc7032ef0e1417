// Local copies of representations, made off the main queue.

#include "LibraryProcessHarness.h"
#include "RepresentationFixture.h"

#include <OrvexMox/FileSystemUtilities.h>
#include <filesystem>
#include <regex>

using namespace reptest;

namespace {

// A random UUID in lower case. The 4 that opens the third group is its version digit.
const char* const kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}";

// Sources live in a temporary folder owned by the fixture, but the copies land in the temporary
// directory of the system. Their paths are therefore gathered in copies and removed after each
// test.
class LocalCopyTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& made : copies) {
            // The overload with an error code doesn't throw, so a copy that is already gone can't
            // turn the cleanup into a failure.
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::u8path(made), ignored);
        }
    }

    std::shared_ptr<RepresentationImpl> make(const std::string& path, const std::string& url, bool fileBased,
                                             bool externalLink) {
        auto representation =
            std::make_shared<RepresentationImpl>(sharedData, "local-s", "image/jpeg", path, url, fileBased,
                                                 externalLink, true, 640, 480, orvexLumoLib::kPrimary, true);
        // The last two keys lack a '#' or a namespace. They are put straight into the map to show
        // that a copy takes it over as it is, without splitting or checking keys.
        representation->customDataMap = {
            {"ns#k", json(R"({"a":1})")}, {"no-hash", json("2")}, {"#x", json("3")}};
        return representation;
    }
    // The content contains the file's name, so a test can tell from the bytes which source a copy
    // came from. In C++20 generic_u8string gives a string of char8_t, hence the copy into a plain
    // std::string.
    std::string write(const std::string& name) {
        const auto path = temp.path() / name;
        lumo::test::writeFile(path, "bytes of " + name);
        const auto text = path.generic_u8string();
        return std::string(text.begin(), text.end());
    }
    // Expects success, but returns null on failure so that the caller can stop with ASSERT_TRUE.
    // It notes the path of the returned copy only; a test that copies children has to add their
    // paths to copies itself.
    std::shared_ptr<RepresentationImpl> copyOf(const std::shared_ptr<RepresentationImpl>& source,
                                               bool withChildren) {
        auto result = source->makeLocalCopy(withChildren);
        EXPECT_EQ(codeOf(result), 0) << messageOf(result);
        auto copy = result.isValid() ? implOf(result.value()) : nullptr;
        if (copy && !copy->localPath.empty()) {
            copies.push_back(copy->localPath);
        }
        return copy;
    }
    // A composite has no sizes of its own: its content is its children.
    static void expectSameButLocal(const RepresentationImpl& copy, const RepresentationImpl& source,
                                   bool withSizes = true) {
        EXPECT_EQ(copy.type(), source.type());
        if (withSizes) {
            EXPECT_EQ(copy.isFullSize(), source.isFullSize());
            EXPECT_EQ(copy.width(), source.width());
            EXPECT_EQ(copy.height(), source.height());
        }
        EXPECT_EQ(copy.customDataMap, source.customDataMap);
        // From here on the copy must differ from its source: it has no relationship and no
        // element, the service doesn't know it, and it has a local id of its own.
        EXPECT_EQ(copy.relationship(), orvexLumoLib::kInvalid);
        EXPECT_FALSE(copy.knownToBackEnd);
        EXPECT_EQ(copy.element(), nullptr);
        EXPECT_NE(copy.storedId, source.storedId);
    }

    std::shared_ptr<SharedData> sharedData = makeSharedData();
    lumo::test::TempFolder temp;
    std::vector<std::string> copies;
};

TEST_F(LocalCopyTest, AFileIsCopiedToAUniqueNameKeepingItsExtension) {
    const std::string temporary = OrvexMox::FileSystemUtilities::temporaryDirectoryPath();
    struct Case {
        const char* name;
        std::string pattern;
    };
    // Only the last extension survives, so archive.tar.gz ends in .gz. A name without a dot gives
    // the bare UUID, with no trailing dot.
    const Case cases[] = {{"photo.jpg", std::string(kUuid) + "\\.jpg"},
                          {"archive.tar.gz", std::string(kUuid) + "\\.gz"},
                          {"noextension", kUuid}};
    for (const Case& c : cases) {
        auto source = make(write(c.name), "", true, false);
        auto copy = copyOf(source, false);
        ASSERT_TRUE(copy) << c.name;
        expectSameButLocal(*copy, *source);
        // This must hold before the prefix is cut off below, or substr would compare an arbitrary
        // part of the path. The remainder is matched as a whole, so the file lies directly in the
        // temporary directory.
        ASSERT_TRUE(copy->localPath.starts_with(temporary)) << copy->localPath;
        EXPECT_TRUE(std::regex_match(copy->localPath.substr(temporary.size()), std::regex(c.pattern)))
            << copy->localPath;
        // The new file belongs to the copy alone, so moving it away doesn't touch the source.
        EXPECT_TRUE(copy->moveFile) << c.name;
        EXPECT_TRUE(copy->isFileBased());
        EXPECT_EQ(lumo::test::readFile(std::filesystem::u8path(copy->localPath)),
                  std::string("bytes of ") + c.name);
        // The copy works on the queues of its source.
        EXPECT_EQ(copy->currentSharedData(), sharedData);
    }
}

TEST_F(LocalCopyTest, AddressesAndLinksAreMadeAgain) {
    // The service does not know this address yet, so there is no content path: the address is used.
    auto address = make("", "https://host/a.jpg", true, false);
    auto addressCopy = copyOf(address, false);
    ASSERT_TRUE(addressCopy);
    expectSameButLocal(*addressCopy, *address);
    EXPECT_EQ(addressCopy->url(), "https://host/a.jpg");
    EXPECT_TRUE(addressCopy->isFileBased());
    // No file was made here, so there is nothing to move.
    EXPECT_FALSE(addressCopy->moveFile);

    auto link = make("", "https://host/l", false, true);
    auto linkCopy = copyOf(link, false);
    ASSERT_TRUE(linkCopy);
    expectSameButLocal(*linkCopy, *link);
    EXPECT_TRUE(linkCopy->isExternalLink());
    EXPECT_EQ(linkCopy->url(), "https://host/l");
}

TEST_F(LocalCopyTest, ACompositeCopiesItsChildrenWhenAsked) {
    auto top = make("", "", false, false);
    auto inner = make("", "", false, false);
    // make gives each representation the id "local-s", while a parent files its children by id.
    // The ids are set before addChild so that each child is filed under one of its own.
    inner->storedId = "local-i";
    auto leaf = make(write("leaf.png"), "", true, false);
    leaf->storedId = "local-l";
    inner->addChild(leaf);
    top->addChild(inner);

    auto without = copyOf(top, false);
    ASSERT_TRUE(without);
    // The composite source was made with 640, 480 and full size, and its copy doesn't carry them,
    // so sizes are left out of the comparison.
    expectSameButLocal(*without, *top, false);
    EXPECT_TRUE(without->children().empty());

    auto with = copyOf(top, true);
    ASSERT_TRUE(with);
    ASSERT_EQ(with->childList.size(), 1u);
    auto innerCopy = implOf(with->childList[0]);
    // The copy goes all the way down: the inner composite and its leaf are new objects, joined to
    // each other as child and parent, not shared with the source tree.
    EXPECT_NE(innerCopy, inner);
    EXPECT_EQ(innerCopy->relationship(), orvexLumoLib::kChild);
    ASSERT_EQ(innerCopy->childList.size(), 1u);
    auto leafCopy = implOf(innerCopy->childList[0]);
    EXPECT_NE(leafCopy, leaf);
    // copyOf saw only the top composite, which has no path, so the leaf's file is registered here
    // for cleanup.
    copies.push_back(leafCopy->localPath);
    EXPECT_EQ(lumo::test::readFile(std::filesystem::u8path(leafCopy->localPath)), "bytes of leaf.png");
    // The source keeps its own children.
    EXPECT_EQ(inner->childList, RepresentationOmtqList{leaf});
}

TEST_F(LocalCopyTest, FailuresAreTheResult) {
    // A path that names no file: the copy's error.
    auto missing = make((temp.path() / "missing.png").generic_string(), "", true, false);
    // The code comes from the failed file copy, so the test asks only that there is one.
    EXPECT_NE(codeOf(missing->makeLocalCopy(false)), 0);
    // No content path and no address: the content path's failure.
    auto nothing = make("", "", true, false);
    EXPECT_EQ(codeOf(nothing->makeLocalCopy(false)), kErrorLogicalError);
    // A child that cannot be copied ends the whole copy with its error.
    auto top = make("", "", false, false);
    // The bad child is file-based but has neither path nor address, the same state as above. The
    // parent itself could be copied, so the error can come only from the child.
    auto badChild = make("", "", true, false);
    badChild->storedId = "local-bad";
    top->addChild(badChild);
    EXPECT_EQ(codeOf(top->makeLocalCopy(true)), kErrorLogicalError);
}

} // namespace
