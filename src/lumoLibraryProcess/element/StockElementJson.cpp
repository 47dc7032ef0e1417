/*
 * Collects the members of tracking data or metadata in a map and turns the map into a JSON object.
 * The common tracking members are set here, and the record then adds its own through
 * writeExtraFields or writeFields. A separate check throws when a representation's source can't be
 * used.
 */
#include "element/StockElementJson.h"

#include "foundation/ArgumentValidation.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

// Null for any other kind, which makes the caller leave out both "state" and "license".
const char* licenseText(orvexLumoLib::StockLicenseKind kind) {
    switch (kind) {
    case 0:
        return "Standard";
    case 1:
        return "Extended";
    default:
        return nullptr;
    }
}

} // namespace

OrvexMox::JSONObject stockTrackingDataToJson(const orvexLumoLib::StockElementTrackingData& trackingData,
                                             orvexLumoLib::StockLicenseKind licenseKind) {
    orvexLumoLib::StockJsonMembers members;
    members["content_id"] = trackingData.contentId;
    members["stock_id"] = trackingData.stockId;
    if (const char* license = licenseText(licenseKind)) {
        members["state"] = "purchased";
        members["license"] = license;
    }
    if (!trackingData.searchQuery.empty()) {
        members["method"] = "search";
        members["query"] = trackingData.searchQuery;
    }
    trackingData.writeExtraFields(members);
    return OrvexMox::JSONObject(members);
}

OrvexMox::JSONObject stockMetadataToJson(const orvexLumoLib::StockElementMetadata& metadata) {
    orvexLumoLib::StockJsonMembers members;
    metadata.writeFields(members);
    return OrvexMox::JSONObject(members);
}

void validateStockRepresentationSource(const orvexLumoLib::StockRepresentationData& source,
                                       bool allowFilePath) {
    // Receives the checker's text but is not passed on: only the verdict counts, and the source
    // keeps its url unchanged.
    std::string text;
    ErrorPointer error;
    bool isFilePath = false;
    const bool valid = allowFilePath
                           ? validateUrlOrFilePathArgument(source.url.c_str(), &isFilePath, &text, &error)
                           : validateUrlArgument(source.url.c_str(), &text, &error);
    if (!valid) {
        // The predefined error steps in when the checker gave none, so a null pointer is never
        // thrown.
        throw error ? error : predefinedError(kErrorInvalidArgument);
    }
}

} // namespace _orvexLumoLib
