#include "sipua/sdp/tests/SdpSide.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace Vantrel {
namespace {

using test::SdpSide;
using test::sdpLines;
using test::withKeys;

// The initial offer of a session created at second 1700000000 with PCMU then G729 enabled.
TEST(LocalSdp, initialOfferIsWrittenLineByLine)
{
    SdpSide side({0, 18});
    const std::string offer = side.build(true, kSendRecv, kNoMedium);
    EXPECT_EQ(sdpLines(offer),
              (std::vector<std::string>{"v=0", "o=- 1700000000 1 IN IP4 192.0.2.10", "s=test", "c=IN IP4 192.0.2.10",
                                        "t=0 0", "m=audio 40000 RTP/AVP 0 18 101", "a=rtpmap:0 PCMU/8000",
                                        "a=rtpmap:18 G729/8000", "a=fmtp:18 annexb=no",
                                        "a=rtpmap:101 telephone-event/8000", "a=fmtp:101 0-16", "a=rtcp:40001",
                                        "a=sendrecv"}));
    EXPECT_EQ(side.sdp.originVersion, 2);
    EXPECT_EQ(sdpLines(side.build(true, kSendRecv, kNoMedium)).at(1), "o=- 1700000000 2 IN IP4 192.0.2.10");
}

struct OfferCase {
    const char* name;
    std::vector<int> audio;
    std::vector<int> video;
    std::int32_t policy;
    std::function<void(SdpSide&)> setUp;
    std::int32_t audioDirection;
    std::int32_t videoDirection;
    std::vector<std::string> lines;   // in this order, others between them allowed
    std::vector<std::string> absent;  // prefixes no line may start with
};
std::ostream& operator<<(std::ostream& os, const OfferCase& c) { return os << c.name; }

void expectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted,
                        const DialogSdp& sdp, const std::string& text)
{
    auto at = lines.begin();
    for (const std::string& pattern : wanted) {
        const std::string line = withKeys(pattern, sdp);
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line << "\n" << text;
    }
}

void expectAbsent(const std::vector<std::string>& lines, const std::vector<std::string>& absent,
                  const std::string& text)
{
    for (const std::string& prefix : absent)
        for (const std::string& line : lines)
            EXPECT_NE(line.rfind(prefix, 0), 0u) << prefix << "\n" << text;
}

class OfferTest : public ::testing::TestWithParam<OfferCase> {};

TEST_P(OfferTest, writesTheOffer)
{
    const OfferCase& c = GetParam();
    SdpSide side(c.audio, c.video, c.policy);
    if (c.setUp)
        c.setUp(side);
    const std::string offer = side.build(true, c.audioDirection, c.videoDirection);
    expectLinesInOrder(sdpLines(offer), c.lines, side.sdp, offer);
    expectAbsent(sdpLines(offer), c.absent, offer);
    for (const std::string* key : {&side.sdp.audioKey80, &side.sdp.audioKey32, &side.sdp.videoKey80})
        EXPECT_EQ(key->size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, OfferTest,
    ::testing::Values(
        OfferCase{"annexBFlagGivesYes", {18}, {}, kSrtpNone, [](SdpSide& s) { s.codecs.audioCodec(18)->setVad(1); },
                  kSendRecv, kNoMedium, {"a=fmtp:18 annexb=yes"}, {}},
        OfferCase{"dynamicTypesAndTheirParameters", {98, 99, 102, 105, 121}, {}, kSrtpNone,
                  [](SdpSide& s) {
                      s.codecs.setCodecParameter(98, "octet-align=1");
                      EXPECT_EQ(s.codecs.setAudioPayloadType(105, 111), CodecResult::Ok);
                  },
                  kSendRecv, kNoMedium,
                  {"m=audio 40000 RTP/AVP 98 99 102 111 121 101", "a=rtpmap:98 AMR/8000", "a=fmtp:98 octet-align=1",
                   "a=rtpmap:99 AMR-WB/16000", "a=rtpmap:102 SPEEX/16000", "a=rtpmap:111 opus/48000",
                   "a=rtpmap:121 G7221/16000", "a=fmtp:121 bitrate=24000"},
                  {"a=rtpmap:111 opus/48000/"}},
        OfferCase{"optionalSrtpOffersBothSuites", {0}, {}, kSrtpOptional, nullptr, kSendRecv, kNoMedium,
                  {"m=audio 40000 RTP/SAVP 0 101", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:{a80}",
                   "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:{a32}", "a=encryption:optional"},
                  {}},
        OfferCase{"requiredSrtpSaysNothingOptional", {0}, {}, kSrtpRequired, nullptr, kSendRecv, kNoMedium,
                  {"m=audio 40000 RTP/SAVP 0 101", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:{a80}"},
                  {"a=encryption"}},
        OfferCase{"packetTimesAndBandwidthsInOrder", {0}, {}, kSrtpNone,
                  [](SdpSide& s) {
                      s.codecs.ptime = 20;
                      s.codecs.maxPtime = 60;
                      s.sdp.audioBandwidthAs = 64;
                      s.sdp.audioBandwidthRr = 0;
                  },
                  kSendOnly, kNoMedium,
                  {"m=audio 40000 RTP/AVP 0 101", "b=RR:0", "b=AS:64", "a=rtcp:40001", "a=ptime:20", "a=maxptime:60",
                   "a=sendonly"},
                  {"b=RS"}},
        OfferCase{"stunAddressAndPortWin", {0}, {}, kSrtpNone,
                  [](SdpSide& s) {
                      s.connection.publicAddress = "198.51.100.7";
                      s.connection.publicAudioPort = 61000;
                  },
                  kSendRecv, kNoMedium,
                  {"o=- 1700000000 1 IN IP4 198.51.100.7", "c=IN IP4 198.51.100.7", "m=audio 61000 RTP/AVP 0 101"}, {}},
        OfferCase{"ipv6AddressType", {0}, {}, kSrtpNone, [](SdpSide& s) { s.connection.localIp = "2001:db8::10"; },
                  kSendRecv, kNoMedium, {"o=- 1700000000 1 IN IP6 2001:db8::10", "c=IN IP6 2001:db8::10"}, {}},
        OfferCase{"encryptedTransportAnnouncesSsrc", {0}, {}, kSrtpNone,
                  [](SdpSide& s) {
                      s.sdp.encryptedTransport = true;
                      s.sdp.audioSsrc = 123456;
                  },
                  kSendRecv, kNoMedium, {"a=ssrc:123456 cname:123456", "a=rtcp:40001"}, {}},
        OfferCase{"videoWithNackAndParameters", {0}, {125, 34, 120}, kSrtpOptional,
                  [](SdpSide& s) {
                      s.codecs.videoNackEnabled = true;
                      s.sdp.videoBandwidthAs = 512;
                  },
                  kSendRecv, kSendRecv,
                  {"m=audio 40000 RTP/SAVP 0 101", "m=video 40002 RTP/SAVP 125 34 120", "b=AS:512",
                   "a=rtpmap:125 H264/90000", "a=fmtp:125 profile-level-id=42801E;packetization-mode=0",
                   "a=rtpmap:34 H263/90000", "a=fmtp:34 CIF=2;QCIF=2", "a=rtpmap:120 VP8/90000",
                   "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:{v80}", "a=rtcp:40003", "a=sendrecv",
                   "a=rtcp-fb:* nack pli"},
                  {"a=fmtp:120", "a=ptime"}},
        OfferCase{"rawVideoIsNeverWritten", {0}, {113}, kSrtpNone, nullptr, kSendRecv, kSendRecv,
                  {"m=audio 40000 RTP/AVP 0 101"}, {"m=video"}},
        OfferCase{"answeredCallWithoutLocalPortIsInactive", {0}, {}, kSrtpNone,
                  [](SdpSide& s) {
                      s.sdp.connected = true;
                      s.connection.localAudioRtpPort = 0;
                  },
                  kSendRecv, kNoMedium, {"m=audio 0 RTP/AVP 0 101", "a=rtcp:0", "a=inactive"}, {"a=sendrecv"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalSdp, nothingToDescribeIsRefused)
{
    SdpSide side({});
    std::string out;
    EXPECT_FALSE(buildLocalSdp(out, side.sdp, side.connection, side.settings, true, kSendRecv, kSendRecv));
    EXPECT_TRUE(out.empty());
    SdpSide withCodecs({0});
    EXPECT_FALSE(buildLocalSdp(out, withCodecs.sdp, withCodecs.connection, withCodecs.settings, true, kNoMedium,
                               kNoMedium));
    // A re-offer needs negotiated codecs.
    EXPECT_FALSE(buildLocalSdp(out, withCodecs.sdp, withCodecs.connection, withCodecs.settings, false, kSendRecv,
                               kNoMedium));
    EXPECT_TRUE(out.empty());
}

TEST(LocalSdp, ssrcIsMadeOnceFromClockAndRandom)
{
    SdpSide side({0});
    side.sdp.encryptedTransport = true;
    const std::string first = side.build(true, kSendRecv, kNoMedium);
    const std::uint32_t ssrc = side.sdp.audioSsrc;
    const auto expected = static_cast<std::uint32_t>((1767225600ull + 0x0102030405060708ull + 16) / 100);
    EXPECT_EQ(ssrc, expected);
    side.build(true, kSendRecv, kNoMedium);
    EXPECT_EQ(side.sdp.audioSsrc, ssrc);
    EXPECT_NE(first.find("a=ssrc:" + std::to_string(ssrc) + " cname:" + std::to_string(ssrc)), std::string::npos);
}

}  // namespace
}  // namespace Vantrel
