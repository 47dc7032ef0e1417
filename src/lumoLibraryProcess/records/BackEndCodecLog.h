#pragma once

#include <OrvexMox/Error.h>
#include <memory>

namespace _orvexLumoLib {

// Records that fail to read are left out of their list; this says which kind and why.
void logSkippedRecord(const char* kind, const std::shared_ptr<OrvexMox::Error>& error);

} // namespace _orvexLumoLib
