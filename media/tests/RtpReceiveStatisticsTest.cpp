#include "media/rtp/RtpReceiveStatistics.hpp"

#include <gtest/gtest.h>

namespace Vantrel::media {
namespace {

/// Feeds packets of 160 samples sent every 20 ms and arriving on time unless told.
struct Feeder {
    RtpReceiveStatistics stats;
    std::uint32_t ssrc = 1;
    bool send(std::uint16_t sequence, std::uint32_t arrivalOffset = 0)
    {
        const std::uint32_t timestamp = static_cast<std::uint32_t>(sequence) * 160;
        return stats.onPacket(ssrc, sequence, timestamp, timestamp + 1000 + arrivalOffset, 160);
    }
};

TEST(RtpReceiveStatistics, newSourceIsConfirmedBySecondPacket)
{
    Feeder f;
    EXPECT_FALSE(f.send(100));
    EXPECT_TRUE(f.send(101));
    EXPECT_TRUE(f.send(102));
    EXPECT_EQ(f.stats.expected(), 2);
    EXPECT_EQ(f.stats.cumulativeLost(), 0);
}

TEST(RtpReceiveStatistics, countsLossAndReportsFraction)
{
    Feeder f;
    f.send(1);
    for (std::uint16_t s = 2; s <= 101; ++s)
        if (s % 10 != 0)  // every tenth lost
            f.send(s);
    EXPECT_EQ(f.stats.expected(), 100);
    EXPECT_EQ(f.stats.cumulativeLost(), 10);
    const RtcpReportBlock block = f.stats.makeReportBlock(0);
    EXPECT_EQ(block.cumulativeLost, 10);
    EXPECT_EQ(block.fractionLost, 10 * 256 / 100);
    EXPECT_EQ(block.extendedHighestSequence, 101u);
    // The next interval with no loss reports a fraction of 0, the total stays.
    for (std::uint16_t s = 102; s < 120; ++s)
        f.send(s);
    const RtcpReportBlock next = f.stats.makeReportBlock(0);
    EXPECT_EQ(next.fractionLost, 0);
    EXPECT_EQ(next.cumulativeLost, 10);
}

TEST(RtpReceiveStatistics, sequenceWrapAddsACycle)
{
    Feeder f;
    f.send(65530);
    for (std::uint32_t s = 65531; s < 65536 + 10; ++s)
        EXPECT_TRUE(f.send(static_cast<std::uint16_t>(s)));
    EXPECT_EQ(f.stats.extendedHighest(), 65536u + 9);
    EXPECT_EQ(f.stats.cumulativeLost(), 0);
}

TEST(RtpReceiveStatistics, duplicatesAndReorderingDoNotCountAsLoss)
{
    Feeder f;
    f.send(10);
    f.send(11);
    f.send(13);
    f.send(12);  // late
    f.send(12);  // duplicate: counted received, so the loss can go negative (RFC 3550 A.3)
    f.send(14);
    EXPECT_EQ(f.stats.cumulativeLost(), -1);
}

TEST(RtpReceiveStatistics, largeJumpIsAcceptedOnlyWhenTheNextFollows)
{
    Feeder f;
    f.send(1);
    f.send(2);
    EXPECT_FALSE(f.send(30000));
    EXPECT_TRUE(f.send(30001));  // the sender restarted: counting starts afresh
    EXPECT_TRUE(f.send(30002));
    EXPECT_EQ(f.stats.expected(), 2);
}

TEST(RtpReceiveStatistics, ssrcChangeRestartsTheSource)
{
    Feeder f;
    for (std::uint16_t s = 1; s < 50; ++s)
        f.send(s);
    f.ssrc = 2;
    EXPECT_FALSE(f.send(9000));
    EXPECT_TRUE(f.send(9001));
    EXPECT_EQ(f.stats.ssrc(), 2u);
    EXPECT_EQ(f.stats.cumulativeLost(), 0);
}

TEST(RtpReceiveStatistics, jitterFollowsArrivalVariation)
{
    Feeder f;
    f.send(1);
    for (std::uint16_t s = 2; s < 400; ++s)
        f.send(s, (s % 2) * 80);  // every other packet 10 ms late at 8 kHz
    // The estimate converges near the mean |D| of 80 samples.
    EXPECT_GT(f.stats.jitter(), 60u);
    EXPECT_LT(f.stats.jitter(), 90u);
    EXPECT_GE(f.stats.maxJitter(), f.stats.jitter());
}

TEST(RtpReceiveStatistics, roundTripFromLsrAndDlsr)
{
    // RFC 3550 section 6.4.1 example: A = 0xb710_8000 (46864.500 s), LSR 0xb705_2000,
    // DLSR 0x0005_4000 (5.250 s): RTT 6.125 s.
    RtcpReportBlock block;
    block.lastSenderReport = 0xb7052000;
    block.delaySinceLastSenderReport = 0x00054000;
    const std::uint64_t arrival = std::uint64_t{0xb7108000} << 16;
    EXPECT_EQ(roundTripMs(block, arrival), 6125u);
    block.lastSenderReport = 0;
    EXPECT_EQ(roundTripMs(block, arrival), 0u);
}

} // namespace
} // namespace Vantrel::media
