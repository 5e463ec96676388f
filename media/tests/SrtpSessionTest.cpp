#include "media/rtp/SrtpSession.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace Vantrel::media {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& text)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

/// AES counter mode of RFC 3711 section 4.1.1, written from the RFC with OpenSSL:
/// IV = (k_s * 2^16) XOR (SSRC * 2^64) XOR (i * 2^16).
Bytes aesCmKeystream(const Bytes& key, const Bytes& salt, std::uint32_t ssrc, std::uint64_t index, std::size_t n)
{
    std::uint8_t iv[16] = {};
    std::memcpy(iv, salt.data(), 14);
    for (int i = 0; i < 4; ++i)
        iv[4 + i] ^= static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
    for (int i = 0; i < 6; ++i)
        iv[8 + i] ^= static_cast<std::uint8_t>(index >> (40 - 8 * i));
    Bytes zero(n, 0), out(n + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv);
    EVP_EncryptUpdate(ctx, out.data(), &length, zero.data(), static_cast<int>(n));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(n);
    return out;
}

// RFC 3711 appendix B.2: the AES-CM keystream for session key 2B7E..., salt F0F1...FD.
TEST(SrtpOracle, matchesAppendixB2Keystream)
{
    const Bytes stream = aesCmKeystream(hex("2B7E151628AED2A6ABF7158809CF4F3C"), hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD"), 0, 0, 48);
    EXPECT_EQ(stream, hex("E03EAD0935C95E80E166B16DD92B4EB4D23513162B02D0F72A43A2FE4A5F97AB41E95B3BB0A2E8DD477901E4FCA894C0"));
}

// RFC 3711 appendix B.3: master key and salt, and the session keys they derive.
const Bytes kMaster = [] {
    Bytes m = hex("E1F97A0D3E018BE0D64FA32C06DE4139");
    const Bytes salt = hex("0EC675AD498AFEEBB6960B3AABE6");
    m.insert(m.end(), salt.begin(), salt.end());
    return m;
}();
const Bytes kSessionKey = hex("C61E7A93744F39EE10734AFE3FF7A087");
const Bytes kSessionSalt = hex("30CBBC08863D8C85D49DB34A9AE1");
const Bytes kSessionAuth = hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4");

Bytes rtpPacket(std::uint16_t sequence, std::size_t payload = 40)
{
    Bytes p = {0x80, 0, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence), 0, 0, 1, 0,
               0xca, 0xfe, 0xba, 0xbe};
    for (std::size_t i = 0; i < payload; ++i)
        p.push_back(static_cast<std::uint8_t>(i * 7));
    return p;
}

struct SuiteCase {
    SrtpSuite suite;
    std::size_t tag;
};

std::ostream& operator<<(std::ostream& out, const SuiteCase& c)
{
    return out << "tag" << c.tag;
}

class SrtpSuites : public ::testing::TestWithParam<SuiteCase> {};

// The packet libsrtp protects under the B.3 master key is exactly what the session keys
// B.3 prints give by the RFC's own construction: key derivation and packet format agree.
TEST_P(SrtpSuites, protectedPacketMatchesTheRfcConstruction)
{
    std::unique_ptr<SrtpSession> out;
    ASSERT_EQ(SrtpSession::create(SrtpDirection::Outbound, GetParam().suite, kMaster.data(), kMaster.size(), out),
              SrtpResult::Ok);
    Bytes packet = rtpPacket(0x1234);
    const Bytes plain = packet;
    packet.resize(packet.size() + SrtpSession::kMaxOverhead);
    std::size_t length = plain.size();
    ASSERT_EQ(out->protectRtp(packet.data(), length, packet.size()), SrtpResult::Ok);
    ASSERT_EQ(length, plain.size() + GetParam().tag);

    Bytes expected = plain;
    const Bytes stream = aesCmKeystream(kSessionKey, kSessionSalt, 0xcafebabe, 0x1234, plain.size() - 12);
    for (std::size_t i = 12; i < plain.size(); ++i)
        expected[i] ^= stream[i - 12];
    Bytes authenticated = expected;
    authenticated.insert(authenticated.end(), {0, 0, 0, 0});  // ROC
    unsigned char mac[20];
    unsigned macLength = 0;
    HMAC(EVP_sha1(), kSessionAuth.data(), static_cast<int>(kSessionAuth.size()), authenticated.data(),
         authenticated.size(), mac, &macLength);
    expected.insert(expected.end(), mac, mac + GetParam().tag);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + static_cast<long>(length)), expected);
}

TEST_P(SrtpSuites, flippedByteIsDroppedAndTheNextPacketPasses)
{
    std::unique_ptr<SrtpSession> out, in;
    ASSERT_EQ(SrtpSession::create(SrtpDirection::Outbound, GetParam().suite, kMaster.data(), 30, out), SrtpResult::Ok);
    ASSERT_EQ(SrtpSession::create(SrtpDirection::Inbound, GetParam().suite, kMaster.data(), 30, in), SrtpResult::Ok);
    for (std::uint16_t seq = 1; seq <= 3; ++seq) {
        Bytes packet = rtpPacket(seq);
        const Bytes plain = packet;
        packet.resize(packet.size() + SrtpSession::kMaxOverhead);
        std::size_t length = plain.size();
        ASSERT_EQ(out->protectRtp(packet.data(), length, packet.size()), SrtpResult::Ok);
        if (seq == 2)
            packet[20] ^= 0x01;
        const SrtpResult result = in->unprotectRtp(packet.data(), length);
        if (seq == 2) {
            EXPECT_EQ(result, SrtpResult::AuthFailed);
            continue;
        }
        ASSERT_EQ(result, SrtpResult::Ok);
        EXPECT_EQ(Bytes(packet.begin(), packet.begin() + static_cast<long>(length)), plain);
    }
    // A replayed packet is refused (window 128, RFC 3711 section 3.3.2).
    Bytes packet = rtpPacket(9);
    packet.resize(packet.size() + SrtpSession::kMaxOverhead);
    std::size_t length = packet.size() - SrtpSession::kMaxOverhead;
    ASSERT_EQ(out->protectRtp(packet.data(), length, packet.size()), SrtpResult::Ok);
    Bytes copy = packet;
    std::size_t copyLength = length;
    ASSERT_EQ(in->unprotectRtp(packet.data(), length), SrtpResult::Ok);
    EXPECT_EQ(in->unprotectRtp(copy.data(), copyLength), SrtpResult::AuthFailed);
}

TEST_P(SrtpSuites, rtcpRoundTripsWithoutItsTrailer)
{
    std::unique_ptr<SrtpSession> out, in;
    ASSERT_EQ(SrtpSession::create(SrtpDirection::Outbound, GetParam().suite, kMaster.data(), 30, out), SrtpResult::Ok);
    ASSERT_EQ(SrtpSession::create(SrtpDirection::Inbound, GetParam().suite, kMaster.data(), 30, in), SrtpResult::Ok);
    const Bytes rr = {0x80, 201, 0, 1, 0, 0, 0, 5};
    Bytes packet = rr;
    packet.resize(64);
    std::size_t length = rr.size();
    ASSERT_EQ(out->protectRtcp(packet.data(), length, packet.size()), SrtpResult::Ok);
    EXPECT_EQ(length, rr.size() + 4 + 10);  // E flag and index, then the 80-bit tag
    ASSERT_EQ(in->unprotectRtcp(packet.data(), length), SrtpResult::Ok);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + static_cast<long>(length)), rr);
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpSuites,
                         ::testing::Values(SuiteCase{SrtpSuite::AesCm128HmacSha1_32, 4},
                                           SuiteCase{SrtpSuite::AesCm128HmacSha1_80, 10}));

TEST(SrtpSession, refusesBadKeysSuitesAndShortRoom)
{
    std::unique_ptr<SrtpSession> session;
    EXPECT_EQ(SrtpSession::create(SrtpDirection::Outbound, SrtpSuite::AesCm128HmacSha1_80, kMaster.data(), 29, session),
              SrtpResult::KeyLength);
    EXPECT_FALSE(session);
    EXPECT_EQ(SrtpSession::create(SrtpDirection::Outbound, SrtpSuite::None, kMaster.data(), 30, session),
              SrtpResult::UnsupportedSuite);
    ASSERT_EQ(SrtpSession::create(SrtpDirection::Outbound, SrtpSuite::AesCm128HmacSha1_80, kMaster.data(), 30, session),
              SrtpResult::Ok);
    Bytes packet = rtpPacket(1);
    std::size_t length = packet.size();
    EXPECT_EQ(session->protectRtp(packet.data(), length, packet.size()), SrtpResult::NoRoom);
    length = 11;
    EXPECT_EQ(session->protectRtp(packet.data(), length, packet.size()), SrtpResult::TooShort);
}

TEST(SrtpSession, inlineKeyDecodesBothAlphabets)
{
    // 30 bytes of 0xfb: standard "+/" and URL-safe "-_" texts give the same key.
    const std::string standard = "+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7";
    std::string urlSafe = standard;
    for (char& c : urlSafe)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::uint8_t a[128], b[128];
    ASSERT_EQ(decodeInlineKey(standard.c_str(), a, sizeof a), 30u);
    ASSERT_EQ(decodeInlineKey(urlSafe.c_str(), b, sizeof b), 30u);
    EXPECT_EQ(std::memcmp(a, b, 30), 0);
    EXPECT_EQ(a[0], 0xfb);
    // '=' ends the key; a text past 128 characters counts as 128 bytes.
    EXPECT_EQ(decodeInlineKey("QUJD=QUJD", a, sizeof a), 3u);
    EXPECT_EQ(decodeInlineKey(std::string(129, 'A').c_str(), a, sizeof a), 128u);
    EXPECT_EQ(decodeInlineKey("QUJ|DRA", a, sizeof a), 4u);  // '|' skipped
}

} // namespace
} // namespace Vantrel::media
