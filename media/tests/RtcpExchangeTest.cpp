#include "media/rtp/RtcpPacket.hpp"
#include "media/rtp/RtpPacket.hpp"
#include "common/util/testing/ManualClock.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/tests/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ostream>
#include <thread>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;

// Both sides send and report (SR with a block about the other's stream): each learns the
// other's view of its stream and a round-trip time.
TEST(RtcpExchange, sendersReportEachOthersStreamAndRoundTrip)
{
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    testing::Leg legA(a), legB(b);
    legA.connectTo(legB);
    legB.connectTo(legA);
    const CodecInst pcmu = testing::codecInst(CodecId::kPcmu, 0, 20);
    for (auto [engine, ch] : {std::pair{&a, legA.channel}, std::pair{&b, legB.channel}}) {
        ASSERT_EQ(engine->SetSendCodec(ch, pcmu), 0);
        ASSERT_EQ(engine->SetRecPayloadType(ch, pcmu), 0);
        ASSERT_EQ(engine->SetRTCPInterval(ch, 200), 0);
    }
    legA.start();
    legB.start();
    std::vector<ReportBlock> blocks;
    (void)test::waitFor([&] {
        return a.GetRemoteRTCPReportBlocks(legA.channel, &blocks) == 0 && !blocks.empty()
               && blocks[0].lastSrTimestamp != 0;
    });
    ASSERT_EQ(a.GetRemoteRTCPReportBlocks(legA.channel, &blocks), 0);
    ASSERT_FALSE(blocks.empty());
    unsigned int ssrcA = 0, ssrcB = 0;
    ASSERT_EQ(a.GetLocalSSRC(legA.channel, ssrcA), 0);
    ASSERT_EQ(b.GetLocalSSRC(legB.channel, ssrcB), 0);
    EXPECT_EQ(blocks[0].sourceSsrc, ssrcA);
    EXPECT_EQ(blocks[0].senderSsrc, ssrcB);
    EXPECT_NE(blocks[0].lastSrTimestamp, 0u);
    EXPECT_EQ(blocks[0].cumulativeLost, 0u);
    EXPECT_GT(blocks[0].extendedHighestSequenceNumber, 0u);
    CallStatistics stats;
    ASSERT_EQ(a.GetRTCPStatistics(legA.channel, stats), 0);
    EXPECT_GE(stats.rttMs, 0);
    EXPECT_LT(stats.rttMs, 1000);
    EXPECT_GT(stats.packetsSent, 0u);
}

// Keep-alives (12 bytes, payload type 126) flow only while the channel sends no audio.
TEST(RtpKeepalive, flowsOnlyWhileNotSending)
{
    VoiceEngine a;
    ASSERT_EQ(a.Init(), 0);
    testing::Leg legA(a);
    const int fd = legA.connectToLoopbackPeer();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(a.SetSendCodec(legA.channel, testing::codecInst(CodecId::kPcmu, 0, 20)), 0);
    ASSERT_EQ(a.SetRTCPStatus(legA.channel, false), 0);
    ASSERT_EQ(a.SetRTPKeepaliveStatus(legA.channel, true, 126, 1), 0);
    legA.start();
    ASSERT_EQ(a.StopSend(legA.channel), 0);
    auto next = [&](std::uint8_t* buffer, std::size_t room) -> ssize_t {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) <= 0)
            return -1;
        return ::recv(fd, buffer, room, 0);
    };
    std::uint8_t buffer[2048];
    // Drain audio that left before the stop, then the keep-alive comes.
    ssize_t n = 0;
    RtpPacket packet;
    for (int i = 0; i < 20; ++i) {
        n = next(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        ASSERT_EQ(RtpPacket::parse(buffer, static_cast<std::size_t>(n), packet), RtpParseResult::Ok);
        if (packet.payloadType() == 126)
            break;
    }
    EXPECT_EQ(n, 12);
    EXPECT_EQ(packet.payloadType(), 126);
    // Sending again: audio only.
    ASSERT_EQ(a.StartSend(legA.channel), 0);
    for (int i = 0; i < 60; ++i) {
        n = next(buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        ASSERT_EQ(RtpPacket::parse(buffer, static_cast<std::size_t>(n), packet), RtpParseResult::Ok);
        EXPECT_EQ(packet.payloadType(), 0);
    }
    ::close(fd);
}

struct SenderTimingCase {
    const char* name;
    int codec;
    int payloadType;
    std::uint64_t pauseMs;   ///< time between the last packet and the report
    std::uint32_t rtpUnits;  ///< that time on the codec's RTP clock
};

std::ostream& operator<<(std::ostream& out, const SenderTimingCase& c)
{
    return out << c.name;
}

class SenderReportTiming : public ::testing::TestWithParam<SenderTimingCase> {};

// The SR's RTP timestamp is the RTP time of the report's own instant: the last packet's
// timestamp moved on by the time since it left, on the stream's RTP clock (G.722 samples
// at 16 kHz on an 8 kHz clock). The fields are read from the bytes a real socket got.
TEST_P(SenderReportTiming, rtpTimeIsThatOfTheReportsInstant)
{
    const SenderTimingCase& c = GetParam();
    ManualClock clock;
    VoiceEngine a(clock);
    ASSERT_EQ(a.Init(), 0);
    testing::Leg legA(a);
    const int fd = legA.connectToLoopbackPeer();
    ASSERT_GE(fd, 0);
    const int ch = legA.channel;
    ASSERT_EQ(a.SetSendCodec(ch, testing::codecInst(c.codec, c.payloadType, 20)), 0);
    ASSERT_EQ(a.SetRTCPInterval(ch, 200), 0);
    ASSERT_EQ(a.SetRTCPStatus(ch, false), 0); // no report until the stream has paused
    unsigned int ssrc = 0;
    ASSERT_EQ(a.GetLocalSSRC(ch, ssrc), 0);
    legA.start();

    std::uint8_t buffer[2048];
    auto next = [&](int waitMs) -> ssize_t {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return -1;
        return ::recv(fd, buffer, sizeof buffer, 0);
    };
    auto isRtcp = [&](ssize_t n) { return n >= 2 && buffer[1] >= 200 && buffer[1] <= 204; };
    std::uint32_t packets = 0, lastTimestamp = 0;
    auto takeAudio = [&](ssize_t n) {
        RtpPacket packet;
        ASSERT_FALSE(isRtcp(n)) << "a report while reports are off";
        ASSERT_EQ(RtpPacket::parse(buffer, static_cast<std::size_t>(n), packet), RtpParseResult::Ok);
        if (packet.ssrc() != ssrc)
            return; // a stray datagram on loopback
        EXPECT_EQ(packet.payloadType(), c.payloadType);
        ++packets;
        lastTimestamp = packet.timestamp();
    };
    while (packets < 10) {
        const ssize_t n = next(3000);
        ASSERT_GT(n, 0);
        takeAudio(n);
    }
    ASSERT_EQ(a.StopSend(ch), 0);
    // Two ticks of the media clock later no packet is on its way any more.
    for (int i = 0; i < 2; ++i) {
        std::atomic<bool> ran{false};
        ASSERT_TRUE(a.post([&] { ran = true; }));
        ASSERT_TRUE(test::waitFor([&] { return ran.load(); }));
    }
    for (ssize_t n = next(300); n > 0; n = next(300))
        takeAudio(n);

    clock.advance(c.pauseMs);
    ASSERT_EQ(a.SetRTCPStatus(ch, true), 0);
    RtcpCompound report;
    for (;;) {
        const ssize_t n = next(3000);
        ASSERT_GT(n, 0) << "no report came";
        if (!isRtcp(n))
            continue;
        ASSERT_EQ(parseRtcpCompound(buffer, static_cast<std::size_t>(n), report), RtcpParseResult::Ok);
        if (report.senderSsrc == ssrc)
            break;
    }
    ::close(fd);
    ASSERT_TRUE(report.senderReport);
    EXPECT_EQ(report.senderInfo.rtpTimestamp, lastTimestamp + c.rtpUnits)
        << "last packet's timestamp " << lastTimestamp;
    EXPECT_EQ(report.senderInfo.packetCount, packets);
    EXPECT_NE(report.senderInfo.ntpTime, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SenderReportTiming,
                         ::testing::Values(SenderTimingCase{"pcmu", CodecId::kPcmu, 0, 1000, 8000},
                                           SenderTimingCase{"g722", CodecId::kG722, 9, 1000, 8000},
                                           SenderTimingCase{"opus", CodecId::kOpus, 111, 250, 12000},
                                           SenderTimingCase{"pcmuAtOnce", CodecId::kPcmu, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<SenderTimingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace Vantrel::media
