#pragma once

// Incremental SHA-256 digest, delivered once as lower-case hexadecimal text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace _orvexLumoLib {

/// Feed data in pieces of any size with `update`, then read `hexDigest`. After that the object is finished:
/// `hexDigest` returns the same text and `update` throws the shared SDK error of code 2. Not for use by two
/// threads at once.
class Sha256 {
public:
    Sha256();

    Sha256& update(char byte);
    Sha256& update(unsigned char byte);
    Sha256& update(signed char byte);
    // Integers are added least significant byte first.
    Sha256& update(int16_t value);
    Sha256& update(uint16_t value);
    Sha256& update(int32_t value);
    Sha256& update(uint32_t value);
    Sha256& update(int64_t value);
    Sha256& update(uint64_t value);
    Sha256& update(const void* data, uint64_t length);
    Sha256& update(std::string_view text);
    /// A null pointer adds nothing.
    Sha256& update(const char* text) {
        return update(text != nullptr ? std::string_view(text) : std::string_view());
    }

    /// The 64 hexadecimal digits of the digest; finishes the object on the first call.
    std::string hexDigest();

    /// 32 bytes as 64 hexadecimal digits, or as 72 characters with a dash after the bytes at index 0, 4,
    /// 8, ... 28.
    static std::string hexText(const uint8_t* bytes, bool withDashes);

private:
    void checkOpen() const;
    void addBytes(const uint8_t* data, uint64_t length);
    void transform();
    void transform(const uint8_t* block);

    std::string digest_;
    std::array<uint8_t, 64> block_{};
    uint32_t blockLength_ = 0;
    uint64_t bitCount_ = 0;
    std::array<uint32_t, 8> state_;
};

} // namespace _orvexLumoLib
