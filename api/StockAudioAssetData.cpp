/*
 * Fills a stock audio asset record from its constructor's arguments, each going unchanged into the
 * member of the matching name.
 */
#include <LumoLibManager/Types.h>

namespace LumoLibManager {

// Nothing is checked or adjusted: empty strings and zero numbers are stored as given. Neighbouring
// parameters share types, so swapped arguments still compile: durationValue, tempoValue and
// channelsValue are three uint64_t in a row, and passing 120, 180, 2 for 180, 120, 2 silently
// exchanges duration and tempo. Members are set in the order the class declares them, whatever the
// order of this list, which does no harm because no initializer reads another member.
StockAudioAssetData::StockAudioAssetData(const std::string& nameValue, uint64_t contentIdValue,
                                         const std::string& stockIdValue, const std::string& searchQueryValue,
                                         const std::string& artistValue, const std::string& albumValue,
                                         bool requiresPerformanceRoyaltiesValue, bool isInstrumentalValue,
                                         uint64_t durationValue, uint64_t tempoValue, uint64_t channelsValue,
                                         const std::string& licensedCodecValue,
                                         const std::string& licensedMediaTypeValue,
                                         uint64_t licensedBitrateValue, uint64_t licensedSampleRateValue,
                                         const std::string& previewUrlValue, uint64_t previewSampleRateValue,
                                         const std::string& previewFilePathValue,
                                         LicenseType licenseTypeValue, const std::string& licensedUrlValue)
    : name(nameValue)
    , contentId(contentIdValue)
    , stockId(stockIdValue)
    , searchQuery(searchQueryValue)
    , artist(artistValue)
    , album(albumValue)
    , requiresPerformanceRoyalties(requiresPerformanceRoyaltiesValue)
    , isInstrumental(isInstrumentalValue)
    , duration(durationValue)
    , tempo(tempoValue)
    , channels(channelsValue)
    , licensedCodec(licensedCodecValue)
    , licensedMediaType(licensedMediaTypeValue)
    , licensedBitrate(licensedBitrateValue)
    , licensedSampleRate(licensedSampleRateValue)
    , previewUrl(previewUrlValue)
    , previewSampleRate(previewSampleRateValue)
    , previewFilePath(previewFilePathValue)
    , licenseType(licenseTypeValue)
    , licensedUrl(licensedUrlValue) {}

} // namespace LumoLibManager
