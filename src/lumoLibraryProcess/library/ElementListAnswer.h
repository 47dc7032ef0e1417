#pragma once

// The answers of the service that list elements ({"elements":[<element record>,…]}), read into records.

#include "records/BackEndElementInfo.h"

#include "json/RapidJsonOrError.h"
#include <orvexLumoLib/ValueOrError.h>
#include <vector>

namespace _orvexLumoLib {

// The records, in the list's order: the request's own error when it failed, error 19 with
// `missingText` when the answer holds no such list, the reading error of the first record that cannot
// be read.
orvexLumoLib::ValueOrError<std::vector<BackEndElementInfo>> elementRecordsOf(const RapidJsonOrError& answer,
                                                                             const char* missingText);

} // namespace _orvexLumoLib
