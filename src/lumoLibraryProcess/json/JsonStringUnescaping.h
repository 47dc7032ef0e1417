#pragma once

#include <string>

namespace _orvexLumoLib {

// Resolves the backslash escapes still present in `text`. "\uXXXX" must name a byte (0 to 255),
// which is appended as that one byte. Failures throw the SDK error 19 with a message of their own.
std::string unescapeJsonString(const std::string& text);

// True at the first backslash; a control byte before it throws the SDK error 19.
bool hasJsonEscapes(const std::string& text);

// True when a byte of `text` is a quotation mark, a backslash or below 0x20.
bool needsJsonEscaping(const std::string& text);

} // namespace _orvexLumoLib
