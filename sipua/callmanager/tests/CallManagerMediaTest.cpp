// The codec, media-setting and media operations of the instance, with its real media
// engine on the null device.
#include "sipua/callmanager/CallManager.hpp"
#include "sipua/callmanager/CodecBitrates.hpp"

#include "sipua/events/WindowsCallbackWrapper.hpp"
#include "sipua/sdp/MediaDirection.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace Vantrel {
namespace {

// Compares the exact integer that CallManager's media calls return, first through tables of
// lambdas run on a manager before and after initialize, then through calls on a manager that holds
// a session. A table row is an OperationCase, and its lambda gets a fresh manager, so no row
// depends on what another one left behind. The session tests also read effects back from the
// DialogSession fields or from the SDP text that buildLocalSdp writes. No peer takes part: where a
// test needs a connected or held call, it sets the session's flags itself.
struct OperationCase {
    const char* name;
    std::function<int(CallManager&)> run;
    int result;
};

// GoogleTest prints the parameter of a failing row through this; without it the row would show up
// as raw bytes, since std::function has no printed form.
std::ostream& operator<<(std::ostream& out, const OperationCase& c) { return out << c.name; }

// The row's name becomes the last part of the test name, so it must be unique within its table and
// hold nothing but letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<OperationCase>& info) { return info.param.name; }

class BeforeInitialize : public ::testing::TestWithParam<OperationCase> {};

// The manager is deliberately left without initialize. Calls that would change or use media state
// give -60001, while yes-or-no questions still answer, turned into 0 or 1 so that they fit the int
// result.
TEST_P(BeforeInitialize, givesItsAnswer)
{
    CallManager manager;
    EXPECT_EQ(GetParam().run(manager), GetParam().result);
}

// Both list questions answer 0, "not empty", although no codec was added; after initialize an
// untouched audio list counts as empty. A caller can't take the answer given here as proof that a
// codec is present.
INSTANTIATE_TEST_SUITE_P(
    Operations, BeforeInitialize,
    ::testing::Values(
        OperationCase{"addAudioCodec", [](CallManager& m) { return m.addAudioCodec(0); }, -60001},
        OperationCase{"addVideoCodec", [](CallManager& m) { return m.addVideoCodec(34); }, -60001},
        OperationCase{"audioListNotEmpty", [](CallManager& m) { return int(m.isAudioCodecEmpty()); }, 0},
        OperationCase{"videoListNotEmpty", [](CallManager& m) { return int(m.isVideoCodecEmpty()); }, 0},
        OperationCase{"payloadType", [](CallManager& m) { return m.setAudioCodecPayloadType(98, 110); }, -60001},
        OperationCase{"codecParameter", [](CallManager& m) { return m.setAudioCodecParameter(98, "mode=2"); }, -60001},
        OperationCase{"srtpPolicy", [](CallManager& m) { return m.setSrtpPolicy(1); }, -60001},
        OperationCase{"ptime", [](CallManager& m) { return m.setAudioPtime(20, 0); }, -60001},
        OperationCase{"bitrate", [](CallManager& m) { return m.setAudioCodecBitrate(1, 98, 12); }, -60001},
        OperationCase{"portRange", [](CallManager& m) { return m.setRtpPortRange(20000, 30000, 40000, 50000); }, -60001},
        OperationCase{"portRange2", [](CallManager& m) { return m.setRtpPortRange2(0, 0, 0, 0); }, -60001},
        OperationCase{"keepAlive", [](CallManager& m) { return m.setRtpKeepAlive(true, 13, 15); }, -60001},
        OperationCase{"audioQos", [](CallManager& m) { return m.enableAudioQos(true, 46, 0); }, -60001},
        OperationCase{"outputMuteReadsOff", [](CallManager& m) { return int(m.getSystemOutputMute()); }, 0},
        OperationCase{"inputMuteReadsOff", [](CallManager& m) { return int(m.getSystemInputMute()); }, 0},
        OperationCase{"mediaSwitchDoesNothing", [](CallManager& m) { return m.setMediaEnabled(false) + int(!m.isMediaEnabled()); }, 0},
        OperationCase{"muteSession", [](CallManager& m) { return m.muteSession(1, true, true, false, false); }, -60001},
        OperationCase{"startRecord", [](CallManager& m) { return m.startRecord(1, "/tmp", "x", false, 1, 1, 0, 0); }, -60001},
        OperationCase{"playFile", [](CallManager& m) { return m.playAudioFileToRemote(1, "x.wav", 8000, false); }, -60001},
        OperationCase{"statistics", [](CallManager& m) { int a = 0, b = 0, c = 0; return m.getAudioRtpStatistics(1, &a, &b, &c); }, -60001},
        OperationCase{"noActiveAudio", [](CallManager& m) { return int(m.hasActiveAudioSession()); }, 0}),
    caseName);

// Runs its rows on an initialized manager with no session and no codecs added, so a refusal comes
// from the arguments or from the absent session and not from the -60001 check.
class Initialized : public ::testing::TestWithParam<OperationCase> {
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so a broken initialize isn't
        // reported as a wrong answer of the row. The 8 matters to the port range rows below.
        ASSERT_EQ(mManager.initialize(&mDispatcher, false, -1, "", "", 8, nullptr, "127.0.0.1", 1, 1), 0);
    }

    // Declared before the manager because members are destroyed in reverse order: the manager
    // holds a pointer to the dispatcher and has to go first.
    WindowsCallbackWrapper mDispatcher{nullptr};
    CallManager mManager;
};

TEST_P(Initialized, givesItsAnswer)
{
    EXPECT_EQ(GetParam().run(mManager), GetParam().result);
}

// Neighbouring values pin the limits. With the 8 given to initialize, ports 10000 to 10032 span
// 32, four per call, and pass; 10031 leaves 31, which divides to three, and fails. Payload types
// are shared between audio and video: 125 is refused for audio and 8 for video. Rates are checked
// before the session: 98 at 8 gives -60069, at 12 it gets as far as -60024. In
// telephoneEventNotListed the result 1 is 0 * 10 + 1: the add succeeds and the list still counts
// as empty. Audio lengths are bytes, so 65534 fits the 40000 shorts.
INSTANTIATE_TEST_SUITE_P(
    Refusals, Initialized,
    ::testing::Values(
        OperationCase{"unknownAudioCodec", [](CallManager& m) { return m.addAudioCodec(96); }, -60074},
        OperationCase{"videoIdAsAudio", [](CallManager& m) { return m.addAudioCodec(34); }, -60074},
        OperationCase{"unknownVideoCodec", [](CallManager& m) { return m.addVideoCodec(0); }, -60074},
        OperationCase{"audioAddedTwice", [](CallManager& m) { (void)m.addAudioCodec(0); return m.addAudioCodec(0); }, -60075},
        OperationCase{"videoAddedTwice", [](CallManager& m) { (void)m.addVideoCodec(125); return m.addVideoCodec(125); }, -60075},
        OperationCase{"telephoneEventNotListed", [](CallManager& m) { return m.addAudioCodec(101) * 10 + int(m.isAudioCodecEmpty()); }, 1},
        OperationCase{"payloadTypeAbove127", [](CallManager& m) { return m.setAudioCodecPayloadType(98, 128); }, -60076},
        OperationCase{"payloadTypeOfH264", [](CallManager& m) { return m.setAudioCodecPayloadType(98, 125); }, -60076},
        OperationCase{"payloadTypeOfPcma", [](CallManager& m) { return m.setVideoCodecPayloadType(125, 8); }, -60076},
        OperationCase{"payloadTypeOfUnknown", [](CallManager& m) { return m.setAudioCodecPayloadType(96, 110); }, -60074},
        OperationCase{"payloadTypeFree", [](CallManager& m) { return m.setAudioCodecPayloadType(98, 110); }, 0},
        OperationCase{"ptime20", [](CallManager& m) { return m.setAudioPtime(20, 0); }, 0},
        OperationCase{"ptime20max40", [](CallManager& m) { return m.setAudioPtime(20, 40); }, 0},
        OperationCase{"ptime25", [](CallManager& m) { return m.setAudioPtime(25, 0); }, -60060},
        OperationCase{"ptime70", [](CallManager& m) { return m.setAudioPtime(70, 0); }, -60061},
        OperationCase{"ptimeNegative", [](CallManager& m) { return m.setAudioPtime(-10, 0); }, -60061},
        OperationCase{"maxBelowPtime", [](CallManager& m) { return m.setAudioPtime(40, 20); }, -60061},
        OperationCase{"threePortsPerCall", [](CallManager& m) { return m.setRtpPortRange(10000, 10031, 20000, 30000); }, -60020},
        OperationCase{"fourPortsPerCall", [](CallManager& m) { return m.setRtpPortRange(10000, 10032, 20000, 30000); }, 0},
        OperationCase{"oddAudioMinimum", [](CallManager& m) { return m.setRtpPortRange(10001, 20000, 30000, 40000); }, -60078},
        OperationCase{"oddVideoMinimum", [](CallManager& m) { return m.setRtpPortRange(10000, 20000, 30001, 40000); }, -60078},
        OperationCase{"rangesOverlap", [](CallManager& m) { return m.setRtpPortRange(10000, 20000, 15000, 25000); }, -60019},
        OperationCase{"rtcpRangeTooSmall", [](CallManager& m) { return m.setRtpPortRange2(30000, 30031, 31000, 32000); }, -60020},
        OperationCase{"rtcpRangesRemoved", [](CallManager& m) { return m.setRtpPortRange2(0, 0, 0, 0); }, 0},
        OperationCase{"amrAt8", [](CallManager& m) { return m.setAudioCodecBitrate(1, 98, 8); }, -60069},
        OperationCase{"g7221At40", [](CallManager& m) { return m.setAudioCodecBitrate(1, 121, 40); }, -60069},
        OperationCase{"amrAt12NoCall", [](CallManager& m) { return m.setAudioCodecBitrate(1, 98, 12); }, -60024},
        OperationCase{"rotation45", [](CallManager& m) { return m.setVideoOrientation(45); }, -80011},
        OperationCase{"rotation270", [](CallManager& m) { return m.setVideoOrientation(270); }, 0},
        OperationCase{"mtu511", [](CallManager& m) { return m.setVideoMtu(511); }, -80014},
        OperationCase{"mtu65507", [](CallManager& m) { return m.setVideoMtu(65507); }, 0},
        OperationCase{"deviceNameBuffer127", [](CallManager& m) { char b[127]; return m.getRecordingDeviceName(0, b, 127); }, -60055},
        OperationCase{"deviceNameNullBuffer", [](CallManager& m) { return m.getPlayoutDeviceName(0, nullptr, 128); }, -60055},
        OperationCase{"captureNameBuffer", [](CallManager& m) { char a[128]; char b[64]; return m.getVideoCaptureDeviceName(0, a, 128, b, 64); }, -60055},
        OperationCase{"noSessionMute", [](CallManager& m) { return m.muteSession(7, true, false, false, false); }, -60024},
        OperationCase{"noSessionStatistics", [](CallManager& m) { int v[9] = {}; return m.getAudioRtcpStatistics(7, v, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6, v + 7, v + 8); }, -60024},
        OperationCase{"noSessionRecord", [](CallManager& m) { return m.stopRecord(7); }, -60024},
        OperationCase{"audioDataTooLarge", [](CallManager& m) { static short s[40000]; return m.sendSessionAudioData(-1, s, 65535); }, -60065},
        OperationCase{"audioDataToAll", [](CallManager& m) { static short s[40000]; return m.sendSessionAudioData(-1, s, 65534); }, 0},
        OperationCase{"audioDataNull", [](CallManager& m) { return m.sendSessionAudioData(-1, nullptr, 320); }, -60003},
        OperationCase{"audioDataNegative", [](CallManager& m) { static short s[4]; return m.sendSessionAudioData(-1, s, -2); }, -60003},
        OperationCase{"videoDataTooLarge", [](CallManager& m) { return m.sendSessionVideoData(-1, nullptr, 12000000, 352, 288); }, -60065}),
    caseName);

// Callers name a mode by its rate in whole kbit/s with the fraction cut off, and the lookup gives
// the exact rate in bit/s. For payload type 98, 12 finds 12200 and 4 finds 4750; 8 finds nothing,
// because no mode of that codec starts with 8.
TEST(CodecBitrates, namedModesGiveTheCodecsOwnRates)
{
    struct Case {
        int payloadType;
        int kbps;
        // Empty means that the codec has no such mode, which is different from a rate of 0.
        std::optional<int> bitrate;
    };
    // Type 105 is probed at both ends of its range: 6 and 510 pass, 5 doesn't. Types 0 and 18 give
    // nothing even at 64 and 8, the fixed rates of PCMU and G.729, as there is no mode to choose.
    const Case cases[] = {
        {98, 12, 12200}, {98, 4, 4750},   {98, 8, std::nullopt}, {97, 13, 13000},  {97, 14, std::nullopt},
        {99, 23, 23000}, {99, 8, std::nullopt}, {100, 2, 2150}, {100, 24, 24600}, {102, 42, 42400},
        {102, 3, 3950},  {103, 31, std::nullopt}, {103, 54, 54000}, {104, 160, 160000}, {104, 161, std::nullopt},
        {105, 6, 6000},  {105, 510, 510000}, {105, 5, std::nullopt}, {121, 32, 32000}, {121, 40, std::nullopt},
        {0, 64, std::nullopt}, {18, 8, std::nullopt},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
        // text tells which row it was.
        EXPECT_EQ(audioCodecBitrate(c.payloadType, c.kbps), c.bitrate) << c.payloadType << " at " << c.kbps;
    }
}

// Adds one session to the initialized manager. The session pointer is borrowed: the tests don't
// delete it, and where a session is ended early, that goes through removeSession.
class CallManagerSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mManager.initialize(&mDispatcher, false, -1, "", "", 8, nullptr, "127.0.0.1", 1, 1), 0);
        mSession = mManager.createSession(1);
        // The tests dereference mSession without another check, so a null one has to stop them
        // here.
        ASSERT_NE(mSession, nullptr);
    }

    WindowsCallbackWrapper mDispatcher{nullptr};
    CallManager mManager;
    DialogSession* mSession = nullptr;
};

// A ringing call: no channel yet, not connected.
TEST_F(CallManagerSessionTest, aRingingCallRefusesMediaWithTheCodeOfWhatIsMissing)
{
    const int id = mSession->sessionId;
    // The file doesn't exist, yet the answer is the one for the absent channel: the channel is
    // checked before the file is opened.
    EXPECT_EQ(mManager.playAudioFileToRemote(id, "/nonexistent.wav", 8000, false), -70001);
    EXPECT_EQ(mManager.playAudioFileToRemote2(id, "/nonexistent.wav", 8000), -70001);
    // Without a channel nothing reaches the engine, where -1 would name its own player or
    // every channel.
    EXPECT_EQ(mManager.stopPlayAudioFileToRemote(id), -70001);
    EXPECT_EQ(mManager.stopPlayAudioFileToRemote2(id), -70001);
    EXPECT_EQ(mManager.setOutputVolumeScaling(id, 50), -70001);
    EXPECT_EQ(mManager.enableAudioStreamCallback(id, true, 4, nullptr, nullptr), -70001);
    EXPECT_EQ(mManager.setSessionAudioOption(id, true, 16000), -70001);
    int jitter = -1;
    int maximum = -1;
    int discarded = -1;
    EXPECT_EQ(mManager.getAudioRtpStatistics(id, &jitter, &maximum, &discarded), -70001);
    // Video playback has a code of its own, -80004, where audio playback gives -70001 for the same
    // state.
    EXPECT_EQ(mManager.playVideoFileToRemote(id, "a.avi", false, false), -80004);
    EXPECT_EQ(mManager.stopPlayVideoFileToRemote(id), -80004);
    // The null picture goes unnoticed because the state of the call is checked first; the sending
    // calls below give the same -60045.
    EXPECT_EQ(mManager.sendSessionVideoData(id, nullptr, 100, 352, 288), -60045);
    EXPECT_EQ(mManager.registerExternalEncoder(id, true, nullptr), -60045);
    static short samples[160];
    EXPECT_EQ(mManager.sendSessionAudioData(id, samples, 320), -60045);
    EXPECT_EQ(mManager.sendVideo(id, true), -60045);
    EXPECT_EQ(mManager.joinConference(id), 0) << "nothing to mix yet is no failure";
    EXPECT_EQ(mManager.leaveConference(id), 0);
    // This manager has made one session, so the next id belongs to no call. An unknown call is an
    // error, while a known one without a channel is not.
    EXPECT_EQ(mManager.joinConference(id + 1), -60024);
    EXPECT_FALSE(mManager.hasActiveAudioSession());
}

// With no channel to record from, startRecord answers 0 and stores the request in the session. The
// sixth argument, 3, is the one that ends up in recordAudioMode.
TEST_F(CallManagerSessionTest, recordingAskedBeforeTheChannelsIsKeptForThem)
{
    EXPECT_EQ(mManager.startRecord(mSession->sessionId, "/tmp/rec", "call", true, 1, 3, -1, 0), 0);
    EXPECT_TRUE(mSession->recordRequested);
    EXPECT_EQ(mSession->recordFolder, "/tmp/rec");
    EXPECT_EQ(mSession->recordFileName, "call");
    EXPECT_EQ(mSession->recordAudioMode, 3);
    // A name of 256 characters leaves the stored one as it was.
    const std::string tooLong(256, 'n');
    // The answer is still 0, so the return value doesn't tell a caller that the new name was
    // dropped.
    EXPECT_EQ(mManager.startRecord(mSession->sessionId, "/tmp/rec", tooLong.c_str(), false, 1, 3, -1, 0), 0);
    EXPECT_EQ(mSession->recordFileName, "call");
}

TEST_F(CallManagerSessionTest, muteFlagsAreStoredAndOutgoingMuteRefusesAudio)
{
    // Set by hand in place of an answered call. It has to come first, since an unconnected call
    // refuses audio with -60045 before mute or hold could show.
    mSession->connected = true;
    // The flags go in the order incoming audio, outgoing audio, incoming video, outgoing video;
    // the mixed values would expose two swapped ones.
    ASSERT_EQ(mManager.muteSession(mSession->sessionId, false, true, true, false), 0);
    EXPECT_FALSE(mSession->muteIncomingAudio);
    EXPECT_TRUE(mSession->muteOutgoingAudio);
    EXPECT_TRUE(mSession->muteIncomingVideo);
    static short samples[160];
    // 160 samples of two bytes make the 320 passed as length.
    EXPECT_EQ(mManager.sendSessionAudioData(mSession->sessionId, samples, 320), -60088);
    EXPECT_FALSE(mManager.hasActiveAudioSession());
    // Lifting the mute first leaves the hold below as the one reason for a refusal. The call
    // counts as active again although it has no channel: being connected, unmuted and not held is
    // enough here.
    ASSERT_EQ(mManager.muteSession(mSession->sessionId, false, false, false, false), 0);
    EXPECT_TRUE(mManager.hasActiveAudioSession());
    mSession->localHold = true;
    EXPECT_EQ(mManager.sendSessionAudioData(mSession->sessionId, samples, 320), -60044);
    EXPECT_FALSE(mManager.hasActiveAudioSession());
}

// The bandwidth lines: -1 reaches every call present and the calls made later.
TEST_F(CallManagerSessionTest, bandwidthForAllReachesPresentAndLaterCalls)
{
    // The values after the id are stored as RR, RS and AS in that order, so 800, 2000 and 64 end
    // up in audioBandwidthRr, audioBandwidthRs and audioBandwidthAs.
    ASSERT_EQ(mManager.setAudioSessionParameters(-1, 800, 2000, 64), 0);
    EXPECT_EQ(mSession->audioBandwidthAs, 64);
    auto* later = mManager.createSession(1);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->audioBandwidthRr, 800);
    EXPECT_EQ(later->audioBandwidthRs, 2000);
    // A real id reaches that call alone: the later one gets 3 as its video AS, and the first keeps
    // -1, its value from creation.
    ASSERT_EQ(mManager.setVideoSessionParameters(later->sessionId, 1, 2, 3), 0);
    EXPECT_EQ(later->videoBandwidthAs, 3);
    EXPECT_EQ(mSession->videoBandwidthAs, -1);
}

// What a call made now offers: the codecs in the order added, under the payload types set,
// with the packet times and the crypto lines of the SRTP policy.
TEST_F(CallManagerSessionTest, anOfferListsTheCodecsAsSet)
{
    // A second manager, so that the codec list starts empty and the session is created after the
    // settings, which is when it picks them up.
    CallManager manager;
    ASSERT_EQ(manager.initialize(&mDispatcher, false, -1, "", "", 8, nullptr, "127.0.0.1", 1, 1), 0);
    // Neither ascending nor descending, so an offer that sorted its codecs would fail the m= line
    // below.
    for (const int codec : {8, 98, 0}) {
        ASSERT_EQ(manager.addAudioCodec(codec), 0);
    }
    ASSERT_EQ(manager.setAudioCodecPayloadType(98, 110), 0);
    // The codec is still addressed as 98 after its payload type became 110; the offer carries the
    // parameter under 110.
    ASSERT_EQ(manager.setAudioCodecParameter(98, "octet-align=1"), 0);
    ASSERT_EQ(manager.setAudioPtime(30, 60), 0);
    ASSERT_EQ(manager.setSrtpPolicy(2), 0);
    auto* session = manager.createSession(1);
    ASSERT_NE(session, nullptr);
    // No port pool is involved, so the address and ports that go into the offer are filled in by
    // hand.
    session->localIp = "127.0.0.1";
    session->localAudioRtpPort = 30000;
    session->localAudioRtcpPort = 30001;
    std::string offer;
    ASSERT_TRUE(session->buildLocalSdp(offer, true, kSendRecv, kNoMedium));
    // 98 appears as 110 in its place between 8 and 0. The 101 at the end was not added by the
    // test; the offer appends it.
    EXPECT_NE(offer.find("m=audio 30000 RTP/SAVP 8 110 0 101\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=rtpmap:110 AMR/8000\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=fmtp:110 octet-align=1\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=ptime:30\r\n"), std::string::npos) << offer;
    EXPECT_NE(offer.find("a=maxptime:60\r\n"), std::string::npos) << offer;
    // The match stops at "inline:" because the key that follows isn't predictable. Policy 2 offers
    // both suites, the 80-bit tag first.
    EXPECT_NE(offer.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos) << offer;
    EXPECT_NE(offer.find("AES_CM_128_HMAC_SHA1_32 inline:"), std::string::npos) << offer;
}

// The VAD switch reaches the codecs a call negotiates from then on.
TEST_F(CallManagerSessionTest, vadSwitchReachesNegotiatedCodecs)
{
    CallManager manager;
    ASSERT_EQ(manager.initialize(&mDispatcher, false, -1, "", "", 8, nullptr, "127.0.0.1", 1, 1), 0);
    ASSERT_EQ(manager.addAudioCodec(0), 0);
    const std::string answer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                               "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    // Every round makes a new session, since the switch acts on codecs negotiated after it. Ending
    // with false also leaves the switch off for later tests, as the value is read through the
    // class and not through one manager.
    for (const bool vad : {true, false}) {
        manager.enableVAD(vad);
        EXPECT_EQ(CallManager::voiceActivityEnabled(), vad);
        auto* session = manager.createSession(1);
        ASSERT_NE(session, nullptr);
        session->localIp = "127.0.0.1";
        session->localAudioRtpPort = 30000;
        std::string offer;
        // The offer is built before the answer is read, as in a real exchange. The answer's PCMU
        // is the codec added above, so the negotiated list has an entry to inspect.
        ASSERT_TRUE(session->buildLocalSdp(offer, true, kSendRecv, kNoMedium));
        ASSERT_EQ(session->readRemoteSdp(answer), 0);
        // front() on an empty list is undefined, so this has to stop the test first.
        ASSERT_FALSE(session->audioCodecs.empty());
        EXPECT_EQ(session->audioCodecs.front()->getVad(), vad ? 1 : 0);
        // The session pointer must not be used after this; the next round gets its own.
        manager.removeSession(session->sessionId);
    }
}

} // namespace
} // namespace Vantrel
