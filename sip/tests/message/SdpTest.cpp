#include "sip/message/MessageSummaryContents.hpp"
#include "sip/message/MultipartContents.hpp"
#include "sip/message/SdpContents.hpp"

#include <gtest/gtest.h>

namespace sip {
namespace {

struct SdpCase {
    std::string name;
    std::string in;
    std::string out;   // expected encoding; empty: the same as in
};
std::ostream& operator<<(std::ostream& os, const SdpCase& c) { return os << c.name; }
class SipSdpRoundTripTest : public ::testing::TestWithParam<SdpCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, SipSdpRoundTripTest,
    ::testing::Values(
        SdpCase{"audioOffer",
                "v=0\r\no=alice 2890844526 2890844526 IN IP4 host.atlanta.com\r\ns=-\r\nc=IN IP4 host.atlanta.com\r\n"
                "t=0 0\r\nm=audio 49170 RTP/AVP 0 8 97\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                "a=rtpmap:97 iLBC/8000\r\na=sendrecv\r\n",
                ""},
        SdpCase{"linesOutOfOrderAreWrittenInOrder",
                "v=0\no=- 1 2 IN IP6 ::1\ns=call\nt=0 0\nc=IN IP6 ::1\na=ice-lite\nm=audio 4000/2 RTP/SAVP 0\n"
                "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\nc=IN IP6 ::2\nb=AS:64\n",
                "v=0\r\no=- 1 2 IN IP6 ::1\r\ns=call\r\nc=IN IP6 ::1\r\nt=0 0\r\na=ice-lite\r\n"
                "m=audio 4000/2 RTP/SAVP 0\r\nc=IN IP6 ::2\r\nb=AS:64\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:x\r\n"},
        SdpCase{"twoMediaAndUnknownLines",
                "v=0\r\no=x 1 1 IN IP4 1.2.3.4\r\ns=-\r\ni=info\r\nu=http://x\r\ne=a@b\r\np=+1\r\nt=1 2\r\nr=7d 1h 0 25h\r\n"
                "x=unknown\r\nm=audio 0 RTP/AVP 0\r\nm=video 5000 RTP/AVP 31 34\r\na=inactive\r\n",
                "v=0\r\no=x 1 1 IN IP4 1.2.3.4\r\ns=-\r\ni=info\r\nu=http://x\r\ne=a@b\r\np=+1\r\nt=1 2\r\n"
                "r=7d 1h 0 25h\r\nm=audio 0 RTP/AVP 0\r\nm=video 5000 RTP/AVP 31 34\r\na=inactive\r\n"}));

TEST_P(SipSdpRoundTripTest, parsesAndEncodesInFixedOrder)
{
    SdpContents sdp;
    ASSERT_TRUE(SdpContents::parse(GetParam().in, sdp));
    const std::string expected = GetParam().out.empty() ? GetParam().in : GetParam().out;
    EXPECT_EQ(sdp.encode(), expected);
    SdpContents again;
    ASSERT_TRUE(SdpContents::parse(sdp.encode(), again));
    EXPECT_EQ(again.encode(), expected);
}

struct BadSdpCase {
    std::string name;
    std::string text;
};
std::ostream& operator<<(std::ostream& os, const BadSdpCase& c) { return os << c.name; }
class SipBadSdpTest : public ::testing::TestWithParam<BadSdpCase> {};
INSTANTIATE_TEST_SUITE_P(Cases, SipBadSdpTest,
                         ::testing::Values(BadSdpCase{"empty", ""}, BadSdpCase{"noVersion", "o=- 1 1 IN IP4 h\r\n"},
                                           BadSdpCase{"shortOrigin", "v=0\r\no=- 1 IN IP4 h\r\n"},
                                           BadSdpCase{"badPort", "v=0\r\nm=audio 70000 RTP/AVP 0\r\n"},
                                           BadSdpCase{"spaceBeforeEquals", "v=0\r\nm =video 3227 RTP/AVP 31\r\n"},
                                           BadSdpCase{"shortMedia", "v=0\r\nm=audio 4000\r\n"}));
TEST_P(SipBadSdpTest, isRefused)
{
    SdpContents sdp;
    EXPECT_FALSE(SdpContents::parse(GetParam().text, sdp));
}

TEST(SipSdp, directionHelpers)
{
    SdpContents sdp;
    ASSERT_TRUE(SdpContents::parse("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n", sdp));
    auto& m = sdp.media.at(0);
    EXPECT_EQ(sdp.direction(m), "sendrecv");
    m.setDirection("sendonly");
    m.setDirection("inactive");
    EXPECT_EQ(sdp.direction(m), "inactive");
    EXPECT_EQ(m.attributeValues("inactive").size(), 1u);
}

TEST(SipMultipart, encodeParseAndFindNested)
{
    MultipartContents inner;
    inner.subtype = "alternative";
    inner.boundary = "inner";
    inner.parts.push_back({{{"Content-Type", "application/sdp"}}, "v=0\r\n"});
    MultipartContents outer;
    outer.boundary = "outer";
    outer.parts.push_back({{{"Content-Type", "text/plain"}}, "hello"});
    outer.parts.push_back({{{"Content-Type", inner.contentTypeValue()}}, inner.encode()});
    MultipartContents parsed;
    ASSERT_TRUE(MultipartContents::parse(outer.contentTypeValue(), outer.encode(), parsed));
    ASSERT_EQ(parsed.parts.size(), 2u);
    const auto sdp = parsed.find("application/sdp");
    ASSERT_TRUE(sdp.has_value());
    EXPECT_EQ(sdp->body, "v=0\r\n");
    EXPECT_FALSE(parsed.find("image/png").has_value());
    MultipartContents bad;
    EXPECT_FALSE(MultipartContents::parse("multipart/mixed", "x", bad));
    EXPECT_FALSE(MultipartContents::parse("multipart/mixed;boundary=zz", "--zz\r\nno end", bad));
}

TEST(SipFrag, statusLine)
{
    EXPECT_EQ(SipFragContents::fromStatus(180, "Ringing").statusCode(), 180);
    EXPECT_EQ(SipFragContents{"garbage"}.statusCode(), 0);
}

} // namespace
} // namespace sip

namespace sip {
namespace {

struct SummaryCase {
    std::string name;
    std::string text;
    bool ok;
    bool waiting;
    std::uint32_t newVoice;
    std::uint32_t oldUrgent;
};
std::ostream& operator<<(std::ostream& os, const SummaryCase& c) { return os << c.name; }
class SipMessageSummaryTest : public ::testing::TestWithParam<SummaryCase> {};
INSTANTIATE_TEST_SUITE_P(
    Rfc3842, SipMessageSummaryTest,
    ::testing::Values(
        SummaryCase{"rfc3842Example",
                    "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\n"
                    "Voice-Message: 2/8 (0/2)\r\n",
                    true, true, 2, 2},
        SummaryCase{"noUrgentPart", "Messages-Waiting: no\r\nVoice-Message: 0/3\r\n", true, false, 0, 0},
        SummaryCase{"missingWaiting", "Voice-Message: 2/8\r\n", false, false, 0, 0},
        SummaryCase{"badWaiting", "Messages-Waiting: maybe\r\n", false, false, 0, 0},
        SummaryCase{"badCount", "Messages-Waiting: yes\r\nVoice-Message: two/8\r\n", false, false, 0, 0},
        SummaryCase{"unclosedUrgent", "Messages-Waiting: yes\r\nVoice-Message: 1/2 (3/4\r\n", false, false, 0, 0}));
TEST_P(SipMessageSummaryTest, parsesAndRoundTrips)
{
    MessageSummaryContents summary;
    ASSERT_EQ(MessageSummaryContents::parse(GetParam().text, summary), GetParam().ok);
    if (!GetParam().ok)
        return;
    EXPECT_EQ(summary.waiting, GetParam().waiting);
    ASSERT_EQ(summary.counts.size(), 1u);
    EXPECT_EQ(summary.counts[0].newCount, GetParam().newVoice);
    EXPECT_EQ(summary.counts[0].oldUrgent, GetParam().oldUrgent);
    MessageSummaryContents again;
    ASSERT_TRUE(MessageSummaryContents::parse(summary.encode(), again));
    EXPECT_EQ(again.encode(), summary.encode());
}

} // namespace
} // namespace sip
