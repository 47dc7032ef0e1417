#pragma once

// Pure functions on path text, the checks that decide whether a path or name may be used for an item of
// the data library's own storage, percent encoding for URLs and temporary component paths.

#include <OrvexMox/Error.h>
#include <OrvexMox/Optional.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvexMox::PathUtilities {

// --- Path strings ---------------------------------------------------------------------------------------
// Slash and backslash both end a component; the later of the two wins. Joining always writes '/'.

std::string lastPathComponent(const std::string& path);
// The text after the last dot of the last component; empty when that component has no dot.
Optional<std::string> pathExtension(const std::string& path);
std::string deletingPathExtension(const std::string& path);
// "." when the path has no separator, "/" when its only separator leads.
std::string deletingLastPathComponent(const std::string& path);
std::string appendPathExtension(const std::string& path, const std::string& extension);
std::string appendPathExtension(const std::string& path, const Optional<std::string>& extension);
std::string appendPathExtension(const std::string& path, const char* extension);
std::string appendPathComponent(const std::string& base, const std::string& component);
// A '/' goes between two parts unless the text so far is empty or already ends in a separator.
std::string joinPathComponents(const std::vector<std::string>& parts);
// The non-empty pieces between slashes; backslashes are not separators here.
std::vector<std::string> pathComponents(std::string path);
std::string pathWithForwardSlashes(const std::string& path);
// The same version-4 UUID text on every call.
std::string fixedIdentifier();

// --- Validation -----------------------------------------------------------------------------------------

enum PathValidationFlags : uint32_t {
    allowAsterisk = 1,
    allowRoot = 2,
    allowReservedNames = 4,
    allowTrailingSlash = 8,
    allowTrailingSpace = 16,
    allowVerticalBar = 32,
};

constexpr size_t kMaxComponentLength = 255;
constexpr size_t kMaxPathLength = 65535;

bool isValidAbsolutePath(const std::string& path, uint32_t flags);
bool isValidRelativePath(const std::string& path, uint32_t flags);
// The character and trailing-character rules for one name; no length or reserved-name check.
bool hasValidNameCharacters(const std::string& name, uint32_t flags);
// Fixed checks: no component may be a device name or hold a character that Windows names cannot hold.
bool isValidPath(const std::string& path);
bool isValidFileName(const std::string& name);

// A name that Windows takes for a device whatever its case and extension: CON, PRN, AUX, NUL, COM0 to
// COM9 and LPT0 to LPT9 (also with the superscript digits 1 to 3), before the first dot, trailing blanks
// ignored.
bool isReservedDeviceName(const std::string& name);

bool hasPrefix(const std::string& text, const std::string& prefix);
// The text before the name's last dot, or the whole name.
std::string nameWithoutExtension(const std::string& name);

// --- Percent encoding (the text is brought to Unicode NFC first) ---------------------------------------

// Everything but A-Z a-z 0-9 - _ . ~ is encoded.
Optional<std::string> percentEncodeExceptUnreserved(const std::string& text,
                                                    std::shared_ptr<Error>* outError);
// Reserved characters and existing %XX triplets stay as they are.
Optional<std::string> percentEncodeExceptReservedForURITemplates(const std::string& text,
                                                                 std::shared_ptr<Error>* outError);
// One leading '/' is dropped; '/' stays, so the value may span several path segments. Ids that must stay
// inside one segment go through percentEncodeExceptUnreserved instead.
Optional<std::string> escapeForURLPathVariable(const std::string& text, std::shared_ptr<Error>* outError);

// --- Case folding of path components --------------------------------------------------------------------

// Lower-cases ASCII letters, and other letters too when the text is not plain ASCII. Returns false,
// leaving the text as it was, when the text is not valid UTF-8.
bool lowercaseUTF8(std::string& text);

// --- Temporary component paths --------------------------------------------------------------------------

// <temporary folder>/<32 hexadecimal digits>, a new name on every call; nothing is created. Returns an
// empty text when no digest can be made.
std::string generateTemporaryFilePathForComponent(const std::string& uniqueLocalId,
                                                  const std::string& componentId,
                                                  const std::string& componentVersion);

} // namespace OrvexMox::PathUtilities
