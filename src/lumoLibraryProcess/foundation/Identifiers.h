#pragma once

// Ids for objects made on this machine, path separators, and element references.

#include <orvexLumoLib/ValueOrError.h>
#include <string>
#include <utility>

namespace _orvexLumoLib {

/// "local-" and the next value of one process-wide counter: "local-1" first, never repeated in a process,
/// also when threads ask at the same time.
std::string generateLocalId();

/// Replaces every backslash by '/', in place.
std::string& toForwardSlashes(std::string& path);

/// Takes "cloud-asset://<host><path>/<segment>;node=<node id>" apart into (segment, node id); the segment
/// and the node id are letters, digits and '-'. Any other text gives the shared error of code 2.
orvexLumoLib::ValueOrError<std::pair<std::string, std::string>>
parseCloudAssetReference(const std::string& reference);

} // namespace _orvexLumoLib
