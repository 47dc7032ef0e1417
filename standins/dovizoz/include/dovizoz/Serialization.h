#pragma once

#include <concepts>
#include <cstdint>
#include <dovizoz/Export.h>
#include <string>
#include <string_view>

namespace dovizoz::serialization {

// JSON texts of single values. `escapeNonASCII` writes characters beyond ASCII as \u escapes
// instead of UTF-8. Numbers that JSON cannot hold (infinities, NaN) give "null".
DOVIZOZ_API std::string GetJSONUTF8String(std::string_view text, bool escapeNonASCII);
DOVIZOZ_API std::string GetJSONUTF8String(double number, bool escapeNonASCII);
DOVIZOZ_API std::string GetJSONUTF8String(bool value, bool escapeNonASCII);
DOVIZOZ_API std::string GetJSONSignedIntegerText(int64_t number);
DOVIZOZ_API std::string GetJSONUnsignedIntegerText(uint64_t number);

inline std::string GetJSONUTF8String(const char* text, bool escapeNonASCII) {
    return GetJSONUTF8String(std::string_view(text ? text : ""), escapeNonASCII);
}
inline std::string GetJSONUTF8String(const std::string& text, bool escapeNonASCII) {
    return GetJSONUTF8String(std::string_view(text), escapeNonASCII);
}

template <std::integral T>
requires(!std::same_as<T, bool>) std::string GetJSONUTF8String(T number, bool) {
    if constexpr (std::signed_integral<T>) {
        return GetJSONSignedIntegerText(number);
    } else {
        return GetJSONUnsignedIntegerText(number);
    }
}

} // namespace dovizoz::serialization
