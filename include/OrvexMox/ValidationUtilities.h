#pragma once

// Questions about text that reaches the data library from outside: media types, date-times, UUIDs, HTTP
// method spelling and the property keys of composite manifests. All comparisons are exact (byte by byte).

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace OrvexMox {

/// The version of the rules and tables below: 1. A caller that depends on them can check that it was built
/// against the rules it expects.
int validationUtilitiesVersion();

/// Prefixes and suffixes that mark a textual media type.
extern const std::vector<std::string> kTextMediaTypePrefixes;
extern const std::vector<std::string> kTextMediaTypeSuffixes;

/// Property keys of manifest nodes and components: those the format defines, and those of them the
/// application must not set.
extern const std::unordered_set<std::string> kKnownNodeKeys;
extern const std::unordered_set<std::string> kRestrictedNodeKeys;
extern const std::unordered_set<std::string> kKnownComponentKeys;
extern const std::unordered_set<std::string> kRestrictedComponentKeys;
extern const std::vector<std::string> kNodeStructureKeys;

/// Starts with "text/" or ends with "+json", "+xml", "/json" or "/xml"; the text is not parsed.
bool isTextMediaType(const std::string& mediaType);

/// type/subtype with both parts non-empty; a subtype may not start with its only '+'.
bool isValidMediaType(const std::string& mediaType);

/// A valid media type whose subtype ends with "+" and `suffix`, with something before the '+'.
bool isMediaTypeWithSuffix(const std::string& mediaType, const std::string& suffix);

/// A valid media type without that suffix; false for an invalid one.
bool isMediaTypeWithoutSuffix(const std::string& mediaType, const std::string& suffix);

/// Has the library's own "+mox" suffix.
bool isMoxMediaType(const std::string& mediaType);

/// A date and time such as "2024-01-01T10:00:00.123+05:30" or "2024-02-29T23:59:60Z" (the fields are
/// range-checked one by one; the calendar is not).
bool isValidDateTime(const std::string& text);

/// 8-4-4-4-12 hexadecimal digits of either case.
bool isValidUUID(const std::string& text);

/// Every character an upper-case letter; true for the empty text.
bool isUpper(const std::string& text);

/// "namespace#name": a '#' after the first character, followed (past its run of '#') by more text.
bool isNamespacedKey(const std::string& key);

bool isNodeStructureKey(const std::string& key);
bool isKnownNodeKey(const std::string& key);
bool isKnownComponentKey(const std::string& key);

/// The pieces between delimiters, read the way lines are read: a trailing delimiter gives no empty last
/// piece and an empty text gives no piece at all.
std::vector<std::string> split(const std::string& text, char delimiter);

/// The JSON type a manifest property's value must have, by key; "width", "height", "x" and "y" take an
/// Integer as well as a Decimal.
extern const std::unordered_map<std::string, JSONValue::ValueType> kPropertyValueTypes;

/// Checks a custom property of a manifest node or component. A restricted or unknown key is a warning in
/// "mox.ManifestFormat", a known key with a value of another type a logged assertion; namespaced keys
/// ("ns#name") are not examined. Never fails the caller.
void checkValidNodeKeyAndType(const std::string& key, const Optional<JSONValue>& value);
void checkValidComponentKeyAndType(const std::string& key, const Optional<JSONValue>& value);
void _checkValidGenericKeyAndType(const std::string& key, const Optional<JSONValue>& value,
                                  const std::unordered_set<std::string>& restrictedKeys,
                                  const std::unordered_set<std::string>& knownKeys);

} // namespace OrvexMox
