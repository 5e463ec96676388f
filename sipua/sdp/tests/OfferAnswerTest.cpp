#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/sdp/tests/SdpSide.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace Vantrel {
namespace {

using test::SdpSide;
using test::sdpLines;
using test::withKeys;

const std::string kHead = "v=0\r\no=peer 5 5 IN IP4 203.0.113.5\r\ns=-\r\nc=IN IP4 203.0.113.5\r\nt=0 0\r\n";

struct AnswerCase {
    const char* name;
    std::vector<int> audio;          // enabled here, in order
    std::vector<int> video;
    std::int32_t policy;
    std::string offer;               // after kHead
    int status;                      // of reading the offer
    std::vector<std::string> answer; // lines of our answer, exactly (keys as {a80} and the like)
    std::function<void(const SdpSide&)> check = nullptr;
};
std::ostream& operator<<(std::ostream& os, const AnswerCase& c) { return os << c.name; }

const std::vector<std::string> kAnswerHead = {"v=0", "o=- 1700000000 1 IN IP4 192.0.2.10", "s=test",
                                              "c=IN IP4 192.0.2.10", "t=0 0"};

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// The remote offer is read as the call manager reads it, and answered with the directions
// it passes; the answer is compared whole, after the session lines.
TEST_P(AnswerTest, answersTheOffer)
{
    const AnswerCase& c = GetParam();
    SdpSide side(c.audio, c.video, c.policy);
    ASSERT_EQ(readRemoteSdp(side.sdp, side.connection, side.settings, kHead + c.offer), c.status);
    if (c.check)
        c.check(side);
    if (c.status != kSdpAccepted)
        return;
    const AnswerDirections directions = answerDirections(side.sdp, side.connection, true);
    std::string answer;
    ASSERT_TRUE(buildLocalAnswer(answer, side.sdp, side.connection, side.settings, directions.audio, directions.video));
    SdpSide::expectParsesBack(answer);
    std::vector<std::string> lines = sdpLines(answer);
    ASSERT_GE(lines.size(), kAnswerHead.size()) << answer;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), kAnswerHead);
    std::vector<std::string> wanted;
    for (const std::string& line : c.answer)
        wanted.push_back(withKeys(line, side.sdp));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()), wanted) << answer;
}

std::string manyAudioFormats()
{
    std::string m = "m=audio 49170 RTP/AVP";
    std::string maps;
    for (int pt = 96; pt < 116; ++pt) {
        m += " " + std::to_string(pt);
        maps += "a=rtpmap:" + std::to_string(pt) + " AMR/8000\r\n";
    }
    return m + "\r\n" + maps;
}

INSTANTIATE_TEST_SUITE_P(
    Offers, AnswerTest,
    ::testing::Values(
        AnswerCase{"remoteOrderAndPayloadTypesKept", {0, 8}, {}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 8 0 96\r\na=rtpmap:96 telephone-event/8000\r\na=fmtp:96 0-15\r\n",
                   kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 8 0 96", "a=rtpmap:8 PCMA/8000", "a=rtpmap:0 PCMU/8000",
                    "a=rtpmap:96 telephone-event/8000", "a=fmtp:96 0-15", "a=rtcp:40001", "a=sendrecv"},
                   [](const SdpSide& s) {
                       EXPECT_EQ(s.connection.remoteAudioAddress, "203.0.113.5");
                       EXPECT_EQ(s.connection.remoteAudioRtpPort, 49170);
                   }},
        // RFC 3264 section 10.1's offer, with a video line: we take PCMU, its video (H.261 and
        // MPV) is nothing we know, so its line comes back with port 0.
        AnswerCase{"rfc3264OfferWithUnknownVideo", {0}, {125}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 0 8 97\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                   "a=rtpmap:97 iLBC/8000\r\nm=video 51372 RTP/AVP 31 32\r\na=rtpmap:31 H261/90000\r\n"
                   "a=rtpmap:32 MPV/90000\r\n",
                   kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=sendrecv",
                    "m=video 0 RTP/AVP 31"}},
        AnswerCase{"amrUnderPayload96KeepsTheRemoteFmtp", {98}, {}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\na=fmtp:96 octet-align=1; mode-set=7\r\n",
                   kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 96", "a=rtpmap:96 AMR/8000", "a=fmtp:96 octet-align=1; mode-set=7",
                    "a=rtcp:40001", "a=sendrecv"},
                   [](const SdpSide& s) { EXPECT_EQ(s.sdp.audioCodecs.at(0)->localPayloadType(), 98); }},
        AnswerCase{"speexWideMatchesTheWideEntry", {100, 102}, {}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 97\r\na=rtpmap:97 speex/16000\r\n", kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 97", "a=rtpmap:97 SPEEX/16000", "a=rtcp:40001", "a=sendrecv"}},
        AnswerCase{"sendonlyIsAnsweredRecvonly", {0}, {}, kSrtpNone, "m=audio 49170 RTP/AVP 0\r\na=sendonly\r\n",
                   kSdpAccepted, {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=recvonly"},
                   [](const SdpSide& s) { EXPECT_EQ(s.sdp.remoteAudioDirection, kSendOnly); }},
        AnswerCase{"recvonlyIsAnsweredSendonly", {0}, {}, kSrtpNone, "m=audio 49170 RTP/AVP 0\r\na=recvonly\r\n",
                   kSdpAccepted, {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=sendonly"}},
        AnswerCase{"inactiveIsAnsweredInactive", {0}, {}, kSrtpNone, "m=audio 49170 RTP/AVP 0\r\na=inactive\r\n",
                   kSdpAccepted, {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=inactive"}},
        AnswerCase{"sessionLevelHoldIsSeen", {0}, {}, kSrtpNone, "a=sendonly\r\nm=audio 49170 RTP/AVP 0\r\n",
                   kSdpAccepted, {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=recvonly"}},
        AnswerCase{"nullAddressHoldIsAnsweredRecvonly", {0}, {}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\n", kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=recvonly"},
                   [](const SdpSide& s) {
                       EXPECT_EQ(s.connection.remoteAudioAddress, "0.0.0.0");
                       EXPECT_EQ(s.sdp.remoteAudioDirection, kSendOnly);
                   }},
        AnswerCase{"nullAddressAndRecvonlyIsInactive", {0}, {}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=recvonly\r\n", kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=inactive"}},
        AnswerCase{"portZeroIsAnsweredInactiveWithPortZero", {0}, {}, kSrtpNone, "m=audio 0 RTP/AVP 0\r\n",
                   kSdpAccepted, {"m=audio 0 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:0", "a=inactive"}},
        AnswerCase{"nothingInCommonIsRefused", {0}, {}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 112\r\na=rtpmap:112 SILK/8000\r\n", kSdpNotAcceptable, {}},
        AnswerCase{"secondAudioLineRejected", {8}, {}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 0\r\nm=audio 49172 RTP/AVP 8\r\nm=application 5000 UDP/BFCP *\r\n",
                   kSdpAccepted,
                   {"m=audio 0 RTP/AVP 0", "m=audio 40000 RTP/AVP 8", "a=rtpmap:8 PCMA/8000", "a=rtcp:40001",
                    "a=sendrecv", "m=application 0 UDP/BFCP *"}},
        AnswerCase{"srtp80IsChosen", {0}, {}, kSrtpOptional,
                   "m=audio 49170 RTP/SAVP 0\r\na=crypto:3 AES_CM_128_HMAC_SHA1_80 "
                   "inline:WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yxQ|2^20|1:32\r\n",
                   kSdpAccepted,
                   {"m=audio 40000 RTP/SAVP 0", "a=rtpmap:0 PCMU/8000",
                    "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:{a80}", "a=rtcp:40001", "a=sendrecv"},
                   [](const SdpSide& s) {
                       EXPECT_EQ(s.sdp.remoteAudioKey, "WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yxQ");
                   }},
        AnswerCase{"srtp32AfterAnUnknownSuite", {0}, {}, kSrtpRequired,
                   "m=audio 49170 RTP/SAVP 0\r\na=crypto:1 F8_128_HMAC_SHA1_80 inline:AAAA\r\n"
                   "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yxQ\r\n",
                   kSdpAccepted,
                   {"m=audio 40000 RTP/SAVP 0", "a=rtpmap:0 PCMU/8000",
                    "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:{a32}", "a=rtcp:40001", "a=sendrecv"}},
        AnswerCase{"plainOfferRefusedWhenSrtpRequired", {0}, {}, kSrtpRequired, "m=audio 49170 RTP/AVP 0\r\n",
                   kSdpUnsupportedMedia, {}},
        AnswerCase{"unknownSuiteRefusedWhenRequired", {0}, {}, kSrtpRequired,
                   "m=audio 49170 RTP/SAVP 0\r\na=crypto:1 F8_128_HMAC_SHA1_80 inline:AAAA\r\n",
                   kSdpUnsupportedMedia, {}},
        AnswerCase{"plainOfferTakenWhenSrtpOptional", {0}, {}, kSrtpOptional, "m=audio 49170 RTP/AVP 0\r\n",
                   kSdpAccepted, {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=sendrecv"}},
        AnswerCase{"videoWithNackAndH264", {0}, {125}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 0\r\nm=video 51372 RTP/AVP 109\r\na=rtpmap:109 H264/90000\r\n"
                   "a=fmtp:109 profile-level-id=42e01f;packetization-mode=1\r\na=rtcp-fb:* nack\r\n",
                   kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=sendrecv",
                    "m=video 40002 RTP/AVP 109", "a=rtpmap:109 H264/90000",
                    "a=fmtp:109 profile-level-id=42e01f;packetization-mode=1", "a=rtcp:40003", "a=sendrecv"},
                   [](const SdpSide& s) {
                       EXPECT_EQ(s.connection.remoteVideoRtpPort, 51372);
                       EXPECT_EQ(s.sdp.videoNack, 0);   // we did not ask for it
                   }},
        AnswerCase{"twentyMatchesKeepFifteen", {98}, {}, kSrtpNone, manyAudioFormats(), kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 96 97 98 99 100 101 102 103 104 105 106 107 108 109 110",
                    "a=rtpmap:96 AMR/8000", "a=rtpmap:97 AMR/8000", "a=rtpmap:98 AMR/8000", "a=rtpmap:99 AMR/8000",
                    "a=rtpmap:100 AMR/8000", "a=rtpmap:101 AMR/8000", "a=rtpmap:102 AMR/8000",
                    "a=rtpmap:103 AMR/8000", "a=rtpmap:104 AMR/8000", "a=rtpmap:105 AMR/8000",
                    "a=rtpmap:106 AMR/8000", "a=rtpmap:107 AMR/8000", "a=rtpmap:108 AMR/8000",
                    "a=rtpmap:109 AMR/8000", "a=rtpmap:110 AMR/8000", "a=rtcp:40001", "a=sendrecv"}},
        AnswerCase{"rtcpAttributeGivesTheRemotePort", {0}, {}, kSrtpNone,
                   "m=audio 49170 RTP/AVP 0\r\na=rtcp:53020 IN IP4 203.0.113.9\r\na=ptime:30\r\n", kSdpAccepted,
                   {"m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000", "a=rtcp:40001", "a=sendrecv"},
                   [](const SdpSide& s) {
                       EXPECT_EQ(s.connection.remoteAudioRtcpPort, 53020);
                       EXPECT_EQ(s.sdp.remotePtime, 30);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OfferAnswer, textThatDoesNotParseIsNotAcceptable)
{
    SdpSide side({0});
    EXPECT_EQ(readRemoteSdp(side.sdp, side.connection, side.settings, std::string_view("m=audio 1 RTP/AVP 0\r\n")),
              kSdpNotAcceptable);
}

TEST(OfferAnswer, noAddressAnywhereIsNotAcceptable)
{
    SdpSide side({0});
    const std::string offer = "v=0\r\no=peer 5 5 IN IP4 203.0.113.5\r\ns=-\r\nt=0 0\r\nm=audio 49170 RTP/AVP 0\r\n";
    EXPECT_EQ(readRemoteSdp(side.sdp, side.connection, side.settings, offer), kSdpNotAcceptable);
}

// Our offer, the peer's answer choosing the 32-bit suite, then our re-offer (hold): it
// names only that suite, under its tag and with the key first offered for it.
TEST(OfferAnswer, reofferRepeatsTheChosenSuiteAndKey)
{
    SdpSide side({0, 8}, {}, kSrtpOptional);
    const std::string offer = side.build(true, kSendRecv, kNoMedium);
    EXPECT_NE(offer.find("a=encryption:optional"), std::string::npos);
    const std::string answer = kHead + "m=audio 30000 RTP/SAVP 8\r\n"
                               "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yxQ\r\n";
    ASSERT_EQ(readRemoteSdp(side.sdp, side.connection, side.settings, answer), kSdpAccepted);
    EXPECT_EQ(side.sdp.audioCryptoSuite, kCryptoSuite32);
    side.sdp.connected = true;
    const std::string hold = side.build(false, kSendOnly, kNoMedium);
    const std::vector<std::string> lines = sdpLines(hold);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"m=audio 40000 RTP/SAVP 8", "a=rtpmap:8 PCMA/8000",
                                        "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + side.sdp.audioKey32,
                                        "a=rtcp:40001", "a=sendonly"}));
    EXPECT_NE(offer.find(side.sdp.audioKey32), std::string::npos);
    EXPECT_EQ(lines.at(1), "o=- 1700000000 2 IN IP4 192.0.2.10");
    // Held with "inactive", the stream keeps its port: port 0 would reject it for good.
    EXPECT_EQ(sdpLines(side.build(false, kInactive, kNoMedium)).at(5), "m=audio 40000 RTP/SAVP 8");
}

// The host answers without video: the offered video line comes back rejected, in its place.
TEST(OfferAnswer, videoRefusedByTheHostIsRejectedInPlace)
{
    SdpSide side({0}, {125});
    const std::string offer = kHead + "m=video 51372 RTP/AVP 109\r\na=rtpmap:109 H264/90000\r\n"
                                      "m=audio 49170 RTP/AVP 0\r\n";
    ASSERT_EQ(readRemoteSdp(side.sdp, side.connection, side.settings, offer), kSdpAccepted);
    ASSERT_EQ(side.sdp.videoCodecs.size(), 1u);
    const AnswerDirections directions = answerDirections(side.sdp, side.connection, false);
    EXPECT_EQ(directions.video, kNoMedium);
    std::string answer;
    ASSERT_TRUE(buildLocalAnswer(answer, side.sdp, side.connection, side.settings, directions.audio, directions.video));
    const std::vector<std::string> lines = sdpLines(answer);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"m=video 0 RTP/AVP 109", "m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000",
                                        "a=rtcp:40001", "a=sendrecv"}));
}

// A later SDP that matches nothing leaves the codecs of the last match in place.
TEST(OfferAnswer, failedMatchKeepsTheNegotiatedCodecs)
{
    SdpSide side({0});
    ASSERT_EQ(readRemoteSdp(side.sdp, side.connection, side.settings, kHead + "m=audio 49170 RTP/AVP 0\r\n"),
              kSdpAccepted);
    EXPECT_EQ(readRemoteSdp(side.sdp, side.connection, side.settings, kHead + "m=audio 49170 RTP/AVP 8\r\n"),
              kSdpNotAcceptable);
    ASSERT_EQ(side.sdp.audioCodecs.size(), 1u);
    EXPECT_EQ(side.sdp.audioCodecs.front()->getCodecId(), 0);
    EXPECT_TRUE(hasAudio(side.sdp, side.connection));
    EXPECT_FALSE(hasVideo(side.sdp, side.connection));
}

}  // namespace
}  // namespace Vantrel
