/*
 * Checks how a stock audio record becomes a library element: which operation its licence chooses,
 * what is taken from it as sources, tracking data and metadata, and when it is refused. `asset`
 * builds a record, `create` hands it over with a callback that collects the answers, and the fake
 * SDK records the calls it gets. An answer from the SDK may come on another thread, so it is
 * awaited with `waitForAnswers`; refusals are there when `create` returns.
 */
#include "HostTestFixture.h"

#include <thread>

namespace host_test {
namespace {

using namespace LumoLibManager;

// The values are picked to show conversions: the stock id has blanks around it, the preview's
// extension is in capitals, and the two sample rates differ, so mixing up the files would be
// noticed.
StockAudioAssetData asset(LicenseType licenseType,
                          std::string previewUrl = "https://stock.example/preview.MP3") {
    return StockAudioAssetData("Track", 42, " stock-42 ", "drums", "Artist", "Album", true, false, 61, 120, 2,
                               "aac", "audio/aac", 256, 48000, previewUrl, 22050, "/cache/preview.wav",
                               licenseType, "https://stock.example/licensed.aac");
}

class StockAudioTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        library = readyManager().addFakeLibrary("lib", "Photos");
    }
    // The callback holds `this`, so a test has to wait for its answers before the fixture goes
    // away.
    void create(const StockAudioAssetData& data, const std::string& libraryId = "lib") {
        CreateStockAudioElement(
            libraryId, data,
            std::make_shared<ElementDataCallback>([this](ErrorCode code, const LibraryElementData& element) {
                std::lock_guard lock(mutex);
                answers.emplace_back(code, element);
                changed.notify_all();
            }));
    }
    // Counts the answers since the test began, not the new ones: after a first answer, the second
    // is awaited with 2. Answers that came before the call count too.
    bool waitForAnswers(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return answers.size() >= count; });
    }

    std::shared_ptr<FakeLibrary> library;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<ErrorCode, LibraryElementData>> answers;
};

TEST_F(StockAudioTest, TheLicenceChoosesTheOperation) {
    // Without a licence there is no licensed file, which leaves two sources and -1 as the kind.
    // The cast value 3 is handled like `Standard`, with three sources and kind 0; only `Extended`
    // gives kind 1.
    const struct {
        LicenseType type;
        int sources;
        int licenseKind;
    } kCases[] = {{None, 2, -1}, {Standard, 3, 0}, {static_cast<LicenseType>(3), 3, 0}, {Extended, 3, 1}};
    for (const auto& entry : kCases) {
        create(asset(entry.type));
    }
    ASSERT_TRUE(waitForAnswers(std::size(kCases)));
    const auto calls = sdk->stockCalls();
    ASSERT_EQ(calls.size(), std::size(kCases));
    // Matches calls to cases by position, so the assets have to reach the SDK in the order in
    // which they were created.
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].sources, kCases[i].sources) << i;
        EXPECT_EQ(calls[i].licenseKind, kCases[i].licenseKind) << i;
        EXPECT_EQ(calls[i].library, "lib");
        EXPECT_EQ(calls[i].name, "Track");
        EXPECT_EQ(calls[i].type, kElementType_Audio);
    }
}

TEST_F(StockAudioTest, TheSourcesTrackingDataAndMetadataComeFromTheRecord) {
    create(asset(Standard));
    create(asset(None));
    ASSERT_TRUE(waitForAnswers(2));
    const auto calls = sdk->stockCalls();
    ASSERT_EQ(calls.size(), 2u);
    const auto& licensed = calls[0];
    EXPECT_EQ(licensed.urls,
              (std::vector<std::string>{"https://stock.example/licensed.aac",
                                        "https://stock.example/preview.MP3", "/cache/preview.wav"}));
    // The licensed file's type is the record's; the others follow their extensions.
    EXPECT_EQ(licensed.types, (std::vector<std::string>{"audio/aac", "audio/mp3", "audio/wav"}));
    EXPECT_EQ(licensed.tracking.contentId, 42u);
    // Stored without the blanks that the record has around it.
    EXPECT_EQ(licensed.tracking.stockId, "stock-42");
    EXPECT_EQ(licensed.tracking.searchQuery, "drums");
    EXPECT_EQ(licensed.tracking.artist, "Artist");
    EXPECT_EQ(licensed.tracking.album, "Album");
    EXPECT_EQ(licensed.tracking.releaseDate, 0);
    EXPECT_TRUE(licensed.tracking.requiresPerformanceRoyalties);
    EXPECT_FALSE(licensed.tracking.isInstrumental);
    // Two entries for three sources: the first describes the licensed file, the second the
    // preview.
    ASSERT_EQ(licensed.metadata.size(), 2u);
    const auto& ofLicensed = licensed.metadata[0];
    EXPECT_EQ(ofLicensed.duration, 61);
    EXPECT_EQ(ofLicensed.bitrate, 256);
    EXPECT_EQ(ofLicensed.samplerate, 48000);
    EXPECT_EQ(ofLicensed.tempo, 120);
    EXPECT_EQ(ofLicensed.channels, 2);
    EXPECT_EQ(ofLicensed.codec, "aac");
    const auto& ofPreview = licensed.metadata[1];
    EXPECT_EQ(ofPreview.duration, 61);
    // The record's 256 and "aac" belong to the licensed file, so the preview gets 0 and an empty
    // codec instead of borrowed values; the duration is shared.
    EXPECT_EQ(ofPreview.bitrate, 0);
    EXPECT_EQ(ofPreview.samplerate, 22050);
    EXPECT_EQ(ofPreview.codec, "");

    const auto& unlicensed = calls[1];
    EXPECT_EQ(unlicensed.urls,
              (std::vector<std::string>{"https://stock.example/preview.MP3", "/cache/preview.wav"}));
    // With no licensed file, the preview's entry moves up to the first place.
    ASSERT_EQ(unlicensed.metadata.size(), 1u);
    EXPECT_EQ(unlicensed.metadata[0].samplerate, 22050);
}

TEST_F(StockAudioTest, TheNewElementIsReportedFromTheSdksThread) {
    create(asset(Extended));
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(answers[0].first, Success);
    EXPECT_EQ(answers[0].second.id, "stock-1");
    EXPECT_EQ(answers[0].second.name, "Track");
    EXPECT_EQ(answers[0].second.type, kElementType_Audio);

    // Set only after the first answer is in, so that it can affect the second asset alone.
    sdk->stockError = sdkError(23);
    create(asset(None));
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(answers[1].first, NetworkError);
    EXPECT_EQ(answers[1].second.id, "");
}

// Each record breaks one rule: a preview without a known extension, a stock id that is blank once
// trimmed, a content id of zero, and a licence without its file.
TEST_F(StockAudioTest, ARefusedAssetIsAnsweredAndAddsNothing) {
    // An address with a query string has no known extension: "type can't be empty".
    create(asset(Standard, "https://stock.example/preview.mp3?sig=1"));
    StockAudioAssetData noStockId = asset(None);
    noStockId.stockId = " ";
    create(noStockId);
    StockAudioAssetData noContentId = asset(None);
    noContentId.contentId = 0;
    create(noContentId);
    // Needs a licence: with `None` the licensed address is not among the sources, so leaving it
    // empty would not matter.
    StockAudioAssetData noLicensedFile = asset(Extended);
    noLicensedFile.licensedUrl = "";
    create(noLicensedFile);
    ASSERT_EQ(answers.size(), 4u) << "each refusal is answered before the function returns";
    for (const auto& [code, element] : answers) {
        EXPECT_EQ(code, UnknownError);
        EXPECT_EQ(element.id, "");
    }
    EXPECT_TRUE(sdk->stockCalls().empty());
    const auto failures = sinks.failures();
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(std::get<int64_t>(failures[0].properties[0].second), 2);
}

TEST_F(StockAudioTest, AnUnknownLibraryIsReportedAtOnce) {
    create(asset(Standard), "nope");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, LibraryNotFound);
    EXPECT_TRUE(sdk->stockCalls().empty());
    // Without a callback the asset is still handed over. The count of 1 is this call's, as the
    // unknown library added none.
    CreateStockAudioElement("lib", asset(None), nullptr);
    EXPECT_EQ(sdk->stockCalls().size(), 1u);
}

// Once the host has heard that the library was not found, the asset is never handed over.
TEST_F(StockAudioTest, AnAssetNotHandedOverByTheBoundIsNeverHandedOver) {
    // With the main queue held, the hand-over cannot run and `create` gives up after the 300 ms
    // bound.
    sdk->holdMainQueue();
    create(asset(Standard));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, LibraryNotFound);
    // The late task now gets its turn and must notice that the caller has gone; a second answer
    // would contradict the first.
    sdk->runHeldTasks();
    EXPECT_EQ(answers.size(), 1u);
}

} // namespace
} // namespace host_test
