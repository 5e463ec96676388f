// Codecs that no SIP peer in Debian speaks, checked against rtpengine's transcoder: it
// packs and unpacks G.729 (over bcg729), AMR and AMR-WB in both RFC 4867 packings (its own
// payload code over libavcodec) between our codec channel and our PCMU channel. Each end
// hears the other's tone, so our packets are read by an independent depacketizer and
// theirs by ours.
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/testing/RtpengineProcess.hpp"
#include "media/tests/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;

struct TranscodeCase {
    const char* name;
    int codecId;
    int payloadType;
    const char* rtpmap;  ///< as in the offer: encoding/rate
    const char* fmtp;    ///< empty: none
    bool octetAligned;   ///< RFC 4867 packing; ignored for G.729
    double snrFloorDb;   ///< of what each end hears (the far end through PCMU too), per 100 ms
};

std::ostream& operator<<(std::ostream& out, const TranscodeCase& c)
{
    return out << c.name;
}

std::string sdp(std::uint16_t port, int payloadType, const std::string& rtpmap, const std::string& fmtp)
{
    const std::string pt = std::to_string(payloadType);
    std::string text = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + std::to_string(port)
                       + " RTP/AVP " + pt + "\r\na=rtpmap:" + pt + " " + rtpmap + "\r\n";
    if (!fmtp.empty())
        text += "a=fmtp:" + pt + " " + fmtp + "\r\n";
    return text + "a=ptime:20\r\na=sendrecv\r\n";
}

using Vantrel::test::readFile;

class RtpengineTranscode : public ::testing::TestWithParam<TranscodeCase> {};

TEST_P(RtpengineTranscode, eachEndHearsTheOtherThroughTheirTranscoder)
{
    const TranscodeCase& c = GetParam();
    Vantrel::test::TempDir folder("media-rtpengine");
    testing::RtpengineProcess rtpengine(folder.file("rtpengine.log"));
    ASSERT_TRUE(rtpengine.start()) << rtpengine.failure();

    VoiceEngine engine;
    ASSERT_EQ(engine.Init(), 0);
    testing::Leg coded(engine);
    testing::Leg pcmu(engine);

    // The coded leg offers its codec alone; rtpengine offers PCMU on to the other leg
    // ("mask" keeps the codec on the offering side only) and transcodes both ways.
    testing::BencodeDict codecs;
    const std::string encoding = std::string(c.rtpmap).substr(0, std::string(c.rtpmap).find('/'));
    codecs.set("mask", std::vector<std::string>{encoding}).set("transcode", std::vector<std::string>{"PCMU"});
    const std::string callId = std::string("transcode-") + c.name;
    const std::string offer = rtpengine.ng().offer(callId, sdp(coded.rtpPort(), c.payloadType, c.rtpmap, c.fmtp),
                                                   testing::BencodeDict().set("codec", codecs));
    ASSERT_EQ(testing::NgClient::payloadTypeOf(offer, "PCMU/8000"), 0) << offer << rtpengine.ng().lastError();
    const std::string answer = rtpengine.ng().answer(callId, sdp(pcmu.rtpPort(), 0, "PCMU/8000", ""));
    // Their answer to the coded leg keeps its codec (and packing) under its payload type.
    ASSERT_EQ(testing::NgClient::payloadTypeOf(answer, c.rtpmap), c.payloadType) << answer << rtpengine.ng().lastError();
    if (c.codecId != CodecId::kG729) {
        EXPECT_EQ(answer.find("octet-align=1") != std::string::npos, c.octetAligned) << answer;
    }
    const std::uint16_t toRtpengineFromCoded = testing::NgClient::audioPort(answer);
    const std::uint16_t toRtpengineFromPcmu = testing::NgClient::audioPort(offer);
    ASSERT_NE(toRtpengineFromCoded, 0);
    ASSERT_NE(toRtpengineFromPcmu, 0);

    const CodecInst coding = testing::codecInst(c.codecId, c.payloadType, 20);
    ASSERT_EQ(engine.SetSendCodec(coded.channel, coding), 0);
    ASSERT_EQ(engine.SetRecPayloadType(coded.channel, coding), 0);
    if (c.codecId == CodecId::kAmr) {
        ASSERT_EQ(engine.SetAMREncFormat(coded.channel, c.octetAligned), 0);
        ASSERT_EQ(engine.SetAMRDecFormat(coded.channel, c.octetAligned), 0);
    }
    if (c.codecId == CodecId::kAmrWb) {
        ASSERT_EQ(engine.SetAMRWbEncFormat(coded.channel, c.octetAligned), 0);
        ASSERT_EQ(engine.SetAMRWbDecFormat(coded.channel, c.octetAligned), 0);
    }
    const CodecInst plain = testing::codecInst(CodecId::kPcmu, 0, 20);
    ASSERT_EQ(engine.SetSendCodec(pcmu.channel, plain), 0);
    ASSERT_EQ(engine.SetRecPayloadType(pcmu.channel, plain), 0);
    coded.connectTo(toRtpengineFromCoded, static_cast<std::uint16_t>(toRtpengineFromCoded + 1));
    pcmu.connectTo(toRtpengineFromPcmu, static_cast<std::uint16_t>(toRtpengineFromPcmu + 1));

    testing::SineSource codedSays(440);
    testing::SineSource pcmuSays(1000);
    testing::Collector codedHears;
    testing::Collector pcmuHears;
    ASSERT_EQ(engine.StartPlayingFileAsMicrophone(coded.channel, codedSays), 0);
    ASSERT_EQ(engine.StartPlayingFileAsMicrophone(pcmu.channel, pcmuSays), 0);
    ASSERT_EQ(engine.RegisterExternalMediaProcessing(coded.channel, kPlaybackPerChannel, codedHears), 0);
    ASSERT_EQ(engine.RegisterExternalMediaProcessing(pcmu.channel, kPlaybackPerChannel, pcmuHears), 0);
    coded.start();
    pcmu.start();
    // A second of audio after the first packets arrive: the first are their start and our
    // jitter buffer filling, left out below.
    const auto received = [&](int channel) {
        CallStatistics stats;
        return engine.GetRTCPStatistics(channel, stats) == 0 ? stats.packetsReceived : 0u;
    };
    ASSERT_TRUE(Vantrel::test::waitFor([&] { return received(coded.channel) > 0 && received(pcmu.channel) > 0; }, 15s))
        << readFile(folder.file("rtpengine.log"));
    codedHears.clear();
    pcmuHears.clear();
    ASSERT_TRUE(codedHears.waitFor(1500, 15s));
    ASSERT_TRUE(pcmuHears.waitFor(1500, 15s));
    ASSERT_EQ(engine.DeRegisterExternalMediaProcessing(coded.channel, kPlaybackPerChannel), 0);
    ASSERT_EQ(engine.DeRegisterExternalMediaProcessing(pcmu.channel, kPlaybackPerChannel), 0);
    (void)engine.StopPlayingFileAsMicrophone(coded.channel);
    (void)engine.StopPlayingFileAsMicrophone(pcmu.channel);
    rtpengine.ng().remove(callId);

    DropCounters drops;
    ASSERT_EQ(engine.GetDropCounters(coded.channel, drops), 0);
    EXPECT_EQ(drops.malformed, 0u);
    EXPECT_EQ(drops.undecodable, 0u) << "their " << c.name << " payloads did not unpack";
    EXPECT_EQ(drops.unknownPayloadType, 0u);

    // Ours of theirs (their packing, our depacketizer and decoder).
    const auto ourSamples = codedHears.samples();
    const std::size_t ourSkip = static_cast<std::size_t>(codedHears.rate()) / 2;
    const double ours = testing::analyzeTone(ourSamples, codedHears.rate(), ourSkip).frequency;
    const double ourSnr = testing::medianWindowSnr(ourSamples, codedHears.rate(), ourSkip);
    EXPECT_NEAR(ours, 1000, 10);
    EXPECT_GT(ourSnr, c.snrFloorDb);
    // Theirs of ours (our packing, their depacketizer and decoder), then PCMU.
    const auto theirSamples = pcmuHears.samples();
    const std::size_t theirSkip = static_cast<std::size_t>(pcmuHears.rate()) / 2;
    const double theirs = testing::analyzeTone(theirSamples, pcmuHears.rate(), theirSkip).frequency;
    const double theirSnr = testing::medianWindowSnr(theirSamples, pcmuHears.rate(), theirSkip);
    EXPECT_NEAR(theirs, 440, 4.4);
    EXPECT_GT(theirSnr, c.snrFloorDb);
    std::printf("%s: we hear %.1f Hz (SNR %.1f dB), they hear %.1f Hz (SNR %.1f dB)\n", c.name, ours, ourSnr, theirs, theirSnr);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtpengineTranscode,
                         ::testing::Values(TranscodeCase{"G729", CodecId::kG729, 18, "G729/8000", "annexb=no", false, 15},
                                           TranscodeCase{"AmrBandwidthEfficient", CodecId::kAmr, 96, "AMR/8000", "octet-align=0", false, 15},
                                           TranscodeCase{"AmrOctetAligned", CodecId::kAmr, 96, "AMR/8000", "octet-align=1", true, 15},
                                           TranscodeCase{"AmrWbBandwidthEfficient", CodecId::kAmrWb, 97, "AMR-WB/16000", "octet-align=0", false, 15},
                                           TranscodeCase{"AmrWbOctetAligned", CodecId::kAmrWb, 97, "AMR-WB/16000", "octet-align=1", true, 15}),
                         [](const ::testing::TestParamInfo<TranscodeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel::media
