/*
 * Checks and stores the data of stock elements and lets each record add its own members to a JSON
 * member map. The constructors throw on bad arguments, so a constructed record has passed its
 * checks. The base records add nothing and have an empty kind, while the audio records add their
 * fields and leave out empty texts and zero numbers.
 */
#include "foundation/ArgumentValidation.h"

#include <chrono>
#include <cstdio>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/StockElementData.h>

namespace orvexLumoLib {

namespace {

// The UTC calendar date of a moment, as "%F" writes it: 2021-03-04.
std::string utcDate(int64_t secondsSinceEpoch) {
    using namespace std::chrono;
    // Flooring keeps moments before 1970 on their own day: -1 gives 1969-12-31, where truncation
    // towards zero would give 1970-01-01.
    const year_month_day date{floor<days>(sys_seconds(seconds(secondsSinceEpoch)))};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

} // namespace

StockRepresentationData::StockRepresentationData(const char* sourceType, const char* sourceUrl,
                                                 uint64_t reservedValue, uint64_t sourceWidth,
                                                 uint64_t sourceHeight)
    : url(_orvexLumoLib::checkedTrimmedString(sourceUrl, _orvexLumoLib::kErrorInvalidArgument,
                                              "url can't be null", "url can't be empty"))
    , type(_orvexLumoLib::checkedType(sourceType))
    , reserved(reservedValue)
    , width(sourceWidth)
    , height(sourceHeight) {}

// A null query is stored as empty text, which stockTrackingDataToJson takes as not found by a
// search.
StockElementTrackingData::StockElementTrackingData(uint64_t content, const char* stock, const char* query)
    : contentId(content)
    , stockId(_orvexLumoLib::checkedTrimmedString(stock, _orvexLumoLib::kErrorInvalidArgument,
                                                  "stockId can't be null", "stockId can't be empty"))
    , searchQuery(query ? query : "") {
    // Runs after the member initializers, so when both ids are bad the error about stockId is the
    // one thrown.
    if (contentId == 0) {
        throw _orvexLumoLib::createErrorWithMessage(_orvexLumoLib::kErrorInvalidArgument,
                                                    "contentId can't be 0", {});
    }
}

StockElementTrackingData::~StockElementTrackingData() = default;

void StockElementTrackingData::writeExtraFields(StockJsonMembers& members) const {}

void AudioStockElementTrackingData::writeExtraFields(StockJsonMembers& members) const {
    if (!album.empty()) {
        members["album"] = album;
    }
    if (!artist.empty()) {
        members["artist"] = artist;
    }
    // Zero stands for no date. 1614816000 is written as "2021-03-04".
    if (releaseDate != 0) {
        members["release_date"] = utcDate(releaseDate);
    }
    // The two flags are written even when false, unlike the optional members above.
    members["requires_performance_royalties"] = requiresPerformanceRoyalties;
    members["is_instrumental"] = isInstrumental;
}

StockElementMetadata::~StockElementMetadata() = default;

const char* StockElementMetadata::kind() const {
    return "";
}

void StockElementMetadata::writeFields(StockJsonMembers& members) const {}

const char* AudioStockElementMetadata::kind() const {
    return "audio";
}

void AudioStockElementMetadata::writeFields(StockJsonMembers& members) const {
    // The first entry spells out its type because the braced entries after it can't be deduced
    // alone. With duration 180 and the other four at zero, only "duration" is written.
    for (const auto& [name, value] : {std::pair<const char*, int64_t>{"duration", duration},
                                      {"bitrate", bitrate},
                                      {"samplerate", samplerate},
                                      {"tempo", tempo},
                                      {"channels", channels}}) {
        if (value != 0) {
            members[name] = value;
        }
    }
    if (!codec.empty()) {
        members["codec"] = codec;
    }
}

} // namespace orvexLumoLib
