#include "sipua/sdp/VideoCodecMatch.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace Vantrel {
namespace {

sip::SdpContents::Media videoOf(const std::string& lines)
{
    const std::string text = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n" + lines;
    sip::SdpContents sdp;
    EXPECT_TRUE(sip::SdpContents::parse(text, sdp)) << text;
    return sdp.media.empty() ? sip::SdpContents::Media{} : sdp.media.front();
}

std::string describe(const std::vector<std::unique_ptr<VantVideoCodec>>& codecs)
{
    std::ostringstream out;
    for (const auto& c : codecs) {
        out << c->getCodecId() << ":" << c->remotePayloadType() << "/" << c->localPayloadType();
        if (!c->rawText().empty())
            out << " " << c->rawText();
        out << ";";
    }
    return out.str();
}

const std::string kLocal = "m=video 40002 RTP/AVP 125 120 115 34\r\n"
                           "a=rtpmap:125 H264/90000\r\na=fmtp:125 profile-level-id=42e01f\r\n"
                           "a=rtpmap:120 VP8/90000\r\na=rtpmap:115 H263-1998/90000\r\na=fmtp:115 CIF=1;QCIF=1\r\n"
                           "a=rtpmap:34 H263/90000\r\na=fmtp:34 QCIF=1\r\na=rtcp-fb:* nack pli\r\n";

struct VideoCase {
    std::string name;
    std::string remote;
    std::string want;
    bool nack;
};
std::ostream& operator<<(std::ostream& os, const VideoCase& c) { return os << c.name; }

class VideoMatchTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoMatchTest, negotiatesInTheRemoteOrder)
{
    bool nack = false;
    const auto codecs = matchVideoCodecs(nack, videoOf(kLocal), videoOf(GetParam().remote), 5);
    EXPECT_EQ(describe(codecs), GetParam().want);
    EXPECT_EQ(nack, GetParam().nack);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, VideoMatchTest,
    ::testing::Values(
        VideoCase{"remoteOrderAndPayloadTypes",
                  "m=video 51372 RTP/AVP 97 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"
                  "a=rtpmap:97 vp8/90000\r\na=fmtp:97 max-fr=30\r\n",
                  "120:97/120;125:96/125 packetization-mode=1;", false},
        VideoCase{"staticH263ByNumber", "m=video 51372 RTP/AVP 34\r\na=fmtp:34 CIF=1\r\n", "34:34/34 CIF=1;", false},
        VideoCase{"h263v2ByName", "m=video 51372 RTP/AVP 100\r\na=rtpmap:100 h263-1998/90000\r\n", "115:100/115;",
                  false},
        VideoCase{"unknownNamesNeverMatch", "m=video 51372 RTP/AVP 31 98\r\na=rtpmap:98 VP9/90000\r\n", "", false},
        VideoCase{"bothAskForNack",
                  "m=video 51372 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=rtcp-fb:96 nack\r\n", "125:96/125;", true},
        VideoCase{"onlyTheFirstFeedbackCounts",
                  "m=video 51372 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=rtcp-fb:96 ccm fir\r\na=rtcp-fb:96 nack\r\n",
                  "125:96/125;", false}),
    [](const auto& info) { return info.param.name; });

TEST(VideoMatch, atMostTheGivenNumberAndNackIsNeverCleared)
{
    std::string remote = "m=video 51372 RTP/AVP";
    std::string maps;
    for (int pt = 96; pt < 104; ++pt) {
        remote += " " + std::to_string(pt);
        maps += "a=rtpmap:" + std::to_string(pt) + " H264/90000\r\n";
    }
    bool nack = true;
    const auto codecs = matchVideoCodecs(nack, videoOf(kLocal), videoOf(remote + "\r\n" + maps), 5);
    EXPECT_EQ(codecs.size(), 5u);
    EXPECT_TRUE(nack);
}

}  // namespace
}  // namespace Vantrel
