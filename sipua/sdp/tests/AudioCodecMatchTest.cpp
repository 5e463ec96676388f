#include "sipua/sdp/AudioCodecMatch.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace Vantrel {
namespace {

sip::SdpContents::Media audioOf(const std::string& lines)
{
    const std::string text = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n" + lines;
    sip::SdpContents sdp;
    EXPECT_TRUE(sip::SdpContents::parse(text, sdp)) << text;
    EXPECT_EQ(sdp.media.size(), 1u);
    return sdp.media.empty() ? sip::SdpContents::Media{} : sdp.media.front();
}

/// "id:remote/local name/rate fmtp" per codec, for compact expectations.
std::string describe(const std::vector<std::unique_ptr<VantAudioCodec>>& codecs)
{
    std::ostringstream out;
    for (const auto& c : codecs) {
        out << c->getCodecId() << ":" << c->remotePayloadType() << "/" << c->localPayloadType() << " " << c->getName()
            << "/" << c->getSampleRate();
        if (!c->rawText().empty())
            out << " " << c->rawText();
        out << ";";
    }
    return out.str();
}

// The local side as the offer builder writes it from the capability table.
const std::string kLocal = "m=audio 40000 RTP/AVP 0 8 18 98 99 100 102 105 101\r\n"
                           "a=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:18 G729/8000\r\n"
                           "a=fmtp:18 annexb=no\r\na=rtpmap:98 AMR/8000\r\na=rtpmap:99 AMR-WB/16000\r\n"
                           "a=rtpmap:100 SPEEX/8000\r\na=rtpmap:102 SPEEX/16000\r\na=rtpmap:105 opus/48000\r\n"
                           "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-16\r\na=ptime:20\r\n";

struct MatchCase {
    std::string name;
    std::string remote;
    std::string want;
};
std::ostream& operator<<(std::ostream& os, const MatchCase& c) { return os << c.name; }

class AudioMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AudioMatchTest, negotiatesInTheRemoteOrder)
{
    AudioPacketTimes times;
    const auto codecs = matchAudioCodecs(times, audioOf(kLocal), audioOf(GetParam().remote), 15);
    EXPECT_EQ(describe(codecs), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, AudioMatchTest,
    ::testing::Values(
        MatchCase{"remoteOrderWins", "m=audio 49170 RTP/AVP 8 0\r\n", "8:8/8 pcma/8000;0:0/0 pcmu/8000;"},
        // In the shape of RFC 3264 section 10.1's offer: iLBC is not in our list.
        MatchCase{"offerWithAnUnknownDynamicType",
                  "m=audio 49170 RTP/AVP 0 8 97\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                  "a=rtpmap:97 iLBC/8000\r\n",
                  "0:0/0 pcmu/8000;8:8/8 pcma/8000;"},
        MatchCase{"amrUnderAnotherPayloadTypeKeepsTheRemoteFmtp",
                  "m=audio 49170 RTP/AVP 96\r\na=rtpmap:96 AMR/8000\r\na=fmtp:96 octet-align=1; mode-set=7\r\n",
                  "98:96/98 amr/8000 octet-align=1; mode-set=7;"},
        MatchCase{"speexAt16kIsTheWideEntry", "m=audio 49170 RTP/AVP 97\r\na=rtpmap:97 speex/16000\r\n",
                  "102:97/102 Speex-WB/16000;"},   // the engine names wide speex so
        MatchCase{"speexAt8kIsTheNarrowEntry", "m=audio 49170 RTP/AVP 97\r\na=rtpmap:97 SPEEX/8000\r\n",
                  "100:97/100 speex/8000;"},
        MatchCase{"telephoneEventKeepsItsFmtp",
                  "m=audio 49170 RTP/AVP 0 96\r\na=rtpmap:96 telephone-event/8000\r\na=fmtp:96 0-15\r\n",
                  "0:0/0 pcmu/8000;101:96/101 telephone-event/8000 0-15;"},
        MatchCase{"g729WithAnnexB", "m=audio 49170 RTP/AVP 18\r\na=fmtp:18 annexb=yes\r\n",
                  "18:18/18 g729/8000 annexb=yes;"},
        MatchCase{"otherClockRateNeverMatches", "m=audio 49170 RTP/AVP 111\r\na=rtpmap:111 opus/16000\r\n", ""},
        MatchCase{"silkNeverMatches", "m=audio 49170 RTP/AVP 112\r\na=rtpmap:112 SILK/8000\r\n", ""},
        MatchCase{"staticTypeRenamedIsStillByNumber", "m=audio 49170 RTP/AVP 0\r\na=rtpmap:0 pcmu/8000\r\n",
                  "0:0/0 pcmu/8000;"},
        MatchCase{"dynamicWithoutRtpmapIsLeftOut", "m=audio 49170 RTP/AVP 96 8\r\n", "8:8/8 pcma/8000;"},
        MatchCase{"malformedRtpmapsAreLeftOut",
                  "m=audio 49170 RTP/AVP 96 97 98 abc 200\r\na=rtpmap:96 AMR\r\na=rtpmap:97 AMR/x\r\n"
                  "a=rtpmap:98 AMR/0\r\n",
                  ""}),
    [](const auto& info) { return info.param.name; });

TEST(AudioMatch, atMostTheGivenNumberOfCodecsAreMade)
{
    std::string remote = "m=audio 49170 RTP/AVP";
    std::string maps;
    for (int pt = 96; pt < 116; ++pt) {
        remote += " " + std::to_string(pt);
        maps += "a=rtpmap:" + std::to_string(pt) + " telephone-event/8000\r\n";
    }
    AudioPacketTimes times;
    const auto codecs = matchAudioCodecs(times, audioOf(kLocal), audioOf(remote + "\r\n" + maps), 15);
    ASSERT_EQ(codecs.size(), 15u);
    EXPECT_EQ(codecs.back()->remotePayloadType(), 110);
}

TEST(AudioMatch, packetTimesAreReadOnlyWhenPresent)
{
    AudioPacketTimes times{7, 8, 9, 10};
    (void)matchAudioCodecs(times, audioOf(kLocal), audioOf("m=audio 49170 RTP/AVP 0\r\na=maxptime:40\r\n"), 15);
    EXPECT_EQ(times.remotePtime, 7);
    EXPECT_EQ(times.remoteMaxPtime, 40);
    EXPECT_EQ(times.localPtime, 20);
    EXPECT_EQ(times.localMaxPtime, 10);
}

}  // namespace
}  // namespace Vantrel
