#pragma once

// Strict conversion between UTF-8 and UTF-16. Windows code uses the wide strings its API takes; portable
// code uses char16_t.

#include <string>

namespace OrvexMox {

#ifdef _WIN32
using Utf16String = std::wstring;
#else
using Utf16String = std::u16string;
#endif

/// Both throw `std::range_error` ("bad conversion") on malformed input: invalid or overlong UTF-8, encoded
/// surrogates, code points above U+10FFFF, unpaired surrogates. A byte order mark is converted like any
/// other character.
Utf16String utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const Utf16String& text);
/// Whether utf8ToUtf16 takes the text without throwing.
bool isWellFormedUtf8(const std::string& text);

} // namespace OrvexMox
