#pragma once

// Byte-wise text helpers for text that reaches the SDK from outside.

#include <cstdint>
#include <memory>
#include <orvexLumoLib/Error.h>
#include <set>
#include <string>
#include <vector>

namespace _orvexLumoLib {

/// Space, horizontal tab, line feed, carriage return, form feed, vertical tab: every trim of the SDK.
inline constexpr char kTrimCharacters[] = " \t\n\r\f\v";

/// Stays empty for the life of the process.
inline const std::string kEmptyString;

/// `text` without its leading and trailing bytes that occur in `characters` (NUL-terminated).
std::string trim(std::string text, const char* characters = kTrimCharacters);

/// `trim` of a C string; a null pointer reads as the empty text.
std::string trimmedString(const char* text, const char* characters = kTrimCharacters);

/// The tags trimmed with the blank set; equal results collapse, and the empty tag goes when `dropEmpty`.
std::set<std::string> normalizeTags(const std::set<std::string>& tags, bool dropEmpty);

/// Replaces `out` with the strings of `list`, optionally trimmed and without empty ones.
void toStringSet(std::set<std::string>& out, const std::vector<std::string>& list, bool trimStrings,
                 bool dropEmpty);

/// Removes the empty strings (blank strings stay), keeping the order of the others.
std::vector<std::string>& removeEmptyStrings(std::vector<std::string>& list);

/// The pieces between delimiters, read the way lines are read: a trailing delimiter gives no empty last
/// piece and an empty text gives no piece at all.
std::vector<std::string> split(const std::string& text, char delimiter);

/// A copy with the letters A to Z lowered; every other byte is kept.
std::string toLowerCase(const std::string& text);

/// True when `present`; otherwise fills `outError` (when given) with a new SDK error and returns false.
bool checkNotNull(bool present, std::shared_ptr<OrvexMox::Error>* outError, int32_t code,
                  const char* message);

template <typename Pointer>
bool checkNotNull(const Pointer& value, std::shared_ptr<OrvexMox::Error>* outError, int32_t code,
                  const char* message) requires requires {
    value == nullptr;
}
{ return checkNotNull(static_cast<bool>(value != nullptr), outError, code, message); }

} // namespace _orvexLumoLib
