#pragma once

#include <cstdint>
#include <string>

namespace OrvexMox {

// Percent-encodes every byte that is not one of a fixed set of ASCII characters, with upper-case digits.
class PercentEncoder {
public:
    static constexpr unsigned MAX = 128;

    // Bytes of 128 or more in the set are refused with an assertion record and stay encoded. Constant
    // evaluation lets the process-wide encoders exist before any static initialiser can use them.
    constexpr explicit PercentEncoder(const char* allowedCharacters) {
        for (const char* p = allowedCharacters; *p != 0; ++p) {
            const auto byte = static_cast<unsigned char>(*p);
            if (byte < MAX)
                _allowed[byte / 64] |= uint64_t{1} << (byte % 64);
            else
                reportByteOutsideMap(byte);
        }
    }

    bool isAllowed(unsigned char byte) const {
        return byte < MAX && (_allowed[byte / 64] >> (byte % 64) & 1) != 0;
    }

    std::string encode(const std::string& text) const;

    // Writes "%" and the two hexadecimal digits of the byte.
    static void appendEscaped(std::string& out, unsigned char byte);

private:
    static void reportByteOutsideMap(unsigned char uch);

    uint64_t _allowed[2] = {0, 0};
};

inline constexpr PercentEncoder kUnreservedEncoder{
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~"};
inline constexpr PercentEncoder kUnreservedAndSlashEncoder{
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~/"};
inline constexpr PercentEncoder kUnreservedAndReservedEncoder{
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.~:/?#[]@!$&'()*+,;="};

} // namespace OrvexMox
