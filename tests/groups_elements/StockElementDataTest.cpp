// The stock records: the order of their checks, and the JSON objects stored on a stock element's
// representations.

#include "Fixture.h"
#include "element/StockElementJson.h"

#include <functional>
#include <orvexLumoLib/StockElementData.h>

namespace getest {
namespace {

using orvexLumoLib::AudioStockElementMetadata;
using orvexLumoLib::AudioStockElementTrackingData;
using orvexLumoLib::StockElementMetadata;
using orvexLumoLib::StockRepresentationData;

// Turns the outcome into text, so one comparison covers both whether the call was refused and
// which check refused it. Without an exception the result is "accepted", which matches no expected
// message. Exceptions of other types pass through and fail the test.
std::string refusal(const std::function<void()>& make) {
    try {
        make();
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        EXPECT_EQ(error->code(), kErrorInvalidArgument);
        return error->description();
    }
    return "accepted";
}

// Sorted, so the expected lists are written alphabetically and do not depend on the order in which
// the object returns its keys.
std::vector<std::string> keysOf(const OrvexMox::JSONObject& object) {
    auto keys = object.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(StockElementDataTest, ChecksRunInTheirOrderAndTextsAreTrimmed) {
    // The calls here break several rules at once, and the message shows which check came first:
    // the url before the type, the stock id before the content id. Blanks alone count as empty,
    // while null has a message of its own.
    EXPECT_EQ(refusal([] { StockRepresentationData(nullptr, " \t", 0, 0, 0); }), "url can't be empty");
    EXPECT_EQ(refusal([] { StockRepresentationData(nullptr, nullptr, 0, 0, 0); }), "url can't be null");
    EXPECT_EQ(refusal([] { StockRepresentationData(" ", "https://x/a", 0, 0, 0); }), "type can't be empty");
    EXPECT_EQ(refusal([] { AudioStockElementTrackingData(0, "  ", nullptr); }), "stockId can't be empty");
    EXPECT_EQ(refusal([] { AudioStockElementTrackingData(0, nullptr, nullptr); }), "stockId can't be null");
    EXPECT_EQ(refusal([] { AudioStockElementTrackingData(0, "A1", nullptr); }), "contentId can't be 0");

    StockRepresentationData source(" audio/mpeg ", " https://x/a.mp3 ", 9, 640, 480);
    EXPECT_EQ(source.url, "https://x/a.mp3");
    EXPECT_EQ(source.type, "audio/mpeg");
    EXPECT_EQ(source.width, 640u);
    AudioStockElementTrackingData tracking(7, " A1 ", nullptr);
    EXPECT_EQ(tracking.stockId, "A1");
    // A null query is stored as an empty text, not kept as null.
    EXPECT_EQ(tracking.searchQuery, "");
}

TEST(StockElementDataTest, TrackingDataNamesTheLicenceAndTheSearchOnlyWhenThereAreSome) {
    AudioStockElementTrackingData tracking(7, "A1", "");
    // Kind 2 adds neither state nor license, and the empty query adds neither method nor query.
    // The two flags are written even when false.
    auto unlicensed = stockTrackingDataToJson(tracking, 2);
    EXPECT_EQ(keysOf(unlicensed), (std::vector<std::string>{"content_id", "is_instrumental",
                                                            "requires_performance_royalties", "stock_id"}));
    EXPECT_EQ(unlicensed.integerValueForKey("content_id").value(), 7);
    EXPECT_EQ(unlicensed.stringValueForKey("stock_id").value(), "A1");
    EXPECT_FALSE(unlicensed.booleanValueForKey("is_instrumental").value());

    struct Case {
        orvexLumoLib::StockLicenseKind kind;
        const char* license;
    };
    // Kinds 0 and 1 both count as purchased and differ only in the name of the licence.
    for (const Case& test : {Case{0, "Standard"}, Case{1, "Extended"}}) {
        auto json = stockTrackingDataToJson(tracking, test.kind);
        EXPECT_EQ(json.stringValueForKey("state").value(), "purchased");
        EXPECT_EQ(json.stringValueForKey("license").value(), test.license);
    }

    AudioStockElementTrackingData found(7, "A1", "rain");
    found.album = "Album";
    found.releaseDate = 86400;
    found.isInstrumental = true;
    auto json = stockTrackingDataToJson(found, 2);
    EXPECT_EQ(json.stringValueForKey("method").value(), "search");
    EXPECT_EQ(json.stringValueForKey("query").value(), "rain");
    EXPECT_EQ(json.stringValueForKey("album").value(), "Album");
    // The artist was never set, so its key is missing altogether and not present with an empty
    // text.
    EXPECT_FALSE(json.valueForKey("artist").isValid());
    // The release date is in seconds since 1970-01-01, and 86400 seconds are one day, hence the
    // second of January.
    EXPECT_EQ(json.stringValueForKey("release_date").value(), "1970-01-02");
    EXPECT_TRUE(json.booleanValueForKey("is_instrumental").value());

    // The base record has no audio fields, so even the two flags are gone.
    orvexLumoLib::StockElementTrackingData plain(7, "A1", nullptr);
    EXPECT_EQ(keysOf(stockTrackingDataToJson(plain, 2)),
              (std::vector<std::string>{"content_id", "stock_id"}));
}

TEST(StockElementDataTest, MetadataLeavesOutWhatIsZeroOrEmpty) {
    AudioStockElementMetadata audio;
    audio.duration = 120;
    audio.channels = 2;
    EXPECT_STREQ(audio.kind(), "audio");
    auto json = stockMetadataToJson(audio);
    // Only the two fields set above appear; the codec joins them once it has a text.
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"channels", "duration"}));
    EXPECT_EQ(json.integerValueForKey("duration").value(), 120);
    audio.codec = "mp3";
    EXPECT_EQ(stockMetadataToJson(audio).stringValueForKey("codec").value(), "mp3");

    StockElementMetadata none;
    EXPECT_STREQ(none.kind(), "");
    EXPECT_EQ(stockMetadataToJson(none).count(), 0u);
}

TEST(StockElementDataTest, SourcesAreAddressesOrWhereAllowedFilePaths) {
    StockRepresentationData address("audio/mpeg", "https://x/a.mp3", 0, 0, 0);
    StockRepresentationData path("audio/mpeg", "C:/music/a.mp3", 0, 0, 0);
    EXPECT_NO_THROW(validateStockRepresentationSource(address, false));
    EXPECT_NO_THROW(validateStockRepresentationSource(path, true));
    // The same path was accepted just above with true, so the flag alone decides; a web address
    // passes even with false.
    EXPECT_EQ(thrownCode([&] { validateStockRepresentationSource(path, false); }), kErrorInvalidArgument);
}

} // namespace
} // namespace getest
