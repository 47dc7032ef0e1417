/*
 * Checks the incremental SHA-256 class against known digests, fed whole, byte by byte and in
 * uneven pieces, and with integers of several widths. Data goes in through chained update calls
 * until hexDigest finishes the computation; after that the digest can be read again, but further
 * updates throw. The static hexText is tested separately, with and without its dashes.
 */
#include "foundation/Sha256.h"

#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>
#include <string>
#include <vector>

using _orvexLumoLib::Sha256;

namespace {

// update returns the object itself, and the temporary lives until the end of the statement, so the
// whole computation fits into one chain.
std::string digestOf(const std::string& message) {
    return Sha256().update(message).hexDigest();
}

struct Vector {
    std::string message;
    const char* digest;
};

// Published test vectors, and the lengths around the point where the padding and the bit count stop
// fitting into the last block.
const std::vector<Vector>& vectors() {
    // Padding takes at least 9 bytes, one marker and an 8-byte bit count. 55 + 9 = 64 just fills
    // one block, while 56 letters need a second one. The table is built once, on the first call.
    static const std::vector<Vector> table = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrs"
         "tnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return table;
}

} // namespace

TEST(Sha256, DigestsOfStandardMessages) {
    for (const auto& [message, digest] : vectors()) {
        EXPECT_EQ(digestOf(message), digest) << "length " << message.size();
    }
}

TEST(Sha256, PiecewiseFeedingEqualsWhole) {
    for (const auto& [message, digest] : vectors()) {
        // Leaves out only the message of a million letters, which would need a million update
        // calls for the byte-wise pass alone.
        if (message.size() > 4096) {
            continue;
        }
        Sha256 byteByByte;
        for (const char c : message) {
            byteByByte.update(c);
        }
        EXPECT_EQ(byteByByte.hexDigest(), digest);

        // Uneven pieces cross block borders at every offset.
        for (size_t piece : {1u, 3u, 7u, 63u, 65u}) {
            Sha256 pieces;
            // substr shortens the last piece to what is left. An empty message skips the loop, so
            // its digest comes from an object that was never fed.
            for (size_t at = 0; at < message.size(); at += piece) {
                const std::string part = message.substr(at, piece);
                pieces.update(part.data(), part.size());
            }
            EXPECT_EQ(pieces.hexDigest(), digest) << "pieces of " << piece << ", length " << message.size();
        }
    }

    // Empty pieces add nothing, also between the bytes of a partly filled block.
    EXPECT_EQ(Sha256()
                  .update(nullptr, 0)
                  .update("ab")
                  .update(nullptr, 0)
                  .update(std::string_view())
                  .update(static_cast<const char*>(nullptr))
                  .update("c")
                  .hexDigest(),
              digestOf("abc"));
}

TEST(Sha256, IntegersAreAddedLeastSignificantByteFirst) {
    // The byte order is fixed by the class and not taken from the machine, so digests of integers
    // agree across platforms.
    const std::string bytes = "\x04\x03\x02\x01";
    EXPECT_EQ(Sha256().update(uint32_t{0x01020304}).hexDigest(), digestOf(bytes));
    EXPECT_EQ(Sha256().update(int32_t{0x01020304}).hexDigest(), digestOf(bytes));
    EXPECT_EQ(Sha256().update(uint16_t{0x0102}).hexDigest(), digestOf("\x02\x01"));
    // -2 is 0xFFFE in 16 bits, so the low byte fe goes in before ff.
    EXPECT_EQ(Sha256().update(int16_t{-2}).hexDigest(), digestOf("\xfe\xff"));
    EXPECT_EQ(Sha256().update(uint64_t{0x0102030405060708}).hexDigest(),
              digestOf("\x08\x07\x06\x05\x04\x03\x02\x01"));
    EXPECT_EQ(Sha256().update(int64_t{-1}).hexDigest(), digestOf(std::string(8, '\xff')));
    // The literal is split because a hex escape takes in every hex digit that follows, and "a" is
    // one.
    EXPECT_EQ(Sha256().update(static_cast<unsigned char>(0x80)).update('a').hexDigest(), digestOf("\x80"
                                                                                                  "a"));
}

TEST(Sha256, FinishedDigestRepeatsAndRefusesMoreData) {
    Sha256 digest;
    digest.update("abc");
    const std::string first = digest.hexDigest();
    EXPECT_EQ(digest.hexDigest(), first);

    // FAIL leaves only this lambda, so the remaining calls are still tried. The error must be the
    // shared predefined object, as pointers are compared.
    const auto expectRefused = [](auto&& add) {
        try {
            add();
            FAIL() << "no error thrown";
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            EXPECT_EQ(error, _orvexLumoLib::predefinedError(_orvexLumoLib::kErrorInvalidArgument));
        }
    };
    expectRefused([&] { digest.update('x'); });
    expectRefused([&] { digest.update(uint32_t{1}); });
    // Adding nothing is refused too, so the check for a finished digest has to come before any
    // shortcut for empty input.
    expectRefused([&] { digest.update(nullptr, 0); });
    expectRefused([&] { digest.update(std::string("more")); });
    EXPECT_EQ(digest.hexDigest(), first);
}

TEST(Sha256, HexTextWithAndWithoutDashes) {
    const std::vector<uint8_t> zeros(32, 0);
    EXPECT_EQ(Sha256::hexText(zeros.data(), false), std::string(64, '0'));
    // The dashed form has 2 digits, seven groups of 8 and a last group of 6: 2 + 56 + 6 = 64
    // digits with 8 dashes.
    std::string dashed = "00-";
    for (int group = 0; group < 7; ++group) {
        dashed += "00000000-";
    }
    dashed += "000000";
    EXPECT_EQ(Sha256::hexText(zeros.data(), true), dashed);

    std::vector<uint8_t> counting(32);
    for (size_t i = 0; i < counting.size(); ++i) {
        // Runs from 7 to 31 * 8 + 7 = 255, so the bytes all differ and a swapped one would show.
        // The first, 07, also checks that a leading zero is kept.
        counting[i] = static_cast<uint8_t>(i * 8 + 7);
    }
    EXPECT_EQ(Sha256::hexText(counting.data(), true),
              "07-0f171f27-2f373f47-4f575f67-6f777f87-8f979fa7-afb7bfc7-cfd7dfe7-eff7ff");
}
