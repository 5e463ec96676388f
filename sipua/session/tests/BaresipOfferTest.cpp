#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/session/DialogSession.hpp"
#include "sipua/session/SessionMediaTarget.hpp"
#include "sipua/session/SessionPorts.hpp"
#include "sipua/session/tests/BaresipCall.hpp"
#include "sipua/session/tests/SessionTesting.hpp"

#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <sstream>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

struct PeerCase {
    const char* name;
    std::vector<int> audio;     // enabled, in order
    std::int32_t srtpPolicy;
    const char* baresipCodecs;  // its account's audio_codecs
    bool srtp;                  // its account asks for SDES
    int wantCodec;              // what the call must end up with
    std::int32_t wantSuite;
};
std::ostream& operator<<(std::ostream& os, const PeerCase& c) { return os << c.name; }

class BaresipOffer : public ::testing::TestWithParam<PeerCase> {};

// baresip answers an offer we built; its answer goes through our reader, and its sine
// (1000 Hz) arrives through the channel made from the negotiated call.
TEST_P(BaresipOffer, peerAcceptsOurOffer)
{
    const PeerCase& c = GetParam();
    test::TempDir dir("sipua-baresip");
    ASSERT_FALSE(dir.path().empty());
    CodecList codecs;
    for (int id : c.audio)
        ASSERT_EQ(codecs.addAudioCodec(id), CodecResult::Ok);
    codecs.ptime = 20;
    SdpSettings settings;
    settings.codecList = &codecs;
    PortRange pools;
    ASSERT_TRUE(test::setFreeRange(pools));
    SessionMediaTarget target;
    MediaManager manager(&target);
    manager.start();
    ASSERT_EQ(test::post(manager, kCreateMediaEngine), 0);
    DialogSession session(nullptr, settings, target.voiceEngine(), target.videoEngine(), c.srtpPolicy, 352, 288, 1, 1,
                          false);
    session.localIp = "127.0.0.1";
    ASSERT_TRUE(takeMediaPorts(pools, session, true, false));
    std::string offer;
    ASSERT_TRUE(session.buildLocalSdp(offer, true, kSendRecv, kNoMedium));

    test::BaresipCall call;
    ASSERT_TRUE(call.start(offer, dir.path(), c.baresipCodecs, c.srtp, false, 3000)) << call.failure
                                                                                      << "\nour offer:\n" << offer;
    const std::string& folder = call.folder;
    auto& sipp = call.sipp;
    auto& baresip = call.baresip;
    const std::string& answer = call.answer;
    ASSERT_EQ(session.readRemoteSdp(answer), kSdpAccepted) << answer;
    ASSERT_FALSE(session.audioCodecs.empty());
    EXPECT_EQ(session.audioCodecs.front()->getCodecId(), c.wantCodec) << answer;
    EXPECT_EQ(session.audioCryptoSuite, c.wantSuite) << answer;
    EXPECT_EQ(session.remoteAudioAddress, "127.0.0.1");
    session.connected = true;
    ASSERT_GE(test::post(manager, kCreateAudioChannel, &session), 0) << answer;
    test::Heard heard;
    IVoiceEngine& voice = *target.voiceEngine();
    ASSERT_EQ(voice.enableAudioStreamCallback(session.audioChannelId, true, 4, &heard, test::Heard::onAudio), 0);
    EXPECT_TRUE(test::waitFor([&] { return heard.size() >= 16000; }, 10s));
    ASSERT_EQ(voice.enableAudioStreamCallback(session.audioChannelId, false, 4, nullptr, nullptr), 0);
    EXPECT_NEAR(heard.toneAfter(8000).frequency, 1000, 10) << test::readFile(folder + "/baresip.log") << answer;

    EXPECT_EQ(sipp->wait(20s), std::optional<int>(0)) << test::readFile(folder + "/sipp.log");
    baresip->terminate();
    (void)baresip->wait(10s);
    EXPECT_EQ(manager.releaseAudioChannel(&session), 0);
    returnMediaPorts(pools, session);
    (void)test::post(manager, kReleaseMediaEngine);
    manager.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Offers, BaresipOffer,
    ::testing::Values(PeerCase{"plainPcmaChosenFromTwo", {0, 8}, kSrtpNone, "PCMA", false, 8, kCryptoSuiteNone},
                      PeerCase{"sdesOfferedAsOptional", {0}, kSrtpOptional, "PCMU", true, 0, kCryptoSuite80}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vantrel
