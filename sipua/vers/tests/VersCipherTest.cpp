/*
 * Checks the cipher from both sides: parameterised tests send messages of chosen lengths through a
 * full round trip and measure the framing, and the fault tests feed in altered, cut or foreign
 * input and expect 0 or false. The prefix length is random, so the tests work it out from the
 * output size or from byte 1 before they look at anything behind it.
 */
#include "sipua/vers/VersCipher.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <set>
#include <vector>

namespace Vantrel {
namespace {

// Bytes count up from 7 and wrap after 255, so a shifted or misplaced part shows up in a
// comparison.
std::vector<std::uint8_t> packet(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
    return bytes;
}

struct PacketCase {
    std::size_t length;
    std::size_t cipherLength;  ///< E
};

std::ostream& operator<<(std::ostream& out, const PacketCase& c)
{
    return out << c.length << "Bytes";
}

class MediaPacket : public ::testing::TestWithParam<PacketCase> {};

// Many packets of one length: every prefix length 4-29 occurs (factors 0x35 and 0x9b are
// far above 7, so plain division could not read them back), each comes back whole, the
// cipher block is 16 or 32 bytes and what follows the first 30 bytes stays in clear.
TEST_P(MediaPacket, everyPrefixLengthRoundTrips)
{
    const PacketCase& c = GetParam();
    VersCipher sender;
    VersCipher receiver;
    // A fixed seed makes the drawn prefix lengths the same on each run, so the count of 26 at the
    // end cannot vary by chance.
    sender.seed(1);
    const auto plain = packet(c.length);
    std::set<unsigned> prefixes;
    for (int round = 0; round < 600; ++round) {
        std::vector<std::uint8_t> wire(c.length + VersCipher::kMaxMediaOverhead);
        const std::size_t size = sender.encryptPacket(plain.data(), plain.size(), wire.data(), wire.size());
        ASSERT_GT(size, 0u);
        // What remains after the cipher text and the clear tail is the prefix: for 200 bytes, a
        // size of 231 means 231 - 32 - 170 = 29.
        const std::size_t prefix = size - c.cipherLength - (c.length - std::min<std::size_t>(c.length, 30));
        ASSERT_GE(prefix, 4u);
        ASSERT_LE(prefix, 29u);
        prefixes.insert(static_cast<unsigned>(prefix));
        if (c.length > 30) {
            EXPECT_TRUE(std::equal(plain.begin() + 30, plain.end(), wire.begin() + static_cast<long>(prefix + 32)))
                << "the tail travels in clear";
        }
        std::vector<std::uint8_t> back(c.length);
        ASSERT_EQ(receiver.decryptPacket(wire.data(), size, back.data(), back.size()), c.length);
        ASSERT_EQ(back, plain);
    }
    EXPECT_EQ(prefixes.size(), 26u) << "prefix lengths 4 to 29";
}

// The lengths sit at the edges: 15 is the last to fit one block, 16 needs a second, 30 is the
// longest without a tail and 31 leaves one clear byte.
INSTANTIATE_TEST_SUITE_P(Lengths, MediaPacket,
                         ::testing::Values(PacketCase{1, 16}, PacketCase{10, 16}, PacketCase{15, 16},
                                           PacketCase{16, 32}, PacketCase{30, 32}, PacketCase{31, 32},
                                           PacketCase{200, 32}, PacketCase{1400, 32}),
                         [](const auto& info) { return std::to_string(info.param.length) + "Bytes"; });

TEST(MediaPacketFaults, changedOrForeignPacketsDoNotDecipher)
{
    VersCipher cipher;
    const auto plain = packet(172);
    std::vector<std::uint8_t> wire(300);
    const std::size_t size = cipher.encryptPacket(plain.data(), plain.size(), wire.data(), wire.size());
    ASSERT_EQ(size - plain.size() + 30 - 32 >= 4, true);
    std::vector<std::uint8_t> out(300);
    const std::size_t prefix = size - 32 - (plain.size() - 30);

    auto flipped = wire;
    // A changed bit garbles its whole block when deciphered. As clear bytes follow, only an ending
    // of 2, 2 would be accepted.
    flipped[prefix + 31] ^= 0x40;  // the last cipher block: the padding no longer reads
    EXPECT_EQ(cipher.decryptPacket(flipped.data(), size, out.data(), out.size()), 0u);
    // Only 20 bytes follow the prefix, but byte 2 still announces 32.
    EXPECT_EQ(cipher.decryptPacket(wire.data(), prefix + 20, out.data(), out.size()), 0u) << "cut in the block";
    EXPECT_EQ(cipher.decryptPacket(wire.data(), 2, out.data(), out.size()), 0u);
    // Byte 1 is 8 here, and 8 * 29 = 232 is no prefix length.
    EXPECT_EQ(cipher.decryptPacket(plain.data(), plain.size(), out.data(), out.size()), 0u) << "a plain RTP packet";
    EXPECT_EQ(cipher.decryptPacket(wire.data(), size, out.data(), 100), 0u) << "no room";
    // Even the shortest prefix needs 4 + 32 + 142 = 178 bytes.
    EXPECT_EQ(cipher.encryptPacket(plain.data(), plain.size(), out.data(), 150), 0u) << "no room";
    EXPECT_EQ(cipher.encryptPacket(plain.data(), 0, out.data(), out.size()), 0u);

    VersMaterial other = VersMaterial::builtIn();
    // The factors stay the same, so the stranger reads the right prefix and cipher length and
    // fails only at the padding.
    other.keyBase[5] ^= 1;
    VersCipher stranger(other);
    EXPECT_EQ(stranger.decryptPacket(wire.data(), size, out.data(), out.size()), 0u) << "another key base";

    VersMaterial even = VersMaterial::builtIn();
    even.lengthFactor = 0x20;
    EXPECT_FALSE(even.valid());
    // Construction accepts an even factor; the refusal comes when a packet is to be made.
    VersCipher refused(even);
    EXPECT_EQ(refused.encryptPacket(plain.data(), plain.size(), out.data(), out.size()), 0u);
}

TEST(VersKey, prefixIsAddedToEveryByteOfTheBase)
{
    VersCipher cipher;
    // 250 is far beyond a real prefix length and makes the sum wrap: a base byte of 10 becomes 260
    // - 256 = 4.
    const Aes::Key key = cipher.keyFor(250);
    for (std::size_t i = 0; i < key.size(); ++i)
        EXPECT_EQ(key[i], static_cast<std::uint8_t>(cipher.material().keyBase[i] + 250));
}

struct DatagramCase {
    const char* name;
    std::size_t length;
    bool sent;
    std::size_t cipherLength;
};

std::ostream& operator<<(std::ostream& out, const DatagramCase& c)
{
    return out << c.name;
}

class Datagram : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(Datagram, framingAndRoundTrip)
{
    const DatagramCase& c = GetParam();
    VersCipher cipher;
    const std::string message(c.length, 'S');
    for (int round = 0; round < 40; ++round) {
        std::string wire;
        ASSERT_EQ(cipher.encryptDatagram(message, wire), c.sent);
        if (!c.sent)
            return;
        const unsigned prefix = static_cast<std::uint8_t>(wire[1]) / 2;
        ASSERT_GE(prefix, 4u);
        ASSERT_LE(prefix, 9u);
        EXPECT_EQ(wire.size(), prefix + c.cipherLength);
        EXPECT_NE(std::string("0123456789abcdef").find(wire[0]), std::string::npos);
        std::string back;
        ASSERT_TRUE(cipher.decryptDatagram(wire, back));
        ASSERT_EQ(back, message);
    }
}

// The expected sizes leave out the prefix: 100 bytes give (6 + 1) * 16 = 112, and 4096 give 257 *
// 16 = 4112.
INSTANTIATE_TEST_SUITE_P(Lengths, Datagram,
                         ::testing::Values(DatagramCase{"short", 100, true, 112},
                                           DatagramCase{"multipleOf16GainsABlock", 160, true, 176},
                                           DatagramCase{"largest", 4096, true, 4112},
                                           DatagramCase{"tooLong", 4097, false, 0}, DatagramCase{"empty", 0, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatagramFaults, plainKeepAlivesAndBadPrefixesAreDropped)
{
    VersCipher cipher;
    std::string out;
    // Byte 1 is a line feed, 10, which reads as prefix 5, but only 4 bytes came.
    EXPECT_FALSE(cipher.decryptDatagram("\r\n\r\n", out)) << "a plain keep-alive";
    // The letter N is 78 and reads as prefix 39, above the limit of 9.
    EXPECT_FALSE(cipher.decryptDatagram("INVITE sip:a@b SIP/2.0\r\n\r\n", out));
    std::string wire;
    ASSERT_TRUE(cipher.encryptDatagram("OPTIONS sip:x SIP/2.0\r\n\r\n", wire));
    // Byte 1 announcing another prefix leaves no whole block after it.
    std::string noBlock = wire;
    const unsigned prefix = static_cast<std::uint8_t>(wire[1]) / 2;
    // The 25-byte message has 32 bytes of cipher text. Announcing 4 instead of 9 leaves 37 bytes,
    // and announcing 9 instead of 4 to 8 leaves 27 to 31; none is a multiple of 16.
    noBlock[1] = static_cast<char>(2 * (prefix == 9 ? 4 : 9));
    EXPECT_FALSE(cipher.decryptDatagram(noBlock, out));
    std::string cut = wire.substr(0, wire.size() - 1);
    EXPECT_FALSE(cipher.decryptDatagram(cut, out));
}

} // namespace
} // namespace Vantrel
