#pragma once

// Conversions between UTF-8 (the narrow text of this library: "std" strings are UTF-8), UTF-16 and
// ASCII. Ill-formed input never fails: each ill-formed sequence becomes U+FFFD.

#include <dovizoz/Export.h>
#include <string>
#include <string_view>

namespace dovizoz::string {

DOVIZOZ_API std::string UTF16to8(std::u16string_view text);
DOVIZOZ_API std::string UTF16toStdString(std::u16string_view text);
DOVIZOZ_API std::u16string StdToUTF16String(std::string_view text);
// Well-formed UTF-8 of a narrow text: unchanged when it is well-formed already.
DOVIZOZ_API std::string StdToUTF8String(std::string_view text);
// Bytes above 0x7F are not ASCII and become U+FFFD.
DOVIZOZ_API std::u16string AsciiToUTF16(std::string_view text);

} // namespace dovizoz::string
