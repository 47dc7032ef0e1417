#pragma once

// The JSON objects a stock element's representations store as custom data ("orvexstock#trackingdata"
// and "<kind>#data"), and the check of the sources they are made from.

#include <OrvexMox/JSONValue.h>
#include <orvexLumoLib/StockElementData.h>

namespace _orvexLumoLib {

// "content_id", "stock_id"; "state" "purchased" and "license" ("Standard" for kind 0, "Extended" for
// kind 1) when licensed; "method" "search" and "query" when found by a search; then the record's own.
OrvexMox::JSONObject stockTrackingDataToJson(const orvexLumoLib::StockElementTrackingData& trackingData,
                                             orvexLumoLib::StockLicenseKind licenseKind);
OrvexMox::JSONObject stockMetadataToJson(const orvexLumoLib::StockElementMetadata& metadata);

// Throws unless the source's url is an address, or with `allowFilePath` an address or a file path.
void validateStockRepresentationSource(const orvexLumoLib::StockRepresentationData& source,
                                       bool allowFilePath);

} // namespace _orvexLumoLib
