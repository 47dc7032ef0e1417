/*
 * Computes SHA-256 piece by piece. The update overloads turn their input into bytes and collect
 * them in block_; each time 64 bytes are together, transform mixes them into state_. hexDigest
 * pads what is left, appends the message length, compresses the last block or two and keeps the
 * text in digest_. A non-empty digest_ is also the mark of a finished object, on which further
 * updates throw. Between calls blockLength_ stays below 64, and bitCount_ covers only the blocks
 * already compressed.
 */
#include "foundation/Sha256.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Picks each bit from y where x has a 1 and from z where x has a 0.
constexpr uint32_t ch(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) ^ (~x & z);
}
// Each result bit is the value that at least two of the three inputs have.
constexpr uint32_t maj(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) ^ (x & z) ^ (y & z);
}
constexpr uint32_t bigSigma0(uint32_t x) {
    return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22);
}
constexpr uint32_t bigSigma1(uint32_t x) {
    return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25);
}
// Unlike the two big sigmas, the last term here is a plain shift, so the low bits drop out instead
// of coming back at the top.
constexpr uint32_t smallSigma0(uint32_t x) {
    return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3);
}
constexpr uint32_t smallSigma1(uint32_t x) {
    return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10);
}

// Shifts by value instead of copying memory, so the digest does not depend on the byte order of
// the machine: uint32_t 0x01020304 is fed as 04, 03, 02, 01.
template <typename Unsigned>
void addLittleEndian(Sha256& digest, Unsigned value) {
    for (size_t i = 0; i < sizeof(Unsigned); ++i) {
        digest.update(static_cast<unsigned char>(value >> (8 * i)));
    }
}

constexpr char kHexDigits[] = "0123456789abcdef";

} // namespace

Sha256::Sha256()
    : state_(kInitialState) {}

void Sha256::checkOpen() const {
    if (!digest_.empty()) {
        throw predefinedError(kErrorInvalidArgument);
    }
}

Sha256& Sha256::update(unsigned char byte) {
    checkOpen();
    // There is room for at least this byte, because a block that fills up is compressed and
    // emptied before the call returns.
    block_[blockLength_++] = byte;
    if (blockLength_ == block_.size()) {
        transform();
        bitCount_ += 512;
        blockLength_ = 0;
    }
    return *this;
}

// Plain char may be signed or unsigned; the cast keeps the bits, so the same text gives the same
// digest on either kind of platform.
Sha256& Sha256::update(char byte) {
    return update(static_cast<unsigned char>(byte));
}
Sha256& Sha256::update(signed char byte) {
    return update(static_cast<unsigned char>(byte));
}
// Signed integers go through the unsigned type of the same width: -1 as int16_t adds the bytes ff
// ff, just as 0xffff does.
Sha256& Sha256::update(int16_t value) {
    return update(static_cast<uint16_t>(value));
}
Sha256& Sha256::update(int32_t value) {
    return update(static_cast<uint32_t>(value));
}
Sha256& Sha256::update(int64_t value) {
    return update(static_cast<uint64_t>(value));
}

Sha256& Sha256::update(uint16_t value) {
    checkOpen();
    addLittleEndian(*this, value);
    return *this;
}

Sha256& Sha256::update(uint32_t value) {
    checkOpen();
    addLittleEndian(*this, value);
    return *this;
}

Sha256& Sha256::update(uint64_t value) {
    checkOpen();
    addLittleEndian(*this, value);
    return *this;
}

Sha256& Sha256::update(const void* data, uint64_t length) {
    checkOpen();
    addBytes(static_cast<const uint8_t*>(data), length);
    return *this;
}

Sha256& Sha256::update(std::string_view text) {
    checkOpen();
    addBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return *this;
}

// Same result as adding byte by byte; whole blocks are compressed straight from the caller's buffer.
void Sha256::addBytes(const uint8_t* data, uint64_t length) {
    // An empty piece may come with a null pointer, which must not reach memcpy.
    if (length == 0) {
        return;
    }
    // Tops up a partly filled block first, since bytes must be compressed in message order. With
    // 60 bytes waiting and 10 new ones, 4 complete the block and the other 6 go on below.
    if (blockLength_ != 0) {
        const uint64_t taken = std::min<uint64_t>(length, block_.size() - blockLength_);
        std::memcpy(block_.data() + blockLength_, data, taken);
        blockLength_ += static_cast<uint32_t>(taken);
        data += taken;
        length -= taken;
        if (blockLength_ < block_.size()) {
            return;
        }
        transform();
        bitCount_ += 512;
        blockLength_ = 0;
    }
    for (; length >= block_.size(); data += block_.size(), length -= block_.size()) {
        transform(data);
        bitCount_ += 512;
    }
    // At most 63 bytes are left and block_ is empty here, so they go to its start.
    if (length != 0) {
        std::memcpy(block_.data(), data, length);
        blockLength_ = static_cast<uint32_t>(length);
    }
}

void Sha256::transform() {
    transform(block_.data());
}

void Sha256::transform(const uint8_t* block) {
    std::array<uint32_t, 64> schedule;
    for (size_t t = 0; t < 16; ++t) {
        // The words are read most significant byte first, the opposite of the order in which
        // update adds integers.
        schedule[t] = (uint32_t{block[4 * t]} << 24) | (uint32_t{block[4 * t + 1]} << 16) |
                      (uint32_t{block[4 * t + 2]} << 8) | uint32_t{block[4 * t + 3]};
    }
    // Each further word depends on words up to 16 places back, so the schedule has to be filled in
    // ascending order.
    for (size_t t = 16; t < 64; ++t) {
        schedule[t] =
            smallSigma1(schedule[t - 2]) + schedule[t - 7] + smallSigma0(schedule[t - 15]) + schedule[t - 16];
    }

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (size_t t = 0; t < 64; ++t) {
        // The sums are meant to wrap at 32 bits, which unsigned arithmetic guarantees.
        const uint32_t t1 = h + bigSigma1(e) + ch(e, f, g) + kRoundConstants[t] + schedule[t];
        const uint32_t t2 = bigSigma0(a) + maj(a, b, c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains the blocks: each result depends on all the
    // blocks before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

std::string Sha256::hexDigest() {
    if (!digest_.empty()) {
        return digest_;
    }
    // The length of the message's last part, before the padding is added.
    const uint32_t tailLength = blockLength_;
    block_[blockLength_] = 0x80;
    // The last 8 bytes of the final block are for the length, so the 0x80 mark must sit at index
    // 55 or lower. A tail of 55 bytes just fits with no zeros to add; a tail of 56 needs a second
    // block.
    if (tailLength < 56) {
        std::memset(block_.data() + tailLength + 1, 0, 56 - tailLength - 1);
    } else {
        std::memset(block_.data() + tailLength + 1, 0, block_.size() - tailLength - 1);
        transform();
        std::memset(block_.data(), 0, 56);
    }
    // Only message bits count, not the padding. For a 3-byte message the total is 24, so
    // block_[63] becomes 0x18 and the seven bytes before it 0.
    bitCount_ += uint64_t{8} * tailLength;
    for (size_t i = 0; i < 8; ++i) {
        block_[56 + i] = static_cast<uint8_t>(bitCount_ >> (56 - 8 * i));
    }
    transform();

    std::array<uint8_t, 32> bytes;
    for (size_t i = 0; i < state_.size(); ++i) {
        for (size_t j = 0; j < 4; ++j) {
            bytes[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
        }
    }
    digest_ = hexText(bytes.data(), false);
    blockLength_ = 0;
    return digest_;
}

std::string Sha256::hexText(const uint8_t* bytes, bool withDashes) {
    std::string text;
    // 64 digits, plus 8 dashes when they are wanted.
    text.reserve(withDashes ? 72 : 64);
    for (size_t i = 0; i < 32; ++i) {
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0x0F];
        if (withDashes && i % 4 == 0) {
            text += '-';
        }
    }
    return text;
}

} // namespace _orvexLumoLib
