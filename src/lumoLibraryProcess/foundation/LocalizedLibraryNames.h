#pragma once

// The names of the libraries the SDK makes on the user's behalf, in 26 locales: the user's default
// library, a toolkit library and the Rastello family of libraries. The manager names the default library
// it creates with the text of its settings' locale index; the host layer looks for that same name when it
// must find the default library itself. The texts are constant data; lookups run on any thread.

#include <cstdint>
#include <string>

namespace _orvexLumoLib {

/// The name keys.
enum LibraryNameKey : int32_t {
    /// The locale's own code, such as "en_US".
    kLibraryNameLocaleCode = 0,
    /// A marker that only the en_US table holds.
    kLibraryNameEnUsOnly = 1,
    kLibraryNameDefault = 2,
    kLibraryNameToolkit = 3,
    kLibraryNameRastello = 4,
    kLibraryNameRastelloSwatches = 5,
    kLibraryNameRastelloBrushes = 6,
    kLibraryNameRastelloGradients = 7,
    kLibraryNameRastelloPatterns = 8,
    kLibraryNameRastelloStyles = 9,
    kLibraryNameRastelloShapes = 10,
    kLibraryNamePrereleaseSwatches = 11,
    kLibraryNamePrereleaseBrushes = 12,
    kLibraryNamePrereleaseGradients = 13,
    kLibraryNamePrereleasePatterns = 14,
    kLibraryNamePrereleaseStyles = 15,
    kLibraryNamePrereleaseShapes = 16,
};

/// The locale indices are the locale codes in alphabetical order, from cs_CZ (0) to zz_ZZ (25).
inline constexpr int32_t kLocalizedLibraryNameLocales = 26;
inline constexpr int32_t kEnUsLocaleIndex = 3;

/// The text of `nameKey` in the locale, else in en_US; "" for a locale index or a key that none has.
/// Never null; the text lives as long as the program.
const char* localizedLibraryName(int32_t localeIndex, int32_t nameKey);
/// The default library's name in the locale ("Your Library" in en_US).
const char* defaultLibraryName(const int32_t& localeIndex);
/// The name of a library of a type key ("rastello_shapes" and the like, matched exactly); the toolkit's
/// name for any other key.
const char* localizedLibraryNameForType(const int32_t& localeIndex, const std::string& typeKey);

} // namespace _orvexLumoLib
