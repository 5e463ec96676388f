#include "sipua/mediacmd/MediaManager.hpp"
#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/session/DialogSession.hpp"
#include "sipua/session/SessionMediaTarget.hpp"
#include "sipua/session/SessionPorts.hpp"

#include "sipua/session/tests/SessionTesting.hpp"

#include "sip/tests/support/SocketDescriptors.hpp"

#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;
using test::Heard;
using test::post;
using test::setFreeRange;
using test::writeSine;

/// Two call sessions on one media engine, their SDP exchanged as the call manager does it.
struct LoopbackCall {
    LoopbackCall()
    {
        EXPECT_EQ(codecs.addAudioCodec(0), CodecResult::Ok);
        EXPECT_EQ(codecs.addAudioCodec(8), CodecResult::Ok);
        settings.codecList = &codecs;
        manager.start();
    }
    ~LoopbackCall()
    {
        for (auto* session : {a.get(), b.get()})
            if (session) {
                manager.releaseVideoChannel(session);
                manager.releaseAudioChannel(session);
                returnMediaPorts(pools, *session);
            }
        post(manager, kReleaseMediaEngine);
        manager.stop();
    }
    std::unique_ptr<DialogSession> makeSession(int id)
    {
        auto session = std::make_unique<DialogSession>(nullptr, settings, target.voiceEngine(),
                                                       target.videoEngine(), kSrtpOptional, 352, 288, 1, id, false);
        session->localIp = "127.0.0.1";
        EXPECT_TRUE(takeMediaPorts(pools, *session, true, false));
        return session;
    }
    /// `from` offers, `to` answers with the directions the call manager passes.
    void exchange(DialogSession& from, DialogSession& to, bool fromCapabilities, std::int32_t direction)
    {
        std::string offer;
        ASSERT_TRUE(from.buildLocalSdp(offer, fromCapabilities, direction, kNoMedium));
        ASSERT_EQ(to.readRemoteSdp(offer), kSdpAccepted) << offer;
        const AnswerDirections directions = answerDirections(to, to, false);
        std::string answer;
        ASSERT_TRUE(to.buildLocalAnswer(answer, directions.audio, directions.video));
        ASSERT_EQ(from.readRemoteSdp(answer), kSdpAccepted) << answer;
    }
    int packetsSent(DialogSession& session)
    {
        int bytesSent = 0, sent = 0, bytesReceived = 0, received = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, rtt = 0;
        (void)target.voiceEngine()->getRtcpStatistics(session.audioChannelId, bytesSent, sent, bytesReceived,
                                                     received, a1, a2, a3, a4, rtt);
        return sent;
    }

    CodecList codecs;
    SdpSettings settings;
    PortRange pools;
    SessionMediaTarget target;
    MediaManager manager{&target};
    std::unique_ptr<DialogSession> a, b;
};

// A calls B with SRTP offered: B hears A's tone; A holds B (sendonly): B stops sending and
// still hears A; unhold resumes B; the ports go back to the pools when the calls end.
TEST(SessionMedia, offerAnswerCallCarriesAudioAndHoldStopsSending)
{
    test::TempDir dir("sipua-session");
    writeSine(dir.file("tone.wav"), 1000);
    LoopbackCall call;
    ASSERT_TRUE(setFreeRange(call.pools));
    const std::size_t freePairs = call.pools.freeAudioPairs();
    ASSERT_EQ(post(call.manager, kCreateMediaEngine), 0);
    call.a = call.makeSession(1);
    call.b = call.makeSession(2);
    DialogSession& a = *call.a;
    DialogSession& b = *call.b;
    EXPECT_EQ(call.pools.freeAudioPairs(), freePairs - 2);

    call.exchange(a, b, true, kSendRecv);
    EXPECT_EQ(a.audioCryptoSuite, kCryptoSuite80);
    EXPECT_EQ(b.audioCryptoSuite, kCryptoSuite80);
    EXPECT_EQ(b.remoteAudioRtpPort, a.localAudioRtpPort);
    EXPECT_EQ(a.remoteAudioRtcpPort, b.localAudioRtcpPort);
    a.connected = b.connected = true;
    ASSERT_GE(post(call.manager, kCreateAudioChannel, &a), 0);
    ASSERT_GE(post(call.manager, kCreateAudioChannel, &b), 0);
    ASSERT_GE(a.audioChannelId, 0);
    ASSERT_GE(b.audioChannelId, 0);
    EXPECT_EQ(post(call.manager, kCreateAudioChannel, &a), -1);   // one channel per session

    IVoiceEngine& voice = *call.target.voiceEngine();
    Heard heardByB, heardByA;
    ASSERT_EQ(voice.enableAudioStreamCallback(b.audioChannelId, true, 4, &heardByB, Heard::onAudio), 0);
    ASSERT_EQ(voice.enableAudioStreamCallback(a.audioChannelId, true, 4, &heardByA, Heard::onAudio), 0);
    ASSERT_EQ(voice.playFileToRemote(a.audioChannelId, 0, dir.file("tone.wav").c_str(), 8000, true, nullptr, nullptr),
              0);
    ASSERT_TRUE(test::waitFor([&] { return heardByB.size() >= 16000; }, 10s));
    EXPECT_NEAR(heardByB.toneAfter(6000).frequency, 1000, 10);
    EXPECT_GT(call.packetsSent(b), 0);

    // Hold: A re-offers sendonly, B answers recvonly and stops sending.
    call.exchange(a, b, false, kSendOnly);
    EXPECT_EQ(b.remoteAudioDirection, kSendOnly);
    EXPECT_EQ(b.localAudioDirection, kRecvOnly);
    EXPECT_EQ(a.remoteAudioDirection, kRecvOnly);
    ASSERT_EQ(post(call.manager, kUpdateAudioChannel, &b), 0);
    ASSERT_EQ(post(call.manager, kUpdateAudioChannel, &a), 0);
    const int sentAtHold = call.packetsSent(b);
    const std::size_t heardAtHold = heardByB.size();
    ASSERT_TRUE(test::waitFor([&] { return heardByB.size() >= heardAtHold + 16000; }, 10s));
    EXPECT_LE(call.packetsSent(b), sentAtHold + 1);   // one may have been on its way
    EXPECT_NEAR(heardByB.toneAfter(heardAtHold + 4000).frequency, 1000, 10);

    // Unhold: both send again.
    call.exchange(a, b, false, kSendRecv);
    ASSERT_EQ(post(call.manager, kUpdateAudioChannel, &b), 0);
    ASSERT_EQ(post(call.manager, kUpdateAudioChannel, &a), 0);
    ASSERT_TRUE(test::waitFor([&] { return call.packetsSent(b) > sentAtHold + 10; }, 10s));

    ASSERT_EQ(voice.enableAudioStreamCallback(b.audioChannelId, false, 4, nullptr, nullptr), 0);
    ASSERT_EQ(voice.enableAudioStreamCallback(a.audioChannelId, false, 4, nullptr, nullptr), 0);
    for (DialogSession* session : {&a, &b}) {
        EXPECT_EQ(call.manager.releaseVideoChannel(session), 0);
        EXPECT_EQ(call.manager.releaseAudioChannel(session), 0);
        EXPECT_EQ(session->audioChannelId, -1);
        returnMediaPorts(call.pools, *session);
    }
    EXPECT_EQ(call.pools.freeAudioPairs(), freePairs);
}

// A call offered "sendonly": the answerer's new channel sends nothing, the offerer's
// (answered "recvonly") sends its tone.
// The RTP and RTCP sockets of a call, held for the offer and then the channel's own, are
// not left to a program the host starts.
TEST(SessionMedia, mediaSocketsAreNotInheritedByChildProcesses)
{
    LoopbackCall call;
    ASSERT_TRUE(setFreeRange(call.pools));
    ASSERT_EQ(post(call.manager, kCreateMediaEngine), 0);
    call.a = call.makeSession(1);
    call.b = call.makeSession(2);
    call.exchange(*call.a, *call.b, true, kSendRecv);
    call.a->connected = call.b->connected = true;
    ASSERT_GE(post(call.manager, kCreateAudioChannel, call.a.get()), 0);
    ASSERT_GE(post(call.manager, kCreateAudioChannel, call.b.get()), 0);
    for (const DialogSession* session : {call.a.get(), call.b.get()})
        for (const int port : {session->localAudioRtpPort, session->localAudioRtcpPort}) {
            const auto sockets = sip::test::socketsOnPort(static_cast<std::uint16_t>(port));
            EXPECT_FALSE(sockets.empty()) << "port " << port;
            for (const auto& socket : sockets)
                EXPECT_TRUE(socket.closeOnExec) << "port " << port << " descriptor " << socket.fd;
        }
}

TEST(SessionMedia, sendonlyOfferMakesChannelsThatSendOneWay)
{
    test::TempDir dir("sipua-session");
    writeSine(dir.file("tone.wav"), 700);
    LoopbackCall call;
    ASSERT_TRUE(setFreeRange(call.pools));
    ASSERT_EQ(post(call.manager, kCreateMediaEngine), 0);
    call.a = call.makeSession(1);
    call.b = call.makeSession(2);
    DialogSession& a = *call.a;
    DialogSession& b = *call.b;
    call.exchange(a, b, true, kSendOnly);
    EXPECT_EQ(a.remoteAudioDirection, kRecvOnly);
    ASSERT_GE(post(call.manager, kCreateAudioChannel, &a), 0);
    ASSERT_GE(post(call.manager, kCreateAudioChannel, &b), 0);
    IVoiceEngine& voice = *call.target.voiceEngine();
    Heard heardByB;
    ASSERT_EQ(voice.enableAudioStreamCallback(b.audioChannelId, true, 4, &heardByB, Heard::onAudio), 0);
    ASSERT_EQ(voice.playFileToRemote(a.audioChannelId, 0, dir.file("tone.wav").c_str(), 8000, true, nullptr, nullptr),
              0);
    ASSERT_TRUE(test::waitFor([&] { return heardByB.size() >= 16000; }, 10s));
    EXPECT_NEAR(heardByB.toneAfter(6000).frequency, 700, 7);
    EXPECT_EQ(call.packetsSent(b), 0);
    EXPECT_GT(call.packetsSent(a), 0);
    ASSERT_EQ(voice.enableAudioStreamCallback(b.audioChannelId, false, 4, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace Vantrel
