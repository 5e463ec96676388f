#include "media/rtp/RtcpPacket.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace Vantrel::media {
namespace {

TEST(RtcpPacket, senderReportWithBlocksRoundTrips)
{
    RtcpSenderInfo info{0x0102030405060708ull, 160000, 50, 8000};
    RtcpReportBlock blocks[2];
    blocks[0] = {0x11111111, 64, -3, 70000, 45, 0xaabbccdd, 0x10000};
    blocks[1] = {0x22222222, 0, 0x7fffff, 1, 0, 0, 0};
    std::uint8_t buffer[256];
    const std::size_t size = writeRtcpReport(buffer, sizeof buffer, 0xcafe, &info, blocks, 2, "alice@host");
    ASSERT_GT(size, 0u);
    EXPECT_EQ(size % 4, 0u);

    RtcpCompound compound;
    ASSERT_EQ(parseRtcpCompound(buffer, size, compound), RtcpParseResult::Ok);
    EXPECT_TRUE(compound.senderReport);
    EXPECT_EQ(compound.senderSsrc, 0xcafeu);
    EXPECT_EQ(compound.senderInfo.ntpTime, info.ntpTime);
    EXPECT_EQ(compound.senderInfo.rtpTimestamp, 160000u);
    EXPECT_EQ(compound.senderInfo.packetCount, 50u);
    EXPECT_EQ(compound.senderInfo.octetCount, 8000u);
    ASSERT_EQ(compound.blockCount, 2u);
    EXPECT_EQ(compound.blocks[0].ssrc, 0x11111111u);
    EXPECT_EQ(compound.blocks[0].fractionLost, 64);
    EXPECT_EQ(compound.blocks[0].cumulativeLost, -3);  // a negative count survives the 24-bit field
    EXPECT_EQ(compound.blocks[0].extendedHighestSequence, 70000u);
    EXPECT_EQ(compound.blocks[0].jitter, 45u);
    EXPECT_EQ(compound.blocks[0].lastSenderReport, 0xaabbccddu);
    EXPECT_EQ(compound.blocks[0].delaySinceLastSenderReport, 0x10000u);
    EXPECT_EQ(compound.blocks[1].cumulativeLost, 0x7fffff);
    EXPECT_EQ(compound.cname, "alice@host");
    EXPECT_FALSE(compound.bye);
}

TEST(RtcpPacket, receiverReportWithByeAndClampedLoss)
{
    RtcpReportBlock block{};
    block.cumulativeLost = 0x1000000;  // beyond the field: clamped to its largest value
    std::uint8_t buffer[128];
    const std::size_t size = writeRtcpReport(buffer, sizeof buffer, 7, nullptr, &block, 1, "", true);
    RtcpCompound compound;
    ASSERT_EQ(parseRtcpCompound(buffer, size, compound), RtcpParseResult::Ok);
    EXPECT_FALSE(compound.senderReport);
    EXPECT_EQ(compound.blockCount, 1u);
    EXPECT_EQ(compound.blocks[0].cumulativeLost, 0x7fffff);
    EXPECT_TRUE(compound.bye);
    EXPECT_EQ(writeRtcpReport(buffer, 20, 7, nullptr, &block, 1, "x"), 0u);
}

TEST(RtcpPacket, malformedCompoundsAreRefused)
{
    std::uint8_t buffer[128];
    const std::size_t size = writeRtcpReport(buffer, sizeof buffer, 7, nullptr, nullptr, 0, "abc");
    RtcpCompound compound;
    // Cut inside the SDES packet.
    EXPECT_EQ(parseRtcpCompound(buffer, size - 4, compound), RtcpParseResult::LengthPastEnd);
    // A report count larger than its length allows.
    std::vector<std::uint8_t> bad(buffer, buffer + size);
    bad[0] = 0x80 | 3;
    EXPECT_EQ(parseRtcpCompound(bad.data(), bad.size(), compound), RtcpParseResult::BadReportCount);
    // SDES first.
    EXPECT_EQ(parseRtcpCompound(buffer + 8, size - 8, compound), RtcpParseResult::NotReportFirst);
    bad.assign(buffer, buffer + size);
    bad[0] = 0x40;
    EXPECT_EQ(parseRtcpCompound(bad.data(), bad.size(), compound), RtcpParseResult::BadVersion);
    EXPECT_EQ(parseRtcpCompound(buffer, 4, compound), RtcpParseResult::TooShort);
}

} // namespace
} // namespace Vantrel::media
