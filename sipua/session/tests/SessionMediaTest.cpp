#include "sipua/mediacmd/MediaManager.hpp"
#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/session/DialogSession.hpp"
#include "sipua/session/SessionMediaTarget.hpp"
#include "sipua/session/SessionPorts.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/ToneAnalysis.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

/// What one session's channel played out (stream kind 4: the decoded remote audio).
struct Heard {
    std::mutex mutex;
    std::vector<std::int16_t> samples;
    int rate = 0;

    static void onAudio(void* user, int, int kind, const short* pcm, int bytes, int rate)
    {
        auto* heard = static_cast<Heard*>(user);
        if (kind != 4)
            return;
        std::lock_guard lock(heard->mutex);
        heard->rate = rate;
        heard->samples.insert(heard->samples.end(), pcm, pcm + bytes / 2);
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    /// The tone of what came after `from`.
    media::testing::ToneReport toneAfter(std::size_t from)
    {
        std::lock_guard lock(mutex);
        return media::testing::analyzeTone(samples.data() + from, samples.size() - from, rate);
    }
};

void writeSine(const std::string& path, double hz)
{
    media::WavWriter writer;
    ASSERT_EQ(writer.open(path, 8000), media::WavResult::Ok);
    const auto pcm = media::testing::sine(hz, 8000, 8000);
    ASSERT_EQ(writer.write(pcm.data(), pcm.size()), media::WavResult::Ok);
    ASSERT_EQ(writer.close(), media::WavResult::Ok);
}

/// Pools on ports nobody holds now: other tests bind loopback ports alongside.
bool setFreeRange(PortRange& pools)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto ports = test::freeUdpPorts(1);
        if (ports.empty())
            return false;
        const int base = (ports[0] & ~1) > 60000 ? 50000 : ports[0] & ~1;
        bool free = true;
        for (int port = base; port < base + 8; ++port)
            free = free && test::canBindLoopback(SOCK_DGRAM, static_cast<std::uint16_t>(port));
        if (free && pools.setPortRange(base, base + 8, base + 100, base + 108) == PortRangeResult::Ok)
            return true;
    }
    return false;
}

std::int32_t post(MediaManager& manager, MediaCommandType type, DialogSession* session = nullptr)
{
    auto command = std::make_unique<MediaManagerParameters>();
    command->type = type;
    command->session = session;
    return manager.postCommand(std::move(command));
}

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
