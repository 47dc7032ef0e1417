// Stock audio elements: representations made from a stock asset's sources, the remote ones labelled
// with the asset's tracking data and metadata, added to the library as one element.

#include "element/StockElementJson.h"
#include "library/LibraryInternal.h"
#include "representation/RepresentationImpl.h"

#include <algorithm>
#include <cctype>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Representation.h>
#include <orvexLumoLib/StockElementData.h>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::StockElementMetadata;
using orvexLumoLib::StockElementTrackingData;
using orvexLumoLib::StockRepresentationData;

namespace {

// The three-representation call refuses this value as an argument, while the two-representation
// call passes it itself when it labels its asset.
constexpr orvexLumoLib::StockLicenseKind kNoLicense = 2;

// The service fetches a remote source itself: only a web address may send it there, never to a file
// of this machine or elsewhere.
void checkRemoteSource(const StockRepresentationData& source) {
    validateStockRepresentationSource(source, false);
    std::string scheme = source.url.substr(0, source.url.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https") {
        throw predefinedError(kErrorInvalidArgument);
    }
}

// Turns the factory's null result into an exception, so that callers can use the representation
// unchecked and leave failures to their catch block. The factory's own error is thrown when it set
// one, else an invalid-argument error.
std::shared_ptr<orvexLumoLib::Representation> fromUrl(const StockRepresentationData& source) {
    std::shared_ptr<OrvexMox::Error> error;
    auto made = RepresentationImpl::createFromUrl(source.type.c_str(), source.url.c_str(), false,
                                                  source.width, source.height, &error);
    if (!made) {
        throw error ? error : predefinedError(kErrorInvalidArgument);
    }
    return made;
}

// The counterpart of fromUrl for the local source, with the same error handling; here the url
// field is handed over as the file path.
std::shared_ptr<orvexLumoLib::Representation> fromFile(const StockRepresentationData& source) {
    std::shared_ptr<OrvexMox::Error> error;
    auto made = RepresentationImpl::createFromFilePath(source.type.c_str(), source.url.c_str(), false, false,
                                                       source.width, source.height, &error);
    if (!made) {
        throw error ? error : predefinedError(kErrorInvalidArgument);
    }
    return made;
}

// What a failure before addElement gives: the caller's future, already holding it.
ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
refused(const LibraryInternal& library,
        const ResultCallback<std::shared_ptr<orvexLumoLib::Element>>& callback) {
    // Both callers come here from inside their catch block, because the error is taken from the
    // exception being handled. The promise is shared with notifyError, which also gets the
    // callback, so a failure takes the same route as a result instead of being thrown at the
    // caller.
    auto promise = std::make_shared<ResultPromise<std::shared_ptr<orvexLumoLib::Element>>>();
    auto future = promise->get_future();
    library.notifyError<std::shared_ptr<orvexLumoLib::Element>>(promise, callback,
                                                                Detail::errorOfCurrentException());
    return future;
}

} // namespace

// The licensed file becomes the element's first representation; the asset and the local file
// follow in the list, in that order. Only the two remote ones are labelled, each with its own
// metadata but the same tracking data and licence kind.
ResultFuture<std::shared_ptr<orvexLumoLib::Element>> LibraryInternal::addStockAudioElementThreeReps(
    const char* name, const char* type, uint8_t licenseKind, const StockRepresentationData& licensed,
    const StockRepresentationData& assetUrl, const StockRepresentationData& localFile,
    const StockElementTrackingData& trackingData, const StockElementMetadata& licensedMetadata,
    const StockElementMetadata& assetUrlMetadata,
    ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    try {
        if (licenseKind == kNoLicense) {
            throw predefinedError(kErrorInvalidArgument);
        }
        // All three sources are checked before the first representation is made, so a bad local
        // file is refused before either remote one is built.
        checkRemoteSource(licensed);
        checkRemoteSource(assetUrl);
        validateStockRepresentationSource(localFile, true);
        auto licensedFile = fromUrl(licensed);
        auto asset = fromUrl(assetUrl);
        auto local = fromFile(localFile);
        // Labelling comes before addElement, so the representations already carry their custom
        // data when they are handed over.
        setStockTrackingData(*licensedFile, licenseKind, trackingData, licensedMetadata);
        setStockTrackingData(*asset, licenseKind, trackingData, assetUrlMetadata);
        return addElement(name, type, licensedFile, {asset, local}, {}, std::move(callback));
    } catch (...) {
        return refused(*this, callback);
    }
}

// With no licensed file, the asset takes the first place and the local file is the only one in the
// list. Checks, labelling and failures run as in the three-representation call.
ResultFuture<std::shared_ptr<orvexLumoLib::Element>> LibraryInternal::addStockAudioElementTwoReps(
    const char* name, const char* type, const StockRepresentationData& assetUrl,
    const StockRepresentationData& localFile, const StockElementTrackingData& trackingData,
    const StockElementMetadata& assetUrlMetadata,
    ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    try {
        checkRemoteSource(assetUrl);
        validateStockRepresentationSource(localFile, true);
        auto asset = fromUrl(assetUrl);
        auto local = fromFile(localFile);
        // No licence kind is asked of the caller here, so the tracking data is written with the
        // no-license value.
        setStockTrackingData(*asset, kNoLicense, trackingData, assetUrlMetadata);
        return addElement(name, type, asset, {local}, {}, std::move(callback));
    } catch (...) {
        return refused(*this, callback);
    }
}

// Writes up to two custom data entries: the tracking data under a fixed name, and the metadata
// under the name its kind gives.
void LibraryInternal::setStockTrackingData(orvexLumoLib::Representation& representation, uint8_t licenseKind,
                                           const StockElementTrackingData& trackingData,
                                           const StockElementMetadata& metadata) {
    representation.setCustomData("orvexstock", "trackingdata",
                                 stockTrackingDataToJson(trackingData, licenseKind));
    // A null kind is read as empty, since building a std::string from a null pointer is undefined.
    // With an empty kind there is no name to store the metadata under, so it is left out while the
    // tracking data stays.
    const std::string kind = metadata.kind() ? metadata.kind() : "";
    if (!kind.empty()) {
        representation.setCustomData(kind.c_str(), "data", stockMetadataToJson(metadata));
    }
}

} // namespace _orvexLumoLib
