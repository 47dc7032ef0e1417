#pragma once

// The media types the host layer gives the representations it makes.

#include <string>

namespace LumoLibManager::detail {

/// The primary representation of a capsule whose package file ends in ".vugraphic", and of any other.
inline constexpr char kCapsuleTypeVuGraphic[] = "application/vnd.orvex.vu.graphic+zip";
inline constexpr char kCapsuleTypeVedoGraphic[] = "application/vnd.orvex.vedo.graphic+zip";
/// A capsule's JSON description, its alternate.
inline constexpr char kCapsuleTypeJson[] = "application/vnd.orvex.graphic+json";

/// The media type of a file path or address by the text after its last "." (all of it when there is
/// none), whatever its case; "" for an extension not in the table.
std::string mediaTypeForExtension(const std::string& source);

} // namespace LumoLibManager::detail
