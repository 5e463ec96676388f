#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/session/DialogSession.hpp"
#include "sipua/session/SessionPorts.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace Vantrel {
namespace {

struct Library {
    Library()
    {
        EXPECT_EQ(codecs.addAudioCodec(0), CodecResult::Ok);
        settings.codecList = &codecs;
        settings.clock = &clock;
        settings.random = &random;
    }
    CodecList codecs;
    sip::ManualClock clock;
    sip::SequenceRandom random;
    SdpSettings settings;
};

DialogSession makeSession(Library& library, VantMedia* media = nullptr)
{
    return DialogSession(nullptr, library.settings, media ? media->getVoiceEngine() : nullptr,
                         media ? media->getVideoEngine() : nullptr, kSrtpNone, 352, 288, 1, 1, false);
}

TEST(DialogSession, startsFromTheClockWithFreshKeys)
{
    Library library;
    DialogSession session(nullptr, library.settings, nullptr, nullptr, kSrtpOptional, 352, 288, 4, 9, true);
    EXPECT_EQ(session.originSessionId, 1767225600);
    EXPECT_EQ(session.originVersion, 1);
    EXPECT_EQ(session.audioKey80.size(), 40u);
    EXPECT_NE(session.audioKey80, session.audioKey32);
    EXPECT_NE(session.audioKey80, session.videoKey80);
    EXPECT_EQ(session.audioChannelId, -1);
    EXPECT_EQ(session.videoChannelId, -1);
    EXPECT_EQ(session.audioRtpSocket, -1);
    EXPECT_EQ(session.recordAudioFormat, 1);
    EXPECT_EQ(session.recordVideoCodec, -1);
    EXPECT_TRUE(session.encryptedTransport);
    EXPECT_EQ(session.srtpPolicy, kSrtpOptional);
}

struct ReadyCase {
    const char* name;
    bool connected, localHold, remoteAudioHold, muteOutgoingAudio;
    std::int32_t want;
};
std::ostream& operator<<(std::ostream& os, const ReadyCase& c) { return os << c.name; }

class MediaReadyTest : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(MediaReadyTest, checksInOrder)
{
    Library library;
    DialogSession session = makeSession(library);
    const ReadyCase& c = GetParam();
    session.connected = c.connected;
    session.localHold = c.localHold;
    session.remoteAudioHold = c.remoteAudioHold;
    session.muteOutgoingAudio = c.muteOutgoingAudio;
    EXPECT_EQ(session.checkMediaReady(), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    States, MediaReadyTest,
    ::testing::Values(ReadyCase{"ready", true, false, false, false, 0},
                      ReadyCase{"notConnectedComesFirst", false, true, true, true, kSessionNotReady},
                      ReadyCase{"localHold", true, true, false, true, kSessionOnHold},
                      ReadyCase{"remoteHold", true, false, true, false, kSessionOnHold},
                      ReadyCase{"outgoingMuted", true, false, false, true, kOutgoingAudioMuted}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DialogSession, sendVideoRefusesOnlyWhatWouldSend)
{
    Library library;
    DialogSession session = makeSession(library);
    EXPECT_EQ(session.sendVideo(true), kSessionNotReady);
    session.videoChannelId = 3;   // as the video engine would give it
    session.localHold = true;
    EXPECT_EQ(session.sendVideo(true), kSessionOnHold);
    EXPECT_EQ(session.sendVideo(false), 0);
    session.localHold = false;
    session.muteOutgoingVideo = true;
    EXPECT_EQ(session.sendVideo(true), kOutgoingVideoMuted);
    session.muteOutgoingVideo = false;
    EXPECT_EQ(session.sendVideo(true), 0);
    EXPECT_TRUE(session.sendingVideo);
}

TEST(DialogSession, recordTextsTooLongAreNotStored)
{
    Library library;
    DialogSession session = makeSession(library);
    EXPECT_EQ(session.startRecord("/rec", "call", true, 2, 1, 125, 1), 0);
    EXPECT_EQ(session.startRecord(std::string(300, 'f'), "next", false, 1, 0, -1, 0), 0);
    EXPECT_TRUE(session.recordRequested);
    EXPECT_EQ(session.recordFolder, "/rec");
    EXPECT_EQ(session.recordFileName, "next");
    EXPECT_EQ(session.startRecord("/x", std::string(256, 'n'), false, 1, 0, -1, 0), 0);
    EXPECT_EQ(session.recordFileName, "next");
    EXPECT_EQ(session.startRecord(std::string(255, 'f'), "n", false, 1, 0, -1, 0), 0);
    EXPECT_EQ(session.recordFolder.size(), 255u);
}

// A remote SDP whose audio port was 0 leaves nothing to send to.
TEST(DialogSession, noChannelWithoutBothPortsAndCodecs)
{
    Library library;
    VantMedia media;
    ASSERT_EQ(media.initialize(1, 1, nullptr, -1), 0);
    DialogSession session = makeSession(library, &media);
    session.localIp = "127.0.0.1";
    session.localAudioRtpPort = 40000;
    const std::string offer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                              "m=audio 0 RTP/AVP 0\r\n";
    ASSERT_EQ(session.readRemoteSdp(offer), kSdpAccepted);
    EXPECT_FALSE(session.hasAudio());
    EXPECT_EQ(session.createAudioChannel(), -1);
    EXPECT_EQ(session.audioChannelId, -1);
    EXPECT_FALSE(session.updateAudioChannel());
    session.releaseAudioCodecs();
    session.remoteAudioRtpPort = 5000;
    EXPECT_EQ(session.createAudioChannel(), -1);
    EXPECT_EQ(session.createVideoChannel(), -1);
}

/// The call manager's lookup: one name known.
class OneName : public RemoteAddressResolver {
public:
    bool resolveIpv6Address(const std::string& host, std::string& address) const override
    {
        if (host != "peer.test")
            return false;
        address = "::1";
        return true;
    }
};

TEST(DialogSession, remoteAddressGoesThroughTheCallManagersLookup)
{
    Library library;
    VantMedia media;
    ASSERT_EQ(media.initialize(1, 1, nullptr, -1), 0);
    OneName lookup;
    for (const auto& [host, want] : {std::pair<std::string, std::string>{"peer.test", "::1"},
                                     std::pair<std::string, std::string>{"192.0.2.7", "192.0.2.7"}}) {
        DialogSession session(&lookup, library.settings, media.getVoiceEngine(), media.getVideoEngine(), kSrtpNone,
                              352, 288, 1, 1, false);
        session.localIp = "::1";
        session.localAudioRtpPort = 40000;
        const std::string offer = "v=0\r\no=- 1 1 IN IP4 192.0.2.7\r\ns=-\r\nc=IN IP4 " + host
                                  + "\r\nt=0 0\r\nm=audio 5000 RTP/AVP 0\r\n";
        ASSERT_EQ(session.readRemoteSdp(offer), kSdpAccepted) << host;
        const int channel = session.createAudioChannel();
        EXPECT_EQ(session.remoteAudioAddress, want) << host;
        if (channel >= 0)
            media.getVoiceEngine()->releaseChannel(channel);
    }
}

TEST(SessionPorts, pairsGoBackWhenTheCallEnds)
{
    PortRange pools;
    ASSERT_EQ(pools.setPortRange(30000, 30010, 31000, 31010), PortRangeResult::Ok);
    const std::size_t audioPairs = pools.freeAudioPairs();
    const std::size_t videoPairs = pools.freeVideoPairs();
    DialogConnection first, second;
    ASSERT_TRUE(takeMediaPorts(pools, first, true, true));
    ASSERT_TRUE(takeMediaPorts(pools, second, true, false));
    EXPECT_EQ(first.localAudioRtcpPort, first.localAudioRtpPort + 1);
    EXPECT_NE(first.localAudioRtpPort, second.localAudioRtpPort);
    EXPECT_EQ(second.localVideoRtpPort, 0);
    EXPECT_EQ(pools.freeAudioPairs(), audioPairs - 2);
    returnMediaPorts(pools, first);
    returnMediaPorts(pools, first);   // a second end gives nothing back twice
    returnMediaPorts(pools, second);
    EXPECT_EQ(pools.freeAudioPairs(), audioPairs);
    EXPECT_EQ(pools.freeVideoPairs(), videoPairs);
    EXPECT_EQ(first.localAudioRtpPort, 0);
}

TEST(SessionPorts, aDroppedMediumGivesItsPairBackAndKeepsTheOther)
{
    PortRange pools;
    ASSERT_EQ(pools.setPortRange(30000, 30010, 31000, 31010), PortRangeResult::Ok);
    const std::size_t audioPairs = pools.freeAudioPairs();
    const std::size_t videoPairs = pools.freeVideoPairs();
    DialogConnection call;
    ASSERT_TRUE(takeMediaPorts(pools, call, true, true));
    const int audioPort = call.localAudioRtpPort;
    returnMediumPorts(pools, call, false, true);
    EXPECT_EQ(call.localVideoRtpPort, 0);
    EXPECT_EQ(call.localVideoRtcpPort, 0);
    EXPECT_EQ(call.localAudioRtpPort, audioPort);
    EXPECT_EQ(pools.freeVideoPairs(), videoPairs);
    EXPECT_EQ(pools.freeAudioPairs(), audioPairs - 1);
    // The call's end gives back what it still holds, and nothing twice.
    returnMediaPorts(pools, call);
    EXPECT_EQ(pools.freeAudioPairs(), audioPairs);
    EXPECT_EQ(pools.freeVideoPairs(), videoPairs);
}

TEST(SessionPorts, aMissingPairKeepsNothing)
{
    PortRange pools;
    ASSERT_EQ(pools.setPortRange(30000, 30010, 31000, 31010), PortRangeResult::Ok);
    const std::size_t audioPairs = pools.freeAudioPairs();
    std::vector<DialogConnection> calls(pools.freeVideoPairs());
    for (auto& call : calls)
        ASSERT_TRUE(takeMediaPorts(pools, call, false, true));
    DialogConnection late;
    EXPECT_FALSE(takeMediaPorts(pools, late, true, true));
    EXPECT_EQ(late.localAudioRtpPort, 0);
    EXPECT_EQ(pools.freeAudioPairs(), audioPairs);
}

}  // namespace
}  // namespace Vantrel
