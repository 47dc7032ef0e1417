#pragma once

// What a stock asset (for example an audio track of a stock-media catalogue) carries on its element's
// representations: the sources its representations are made from, its tracking data (which asset,
// how it was found, under which licence) and its metadata. A record that fails its checks is not made:
// its constructor throws the error (a shared pointer to `OrvexMox::Error`, code 2).

#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace orvexLumoLib {

/// The members of a record's JSON object, by name.
using StockJsonMembers = std::unordered_map<std::string, OrvexMox::JSONValue>;

/// How a stock asset was licensed: 0 standard, 1 extended; any other value (2) none.
using StockLicenseKind = uint8_t;

/// One source of a stock element's representation.
struct StockRepresentationData {
    /// `url` is checked first ("url can't be null", "url can't be empty"), then `type` ("type can't be
    /// null", "type can't be empty"); both are stored trimmed.
    StockRepresentationData(const char* type, const char* url, uint64_t reserved, uint64_t width,
                            uint64_t height);

    /// The address or the file path of the source.
    std::string url;
    /// The media type of the representation made from it.
    std::string type;
    uint64_t reserved;
    uint64_t width;
    uint64_t height;
};

class StockElementTrackingData {
public:
    /// `stockId` is checked first ("stockId can't be null", "stockId can't be empty") and stored
    /// trimmed, then `contentId` ("contentId can't be 0"). A null `searchQuery` is the empty text.
    StockElementTrackingData(uint64_t contentId, const char* stockId, const char* searchQuery);
    virtual ~StockElementTrackingData();
    /// Adds the members of a derived record to the tracking data's JSON object.
    virtual void writeExtraFields(StockJsonMembers& members) const;

    uint64_t contentId;
    std::string stockId;
    /// The search through which the asset was found; may be empty.
    std::string searchQuery;
};

class AudioStockElementTrackingData : public StockElementTrackingData {
public:
    using StockElementTrackingData::StockElementTrackingData;
    void writeExtraFields(StockJsonMembers& members) const override;

    std::string album;
    std::string artist;
    /// Seconds since 1970-01-01 UTC; 0 for none.
    int64_t releaseDate = 0;
    bool requiresPerformanceRoyalties = false;
    bool isInstrumental = false;
};

/// Metadata of no kind: never stored.
class StockElementMetadata {
public:
    virtual ~StockElementMetadata();
    /// The custom-data namespace the metadata is stored under; empty for none.
    virtual const char* kind() const;
    virtual void writeFields(StockJsonMembers& members) const;
};

class AudioStockElementMetadata : public StockElementMetadata {
public:
    /// "audio".
    const char* kind() const override;
    /// Each number when it is not 0, the codec when it is not empty.
    void writeFields(StockJsonMembers& members) const override;

    int64_t duration = 0;
    int64_t bitrate = 0;
    int64_t samplerate = 0;
    int64_t tempo = 0;
    int64_t channels = 0;
    std::string codec;
};

} // namespace orvexLumoLib
