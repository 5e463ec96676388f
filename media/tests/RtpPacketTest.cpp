#include "media/rtp/RtpPacket.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace Vantrel::media {
namespace {

std::vector<std::uint8_t> header(std::uint8_t first, std::uint8_t second = 0)
{
    return {first, second, 0x12, 0x34, 0, 0, 0x01, 0x00, 0xde, 0xad, 0xbe, 0xef};
}

TEST(RtpPacket, parsesFixedHeaderAndPayload)
{
    auto bytes = header(0x80, 0x80 | 8);
    bytes.insert(bytes.end(), {1, 2, 3});
    RtpPacket packet;
    ASSERT_EQ(RtpPacket::parse(bytes.data(), bytes.size(), packet), RtpParseResult::Ok);
    EXPECT_TRUE(packet.marker());
    EXPECT_EQ(packet.payloadType(), 8);
    EXPECT_EQ(packet.sequence(), 0x1234);
    EXPECT_EQ(packet.timestamp(), 0x100u);
    EXPECT_EQ(packet.ssrc(), 0xdeadbeefu);
    ASSERT_EQ(packet.payload().size(), 3u);
    EXPECT_EQ(packet.payload()[2], 3);
}

TEST(RtpPacket, skipsCsrcExtensionAndPadding)
{
    // Two CSRCs, a one-word extension, two payload bytes and three bytes of padding.
    auto bytes = header(0x80 | 0x20 | 0x10 | 2, 0);
    bytes.insert(bytes.end(), {0, 0, 0, 1, 0, 0, 0, 2});
    bytes.insert(bytes.end(), {0xbe, 0xde, 0, 1, 0x10, 0xaa, 0, 0});
    bytes.insert(bytes.end(), {7, 9, 0, 0, 3});
    RtpPacket packet;
    ASSERT_EQ(RtpPacket::parse(bytes.data(), bytes.size(), packet), RtpParseResult::Ok);
    EXPECT_EQ(packet.csrcCount(), 2);
    EXPECT_EQ(packet.extensionProfile(), 0xbede);
    EXPECT_EQ(packet.extension().size(), 4u);
    ASSERT_EQ(packet.payload().size(), 2u);
    EXPECT_EQ(packet.payload()[0], 7);
    EXPECT_EQ(packet.payload()[1], 9);
}

TEST(RtpPacket, writtenHeaderParsesBack)
{
    std::uint8_t buffer[12];
    RtpHeader header{true, 101, 65535, 0xfffffff0u, 42};
    ASSERT_EQ(header.write(buffer, sizeof buffer), 12u);
    RtpPacket packet;
    ASSERT_EQ(RtpPacket::parse(buffer, sizeof buffer, packet), RtpParseResult::Ok);
    EXPECT_TRUE(packet.marker());
    EXPECT_EQ(packet.payloadType(), 101);
    EXPECT_EQ(packet.sequence(), 65535);
    EXPECT_EQ(packet.timestamp(), 0xfffffff0u);
    EXPECT_EQ(packet.ssrc(), 42u);
    EXPECT_TRUE(packet.payload().empty());
    EXPECT_EQ(header.write(buffer, 11), 0u);
}

struct MalformedCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    RtpParseResult expected;
};

std::ostream& operator<<(std::ostream& out, const MalformedCase& c)
{
    return out << c.name;
}

class RtpMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RtpMalformed, isRefusedWithItsReason)
{
    const auto& c = GetParam();
    RtpPacket packet;
    EXPECT_EQ(RtpPacket::parse(c.bytes.data(), c.bytes.size(), packet), c.expected);
}

std::vector<std::uint8_t> withTail(std::vector<std::uint8_t> bytes, std::vector<std::uint8_t> tail)
{
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpMalformed,
    ::testing::Values(
        MalformedCase{"empty", {}, RtpParseResult::TooShort},
        MalformedCase{"elevenBytes", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, RtpParseResult::TooShort},
        MalformedCase{"versionOne", header(0x40), RtpParseResult::BadVersion},
        MalformedCase{"csrcPastEnd", withTail(header(0x83), {0, 0, 0, 1}), RtpParseResult::CsrcPastEnd},
        MalformedCase{"extensionHeaderCut", withTail(header(0x90), {0xbe, 0xde}), RtpParseResult::ExtensionPastEnd},
        MalformedCase{"extensionPastEnd", withTail(header(0x90), {0xbe, 0xde, 0, 2, 1, 2, 3, 4}),
                      RtpParseResult::ExtensionPastEnd},
        MalformedCase{"paddingZero", withTail(header(0xa0), {1, 0}), RtpParseResult::PaddingPastEnd},
        MalformedCase{"paddingPastEnd", withTail(header(0xa0), {1, 9}), RtpParseResult::PaddingPastEnd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtpPacket, rtcpIsToldApartByPacketType)
{
    const std::uint8_t sr[] = {0x80, 200, 0, 6};
    const std::uint8_t rtp[] = {0x80, 0x80 | 0, 0, 1};
    EXPECT_TRUE(looksLikeRtcp(sr, sizeof sr));
    EXPECT_FALSE(looksLikeRtcp(rtp, sizeof rtp));
}

} // namespace
} // namespace Vantrel::media
