// Stock-audio elements: an audio asset of a stock catalogue, handed to the library's stock operations with
// its sources, tracking data and metadata.

#include "ChangeHandOver.h"
#include "ElementQueries.h"
#include "ExportBoundary.h"
#include "HostSdk.h"
#include "HostWaits.h"
#include "LibraryQueries.h"
#include "MediaTypes.h"

#include <LumoLibManager/LumoLibManager.h>
#include <orvexLumoLib/StockElementData.h>

namespace LumoLibManager::detail {

namespace {

using orvexLumoLib::AudioStockElementMetadata;
using orvexLumoLib::StockRepresentationData;

constexpr orvexLumoLib::StockLicenseKind kStandardLicense = 0;
constexpr orvexLumoLib::StockLicenseKind kExtendedLicense = 1;

orvexLumoLib::StockRepresentationData stockSource(const std::string& type, const std::string& address) {
    return StockRepresentationData(type.c_str(), address.c_str(), 0, 0, 0);
}

AudioStockElementMetadata audioMetadata(const StockAudioAssetData& data, uint64_t bitrate,
                                        uint64_t sampleRate, std::string codec) {
    AudioStockElementMetadata metadata;
    metadata.duration = static_cast<int64_t>(data.duration);
    metadata.bitrate = static_cast<int64_t>(bitrate);
    metadata.samplerate = static_cast<int64_t>(sampleRate);
    metadata.tempo = static_cast<int64_t>(data.tempo);
    metadata.channels = static_cast<int64_t>(data.channels);
    metadata.codec = std::move(codec);
    return metadata;
}

using AddedStockElement = HandedChange<std::shared_ptr<orvexLumoLib::Element>>;

// Hands the asset to the library's stock operations on the main queue of its session, unless the host has
// stopped waiting by then; what the records' checks throw comes back to the calling thread first.
void createStockAudioElement(const std::shared_ptr<orvexLumoLib::Library>& library,
                             const StockAudioAssetData& data, const OnceCallback<ElementDataCallback>& answer,
                             const std::shared_ptr<AddedStockElement>& change) {
    if (!library) {
        change->drop();
        return;
    }
    // The records check their arguments as they are made, in this order; a refusal is answered with its
    // code through the callback.
    const StockRepresentationData preview =
        stockSource(mediaTypeForExtension(data.previewUrl), data.previewUrl);
    const StockRepresentationData previewFile =
        stockSource(mediaTypeForExtension(data.previewFilePath), data.previewFilePath);
    orvexLumoLib::AudioStockElementTrackingData tracking(data.contentId, data.stockId.c_str(),
                                                         data.searchQuery.c_str());
    tracking.album = data.album;
    tracking.artist = data.artist;
    tracking.requiresPerformanceRoyalties = data.requiresPerformanceRoyalties;
    tracking.isInstrumental = data.isInstrumental;
    const AudioStockElementMetadata previewMetadata = audioMetadata(data, 0, data.previewSampleRate, {});

    auto completion =
        [answer](const orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Element>>& result) {
            guardExport(
                [&] {
                    if (!result.isValid()) {
                        answer(ValueOrErrorToErrorCode(result), LibraryElementData());
                        return;
                    }
                    answerElementData(result.value(), answer);
                },
                [&](ErrorCode code) { answer(code, LibraryElementData()); });
        };
    std::function<HostSdk::ElementResult()> handOver;
    if (data.licenseType == None) {
        handOver = [library, name = data.name, preview, previewFile, tracking, previewMetadata, completion] {
            return hostSdk()->addStockAudioElementTwoReps(*library, name, kElementType_Audio, preview,
                                                          previewFile, tracking, previewMetadata, completion);
        };
    } else {
        const StockRepresentationData licensed = stockSource(data.licensedMediaType, data.licensedUrl);
        handOver = [library, name = data.name,
                    kind = data.licenseType == Extended ? kExtendedLicense : kStandardLicense, licensed,
                    preview, previewFile, tracking,
                    licensedMetadata = audioMetadata(data, data.licensedBitrate, data.licensedSampleRate,
                                                     data.licensedCodec),
                    previewMetadata, completion] {
            return hostSdk()->addStockAudioElementThreeReps(*library, name, kElementType_Audio, kind,
                                                            licensed, preview, previewFile, tracking,
                                                            licensedMetadata, previewMetadata, completion);
        };
    }
    // What the operation throws there is answered through the callback, as its own failures are.
    const auto guarded = [handOver, answer] {
        return guardExport(handOver, [&](ErrorCode code) {
            answer(code, LibraryElementData());
            return HostSdk::ElementResult();
        });
    };
    if (!hostSdk()->runOnMainQueueOf(*library, [change, guarded] { change->handOver(guarded); })) {
        change->drop();
    }
}

} // namespace

} // namespace LumoLibManager::detail

namespace LumoLibManager {

void CreateStockAudioElement(const std::string& libraryId, const StockAudioAssetData& data,
                             const std::shared_ptr<ElementDataCallback>& callback) {
    detail::guardCallbackExport(
        callback,
        [&](const detail::OnceCallback<ElementDataCallback>& answer) {
            // The lookup, the checks of the records and the hand-over all may wait for the main queue;
            // what the checks throw comes back to this thread.
            const detail::Deadline deadline;
            auto change = std::make_shared<detail::AddedStockElement>(deadline);
            detail::runBounded(
                [libraryId, data, answer, deadline, change] {
                    detail::createStockAudioElement(detail::getLibrary(libraryId, deadline), data, answer,
                                                    change);
                    return true;
                },
                deadline);
            // A change that did not go out by the deadline never does, and the host hears no more of it.
            if (!change->wentOut()) {
                answer(LibraryNotFound, LibraryElementData());
            }
        },
        [](const detail::OnceCallback<ElementDataCallback>& answer, ErrorCode code) {
            answer(code, LibraryElementData());
        });
}

} // namespace LumoLibManager
