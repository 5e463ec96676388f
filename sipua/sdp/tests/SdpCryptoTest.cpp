#include "sipua/sdp/MediaDirection.hpp"
#include "sipua/sdp/SdpCrypto.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

// Values written to RFC 4568 section 9.1's grammar: lifetimes plain and as powers, key
// indexes with their lengths, several key parameters, session parameters.
struct ValueCase {
    std::string name;
    std::string value;
    bool usable;
    std::int32_t tag;
    std::int32_t suite;
    std::string key;
};
std::ostream& operator<<(std::ostream& os, const ValueCase& c) { return os << c.name; }

class SdesCryptoTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SdesCryptoTest, readsTagSuiteAndKey)
{
    const ValueCase& c = GetParam();
    SdesCrypto crypto;
    crypto.key = "before";
    ASSERT_EQ(parseSdesCrypto(c.value, crypto), c.usable);
    if (c.usable) {
        EXPECT_EQ(crypto.tag, c.tag);
        EXPECT_EQ(crypto.suite, c.suite);
        EXPECT_EQ(crypto.key, c.key);
    } else {
        EXPECT_EQ(crypto.key, "before");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SdesCryptoTest,
    ::testing::Values(
        ValueCase{"lifetimeAndKeyIndex", "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32",
                  true, 1, kCryptoSuite80, "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR"},
        ValueCase{"bareKey", "7 AES_CM_128_HMAC_SHA1_32 inline:QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5", true, 7,
                  kCryptoSuite32, "QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5"},
        ValueCase{"lastOfTwoKeysCounts",
                  "2 AES_CM_128_HMAC_SHA1_32 inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm|2^20|1:4;"
                  "inline:QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5|2^20|2:4 FEC_ORDER=FEC_SRTP",
                  true, 2, kCryptoSuite32, "QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5"},
        ValueCase{"plainLifetimeAndSessionParameters",
                  "3 AES_CM_128_HMAC_SHA1_80 inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj|1048576 KDR=1 "
                  "UNENCRYPTED_SRTCP WSH=64",
                  true, 3, kCryptoSuite80, "d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj"},
        ValueCase{"suiteAndMethodInAnyCase", "1 aes_cm_128_hmac_sha1_80 INLINE:abc|2^31", true, 1, kCryptoSuite80, "abc"},
        ValueCase{"otherMethodKeepsItsWholeText", "1 AES_CM_128_HMAC_SHA1_80 uri:https://keys.example.com/k|x", true, 1,
                  kCryptoSuite80, "https://keys.example.com/k|x"},
        ValueCase{"runsOfBlanks", "4  AES_CM_128_HMAC_SHA1_80\tinline:abc", true, 4, kCryptoSuite80, "abc"},
        ValueCase{"unknownSuite", "1 F8_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm", false, 0,
                  0, ""},
        ValueCase{"keyParameterWithoutColon", "1 AES_CM_128_HMAC_SHA1_80 inlinePS1uQCVee", false, 0, 0, ""},
        ValueCase{"secondKeyParameterWithoutColon", "1 AES_CM_128_HMAC_SHA1_80 inline:abc;junk", false, 0, 0, ""},
        ValueCase{"emptyKey", "1 AES_CM_128_HMAC_SHA1_80 inline:|2^20", false, 0, 0, ""},
        ValueCase{"tagNotANumber", "x AES_CM_128_HMAC_SHA1_80 inline:abc", false, 0, 0, ""},
        ValueCase{"negativeTag", "-1 AES_CM_128_HMAC_SHA1_80 inline:abc", false, 0, 0, ""},
        ValueCase{"tagTooLarge", "99999999999 AES_CM_128_HMAC_SHA1_80 inline:abc", false, 0, 0, ""},
        ValueCase{"noKeyParameters", "1 AES_CM_128_HMAC_SHA1_80", false, 0, 0, ""},
        ValueCase{"empty", "", false, 0, 0, ""}),
    [](const auto& info) { return info.param.name; });

sip::SdpContents sdpOf(const std::string& text)
{
    sip::SdpContents sdp;
    EXPECT_TRUE(sip::SdpContents::parse(text, sdp)) << text;
    return sdp;
}

const std::string kHead = "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n";

struct SdpCase {
    std::string name;
    std::string media;
    bool result;
    RemoteCryptoState want;
};
std::ostream& operator<<(std::ostream& os, const SdpCase& c) { return os << c.name; }

class CryptoAttributesTest : public ::testing::TestWithParam<SdpCase> {};

TEST_P(CryptoAttributesTest, takesTheFirstUsableValuePerMedium)
{
    const SdpCase& c = GetParam();
    RemoteCryptoState state;
    state.audioCryptoSuite = 9;   // what an earlier SDP left
    state.remoteAudioKey = "earlier";
    EXPECT_EQ(parseCryptoAttributes(sdpOf(kHead + c.media), state), c.result);
    EXPECT_EQ(state.audioCryptoSuite, c.want.audioCryptoSuite);
    EXPECT_EQ(state.remoteAudioKey, c.want.remoteAudioKey);
    EXPECT_EQ(state.videoCryptoSuite, c.want.videoCryptoSuite);
    EXPECT_EQ(state.remoteVideoKey, c.want.remoteVideoKey);
}

INSTANTIATE_TEST_SUITE_P(
    Sdps, CryptoAttributesTest,
    ::testing::Values(
        SdpCase{"firstUsableOfSeveral",
                "m=audio 49170 RTP/SAVP 0\r\n"
                "a=crypto:1 F8_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm\r\n"
                "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5|2^20\r\n"
                "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR\r\n",
                true, {kCryptoSuite32, 0, "QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5", ""}},
        SdpCase{"audioAndVideo",
                "m=audio 49170 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:audiokey\r\n"
                "m=video 51372 RTP/SAVP 99\r\na=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:videokey\r\n",
                true, {kCryptoSuite80, kCryptoSuite32, "audiokey", "videokey"}},
        SdpCase{"onlyUnknownSuiteKeepsTheEarlierChoice",
                "m=audio 49170 RTP/SAVP 0\r\na=crypto:1 F8_128_HMAC_SHA1_80 inline:abc\r\n", false,
                {9, 0, "earlier", ""}},
        SdpCase{"noCryptoAtAll", "m=audio 49170 RTP/AVP 0\r\n", false, {9, 0, "earlier", ""}},
        SdpCase{"videoIsReadAfterAnAudioWithout",
                "m=audio 49170 RTP/AVP 0\r\n"
                "m=video 51372 RTP/SAVP 99\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:videokey\r\n",
                false, {9, kCryptoSuite80, "earlier", "videokey"}},
        SdpCase{"otherMediaAreSkipped",
                "m=audio 49170 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:audiokey\r\n"
                "m=application 5000 UDP/BFCP *\r\n",
                true, {kCryptoSuite80, 0, "audiokey", ""}},
        SdpCase{"mediaNameInCapitals",
                "m=AUDIO 49170 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:audiokey\r\n", true,
                {kCryptoSuite80, 0, "audiokey", ""}}),
    [](const auto& info) { return info.param.name; });

struct DirectionCase {
    std::string name;
    std::string sessionAttributes;
    std::string mediaAttributes;
    std::int32_t remote;
    std::int32_t local;
};
std::ostream& operator<<(std::ostream& os, const DirectionCase& c) { return os << c.name; }

class MediaDirectionTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(MediaDirectionTest, answersTheRemoteDirection)
{
    const DirectionCase& c = GetParam();
    const sip::SdpContents sdp = sdpOf(kHead + c.sessionAttributes + "m=audio 49170 RTP/AVP 0\r\n" + c.mediaAttributes);
    std::int32_t remote = kInactive;   // what an earlier SDP left
    std::int32_t local = kRecvOnly;
    parseMediaDirection(sdp, sdp.media.front(), remote, local);
    EXPECT_EQ(remote, c.remote);
    EXPECT_EQ(local, c.local);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, MediaDirectionTest,
    ::testing::Values(DirectionCase{"sendrecv", "", "a=sendrecv\r\n", kSendRecv, kSendRecv},
                      DirectionCase{"sendonlyIsAnsweredRecvonly", "", "a=sendonly\r\n", kSendOnly, kRecvOnly},
                      DirectionCase{"recvonlyIsAnsweredSendonly", "", "a=recvonly\r\n", kRecvOnly, kSendOnly},
                      DirectionCase{"inactive", "", "a=inactive\r\n", kInactive, kInactive},
                      DirectionCase{"noneKeepsThePrevious", "", "a=rtpmap:0 PCMU/8000\r\n", kInactive, kRecvOnly},
                      DirectionCase{"sessionLevelHold", "a=sendonly\r\n", "", kSendOnly, kRecvOnly},
                      DirectionCase{"ownDirectionBeatsTheSessions", "a=sendonly\r\n", "a=sendrecv\r\n", kSendRecv,
                                    kSendRecv},
                      DirectionCase{"sendrecvIsLookedForFirst", "", "a=inactive\r\na=sendrecv\r\n", kSendRecv,
                                    kSendRecv}),
    [](const auto& info) { return info.param.name; });

// RFC 4566 section 5's example: recvonly at session level holds for both descriptions.
TEST(MediaDirection, rfc4566ExampleSessionLevelRecvonly)
{
    const sip::SdpContents sdp = sdpOf("v=0\r\n"
                                       "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5\r\n"
                                       "s=SDP Seminar\r\n"
                                       "i=A Seminar on the session description protocol\r\n"
                                       "u=http://www.example.com/seminars/sdp.pdf\r\n"
                                       "e=j.doe@example.com (Jane Doe)\r\n"
                                       "c=IN IP4 224.2.17.12/127\r\n"
                                       "t=2873397496 2873404696\r\n"
                                       "a=recvonly\r\n"
                                       "m=audio 49170 RTP/AVP 0\r\n"
                                       "m=video 51372 RTP/AVP 99\r\n"
                                       "a=rtpmap:99 h263-1998/90000\r\n");
    ASSERT_EQ(sdp.media.size(), 2u);
    for (const auto& medium : sdp.media) {
        std::int32_t remote = kSendRecv;
        std::int32_t local = kSendRecv;
        parseMediaDirection(sdp, medium, remote, local);
        EXPECT_EQ(remote, kRecvOnly) << medium.type;
        EXPECT_EQ(local, kSendOnly) << medium.type;
    }
    RemoteCryptoState state;
    EXPECT_FALSE(parseCryptoAttributes(sdp, state));
}

}  // namespace
}  // namespace Vantrel
