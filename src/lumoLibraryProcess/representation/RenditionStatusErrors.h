#pragma once

// The statuses of the rendition-path request that mean something particular to renditions.

#include "json/JsonHttpChecks.h"

namespace _orvexLumoLib {

// 503: the shared error 20; 504: error 55; 404: error 54. Built once, never changed: the errors are
// shared by every failure they report.
const HTTPStatusErrors& renditionStatusErrors();

} // namespace _orvexLumoLib
