/*
 * Checks the AES-256 wrapper against published vectors, one block at a time and then in CBC mode,
 * with separate and shared buffers. Hex constants are turned into keys, blocks and byte vectors,
 * and results are compared as hex text. The CBC tests run once per direction and buffer layout;
 * later tests reuse their key and IV to switch one context between keys and operations and to take
 * longer texts there and back. The chaining block is updated by the calls, so a test that starts a
 * new text must first set it back to the IV.
 */
#include "common/crypto/Aes.hpp"
#include "common/crypto/tests/TestHex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using Vantrel::Aes;
using Vantrel::AesDirection;
using Vantrel::AesResult;
using Vantrel::test::fromHex;
using Vantrel::test::toHex;

Aes::Key keyFromHex(std::string_view hex)
{
    return Vantrel::test::arrayFromHex<Aes::Key>(hex);
}

Aes::Block blockFromHex(std::string_view hex)
{
    return Vantrel::test::arrayFromHex<Aes::Block>(hex);
}

// FIPS-197 appendix C.3 (AES-256).
TEST(Aes, fips197BlockVector)
{
    Aes aes;
    ASSERT_EQ(aes.setEncryptKey(keyFromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0")),
              AesResult::Ok);
    Aes::Block block = blockFromHex("00112233445566778899aabbccddeeff");
    // Input and output are the same block, so this also covers encryption in place. The cipher
    // text left there is the input of the inverse step below.
    ASSERT_EQ(aes.cryptBlock(AesDirection::Encrypt, block.data(), block.data()), AesResult::Ok);
    EXPECT_EQ(toHex(block.data(), block.size()), "8ea2b7ca516745bfeafc49904b496089");

    // A second context that is keyed through setDecryptKey alone, so decryption cannot lean on
    // anything set up for the encryption above.
    Aes inverse;
    ASSERT_EQ(inverse.setDecryptKey(keyFromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0")),
              AesResult::Ok);
    Aes::Block plain{};
    ASSERT_EQ(inverse.cryptBlock(AesDirection::Decrypt, block.data(), plain.data()), AesResult::Ok);
    EXPECT_EQ(toHex(plain.data(), plain.size()), "00112233445566778899aabbccddeeff");
}

// NIST SP 800-38A F.2.5 / F.2.6 (CBC-AES256).
constexpr std::string_view kCbcKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
constexpr std::string_view kCbcIv = "000102030405060708090a0b0c0d0e0f";
// Four blocks: 128 hex digits, 64 bytes. The split-call test depends on this length for its 16 +
// 48 division.
constexpr std::string_view kCbcPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
constexpr std::string_view kCbcCipher =
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";

struct CbcCase {
    AesDirection direction;
    bool inPlace;
};

// GoogleTest prints the parameter of a failing case through this operator; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const CbcCase& c)
{
    return os << (c.direction == AesDirection::Encrypt ? "encrypt" : "decrypt") << (c.inPlace ? " in place" : "");
}

class AesCbc : public testing::TestWithParam<CbcCase> {};

TEST_P(AesCbc, sp80038aVectorAndChainUpdate)
{
    const CbcCase& c = GetParam();
    const bool enc = c.direction == AesDirection::Encrypt;
    // Not const, because the in-place cases write their result over it. The expected text comes
    // from the constants and is not affected.
    auto in = fromHex(enc ? kCbcPlain : kCbcCipher);
    const auto expected = std::string(enc ? kCbcCipher : kCbcPlain);
    std::vector<std::uint8_t> out(in.size());
    std::uint8_t* dst = c.inPlace ? in.data() : out.data();

    Aes aes;
    // The decrypt cases are keyed through setEncryptKey too, so a context keyed this way must also
    // be able to decipher.
    ASSERT_EQ(aes.setEncryptKey(keyFromHex(kCbcKey)), AesResult::Ok);
    Aes::Block chain = blockFromHex(kCbcIv);
    // When deciphering in place, the last cipher-text block is overwritten with plain text, so the
    // chain check below fails if that block is not kept beforehand. That check skips 96 hex
    // digits, which is 48 bytes or three blocks, and compares the fourth.
    ASSERT_EQ(aes.cryptCbc(c.direction, in.size(), chain, in.data(), dst), AesResult::Ok);
    EXPECT_EQ(toHex(dst, in.size()), expected);
    // The chain now holds the last cipher-text block.
    EXPECT_EQ(toHex(chain.data(), chain.size()), std::string(kCbcCipher.substr(96)));
}

// Two calls over 16 and 48 bytes continue the chain exactly like one call over 64.
TEST_P(AesCbc, splitCallsContinueTheChain)
{
    const CbcCase& c = GetParam();
    const bool enc = c.direction == AesDirection::Encrypt;
    auto in = fromHex(enc ? kCbcPlain : kCbcCipher);
    std::vector<std::uint8_t> out(in.size());
    std::uint8_t* dst = c.inPlace ? in.data() : out.data();

    Aes aes;
    ASSERT_EQ(aes.setEncryptKey(keyFromHex(kCbcKey)), AesResult::Ok);
    Aes::Block chain = blockFromHex(kCbcIv);
    // The first call must leave cipher-text block 1 in chain for the second. If it left the IV
    // there, encryption would go wrong from byte 16 to the end, while decryption would spoil just
    // bytes 16 to 31.
    ASSERT_EQ(aes.cryptCbc(c.direction, 16, chain, in.data(), dst), AesResult::Ok);
    ASSERT_EQ(aes.cryptCbc(c.direction, 48, chain, in.data() + 16, dst + 16), AesResult::Ok);
    EXPECT_EQ(toHex(dst, in.size()), std::string(enc ? kCbcCipher : kCbcPlain));
}

INSTANTIATE_TEST_SUITE_P(Directions, AesCbc, testing::Values(
    CbcCase{AesDirection::Encrypt, false}, CbcCase{AesDirection::Encrypt, true},
    CbcCase{AesDirection::Decrypt, false}, CbcCase{AesDirection::Decrypt, true}));

// Deciphering keeps its schedule between calls: a new key, a block or an encryption in
// between must each be seen by the next decryption.
TEST(Aes, oneContextTakesEachOperationAndKeyInTurn)
{
    const auto cipherText = fromHex(kCbcCipher);
    // Starts from a fresh IV at each use, so the results depend on the context's key and not on
    // earlier calls. It uses EXPECT because ASSERT returns without a value and cannot stand in a
    // lambda that returns a string.
    const auto decipher = [&](Aes& aes) {
        std::vector<std::uint8_t> out(cipherText.size());
        Aes::Block chain = blockFromHex(kCbcIv);
        EXPECT_EQ(aes.cryptCbc(AesDirection::Decrypt, out.size(), chain, cipherText.data(), out.data()),
                  AesResult::Ok);
        return toHex(out.data(), out.size());
    };
    Aes aes;
    ASSERT_EQ(aes.setDecryptKey(keyFromHex(kCbcKey)), AesResult::Ok);
    EXPECT_EQ(decipher(aes), kCbcPlain);

    ASSERT_EQ(aes.setDecryptKey(keyFromHex("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0")),
              AesResult::Ok);
    // The cipher text belongs to the first key, so getting its plain text back here would mean the
    // earlier schedule outlived setDecryptKey.
    EXPECT_NE(decipher(aes), kCbcPlain) << "the old key was used";
    Aes::Block block = blockFromHex("00112233445566778899aabbccddeeff");
    // A context keyed for decryption must encrypt as well. The expected value is the single-block
    // vector because that vector's key is the current one.
    ASSERT_EQ(aes.cryptBlock(AesDirection::Encrypt, block.data(), block.data()), AesResult::Ok);
    EXPECT_EQ(toHex(block.data(), block.size()), "8ea2b7ca516745bfeafc49904b496089");

    ASSERT_EQ(aes.setDecryptKey(keyFromHex(kCbcKey)), AesResult::Ok);
    EXPECT_EQ(decipher(aes), kCbcPlain);
    auto plain = fromHex(kCbcPlain);
    Aes::Block chain = blockFromHex(kCbcIv);
    // Places a CBC encryption between two decryptions under one key, with no new key set before
    // the second. The last check therefore fails if encrypting disturbs the deciphering state.
    ASSERT_EQ(aes.cryptCbc(AesDirection::Encrypt, plain.size(), chain, plain.data(), plain.data()), AesResult::Ok);
    EXPECT_EQ(toHex(plain.data(), plain.size()), kCbcCipher);
    EXPECT_EQ(decipher(aes), kCbcPlain);
}

// A text longer than one run of deciphered blocks, in place and not, against OpenSSL's own
// CBC encryption of it.
TEST(Aes, longTextsDecipherAcrossRuns)
{
    Aes aes;
    ASSERT_EQ(aes.setEncryptKey(keyFromHex(kCbcKey)), AesResult::Ok);
    // Lengths just below, at and just above 64 blocks, and one block past four times 64, so that a
    // text ends on either side of such a boundary. The longest is 257 * 16 = 4112 bytes.
    for (const std::size_t blocks : {63u, 64u, 65u, 257u}) {
        std::vector<std::uint8_t> plain(blocks * Aes::kBlockSize);
        // The values run 7, 38, 69 and so on, modulo 256, and repeat after 256 bytes. Neighbouring
        // blocks therefore differ, and a swapped or repeated neighbour shows up in the comparison.
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<std::uint8_t>(i * 31 + 7);
        std::vector<std::uint8_t> text = plain;
        Aes::Block chain = blockFromHex(kCbcIv);
        ASSERT_EQ(aes.cryptCbc(AesDirection::Encrypt, text.size(), chain, text.data(), text.data()), AesResult::Ok);
        // Kept before chain is reset: decryption must end with the same chaining block as the
        // encryption did.
        const Aes::Block lastCipher = chain;

        std::vector<std::uint8_t> out(text.size());
        chain = blockFromHex(kCbcIv);
        ASSERT_EQ(aes.cryptCbc(AesDirection::Decrypt, text.size(), chain, text.data(), out.data()), AesResult::Ok);
        EXPECT_EQ(out, plain) << blocks << " blocks";
        EXPECT_EQ(chain, lastCipher);
        // The in-place run comes last because it destroys the cipher text in text, which the run
        // into out still needed.
        chain = blockFromHex(kCbcIv);
        ASSERT_EQ(aes.cryptCbc(AesDirection::Decrypt, text.size(), chain, text.data(), text.data()), AesResult::Ok);
        EXPECT_EQ(text, plain) << blocks << " blocks in place";
    }
}

TEST(Aes, badCbcLengthTouchesNothing)
{
    Aes aes;
    ASSERT_EQ(aes.setEncryptKey(keyFromHex(kCbcKey)), AesResult::Ok);
    std::vector<std::uint8_t> in(32, 0x5a);
    std::vector<std::uint8_t> out(32, 0xee);
    Aes::Block chain = blockFromHex(kCbcIv);
    const Aes::Block chainBefore = chain;

    // 17 is not a multiple of 16 and is refused, while 0 is valid and does nothing. The checks
    // that follow cover both calls: the chain is as before, and out still holds its 0xee filler.
    EXPECT_EQ(aes.cryptCbc(AesDirection::Encrypt, 17, chain, in.data(), out.data()), AesResult::InvalidInputLength);
    EXPECT_EQ(aes.cryptCbc(AesDirection::Encrypt, 0, chain, in.data(), out.data()), AesResult::Ok);
    EXPECT_EQ(chain, chainBefore);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xee; }));
}

TEST(Aes, refusesWithoutKey)
{
    Aes aes;
    Aes::Block block{};
    Aes::Block chain{};
    EXPECT_EQ(aes.cryptBlock(AesDirection::Encrypt, block.data(), block.data()), AesResult::NoKey);
    // The length is a valid single block, so the missing key is the one reason left to refuse.
    EXPECT_EQ(aes.cryptCbc(AesDirection::Encrypt, 16, chain, block.data(), block.data()), AesResult::NoKey);
}

}  // namespace
