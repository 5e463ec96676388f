#include "media/rtp/RtpPacket.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/tests/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;

// 30 bytes each, Base64 (RFC 4568 inline keys).
const std::string kKeyA = "WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yxQ";
const std::string kKeyB = "d2UgYXJlIHRoZSBrZXlzIG9mIHRoZSB0ZXN0IQAB";

class SrtpLoopback : public ::testing::TestWithParam<SrtpSuite> {};

// The tone crosses under each suite, with no packet refused.
TEST_P(SrtpLoopback, toneCrossesEncrypted)
{
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    testing::Leg legA(a), legB(b);
    legA.connectTo(legB);
    legB.connectTo(legA);
    ASSERT_TRUE(legA.secure().configure(GetParam(), kKeyA, kKeyB));
    ASSERT_TRUE(legB.secure().configure(GetParam(), kKeyB, kKeyA));
    const CodecInst pcmu = testing::codecInst(CodecId::kPcmu, 0, 20);
    for (auto [engine, ch] : {std::pair{&a, legA.channel}, std::pair{&b, legB.channel}}) {
        ASSERT_EQ(engine->SetSendCodec(ch, pcmu), 0);
        ASSERT_EQ(engine->SetRecPayloadType(ch, pcmu), 0);
    }
    testing::SineSource sine(1000);
    testing::Collector heard;
    ASSERT_EQ(a.StartPlayingFileAsMicrophone(legA.channel, sine), 0);
    ASSERT_EQ(b.RegisterExternalMediaProcessing(legB.channel, kPlaybackPerChannel, heard), 0);
    legA.start();
    legB.start();
    ASSERT_TRUE(heard.waitFor(1200));
    ASSERT_EQ(b.DeRegisterExternalMediaProcessing(legB.channel, kPlaybackPerChannel), 0);
    ASSERT_EQ(a.StopPlayingFileAsMicrophone(legA.channel), 0);
    const auto samples = heard.samples();
    EXPECT_NEAR(testing::analyzeTone(samples, heard.rate(), 3200).frequency, 1000, 10);
    EXPECT_GT(testing::medianWindowSnr(samples, heard.rate(), 3200), 25);
    EXPECT_EQ(legB.secure().authFailures(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Suites, SrtpLoopback,
                         ::testing::Values(SrtpSuite::AesCm128HmacSha1_32, SrtpSuite::AesCm128HmacSha1_80),
                         [](const auto& info) {
                             return std::string(info.param == SrtpSuite::AesCm128HmacSha1_32 ? "Sha1_32" : "Sha1_80");
                         });

// A packet with a flipped byte is dropped; the next one is delivered.
TEST(SrtpReceive, flippedByteIsDroppedAndTheNextDelivered)
{
    VoiceEngine b;
    ASSERT_EQ(b.Init(), 0);
    testing::Leg legB(b);
    const int fd = legB.connectToLoopbackPeer();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(legB.secure().configure(SrtpSuite::AesCm128HmacSha1_80, kKeyB, kKeyA));
    ASSERT_EQ(b.SetRecPayloadType(legB.channel, testing::codecInst(CodecId::kPcmu, 0, 20)), 0);
    legB.start();

    std::uint8_t key[128];
    ASSERT_EQ(decodeInlineKey(kKeyA.c_str(), key, sizeof key), 30u);
    std::unique_ptr<SrtpSession> peer;
    ASSERT_EQ(SrtpSession::create(SrtpDirection::Outbound, SrtpSuite::AesCm128HmacSha1_80, key, 30, peer),
              SrtpResult::Ok);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(legB.rtpPort());
    for (std::uint16_t seq = 1; seq <= 4; ++seq) {
        std::uint8_t packet[256] = {};
        RtpHeader header{false, 0, seq, seq * 160u, 0x5555};
        std::size_t size = header.write(packet, sizeof packet) + 160;
        ASSERT_EQ(peer->protectRtp(packet, size, sizeof packet), SrtpResult::Ok);
        if (seq == 3)
            packet[40] ^= 0x01;
        ::sendto(fd, packet, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    CallStatistics stats;
    (void)test::waitFor([&] {
        return b.GetRTCPStatistics(legB.channel, stats) == 0 && legB.secure().authFailures() == 1
               && stats.packetsReceived >= 2;
    });
    ASSERT_EQ(b.GetRTCPStatistics(legB.channel, stats), 0);
    ::close(fd);
    EXPECT_EQ(legB.secure().authFailures(), 1u);
    // 1 and 2 (the first confirms the source), then 4 after the dropped 3.
    EXPECT_EQ(stats.packetsReceived, 2u);
    EXPECT_EQ(stats.extendedMax % 65536, 4u);
}

// A 29-byte key refuses the session and the channel stays silent: no plain RTP leaves.
TEST(SrtpSetup, shortKeyFailsClosed)
{
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    testing::Leg legA(a), legB(b);
    legA.connectTo(legB);
    legB.connectTo(legA);
    const std::string shortKey = "WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yw";  // 29 bytes
    EXPECT_FALSE(legA.secure().configure(SrtpSuite::AesCm128HmacSha1_80, shortKey, kKeyB));
    EXPECT_TRUE(legA.secure().closed());
    const CodecInst pcmu = testing::codecInst(CodecId::kPcmu, 0, 20);
    ASSERT_EQ(a.SetSendCodec(legA.channel, pcmu), 0);
    ASSERT_EQ(b.SetRecPayloadType(legB.channel, pcmu), 0);
    legA.start();
    legB.start();
    // A sends 10 packets' worth; the transport refuses each, B counts none.
    (void)test::waitFor([&] { return legA.secure().refused() >= 10; });
    EXPECT_GE(legA.secure().refused(), 10u);
    CallStatistics stats;
    ASSERT_EQ(b.GetRTCPStatistics(legB.channel, stats), 0);
    EXPECT_EQ(stats.packetsReceived, 0u);
}

} // namespace
} // namespace Vantrel::media
