// The media operations of a call answered by a real peer: baresip sends a 1000 Hz sine and
// dumps what it decodes of ours; SIPp carries the SIP.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/events/AbstractCallbackDispatcher.hpp"
#include "sipua/events/CallbackParameters.hpp"
#include "sipua/events/SipEventType.hpp"
#include "sipua/events/WindowsCallbackWrapper.hpp"
#include "sipua/sdp/MediaDirection.hpp"
#include "sipua/sdp/RemoteSdp.hpp"
#include "sipua/session/SessionPorts.hpp"
#include "sipua/session/tests/BaresipCall.hpp"
#include "sipua/session/tests/SessionTesting.hpp"

#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

/// Our RTP as the raw stream callbacks see it: audio, and keep-alives (a bare 12-byte
/// header) with the payload type of the last one.
struct PacketCounts {
    std::atomic<int> sent{0};
    std::atomic<int> keepAlives{0};
    std::atomic<int> keepAliveType{-1};
    std::atomic<int> received{0};

    static void onReceived(void* user, int, unsigned char, const unsigned char*, int)
    {
        ++static_cast<PacketCounts*>(user)->received;
    }
    static void onSent(void* user, int, unsigned char, const unsigned char* packet, int length)
    {
        auto* counts = static_cast<PacketCounts*>(user);
        if (length == 12) {
            counts->keepAliveType = packet[1] & 0x7f;
            ++counts->keepAlives;
        } else {
            ++counts->sent;
        }
    }
};

/// The host: the file names of the finished-file events it got.
class FinishedFiles final : public AbstractCallbackDispatcher {
public:
    void onEvent(ICallbackParameters* event) override
    {
        if (event->getEventType() == SIP_PLAY_AUDIO_FILE_FINISHED) {
            std::lock_guard lock(mMutex);
            mFiles.emplace_back(event->getPlayedAudioFileName());
            mSessions.push_back(event->getSessionId());
        }
        (void)CallbackParameters::destroyLive(event);
        mWakeup.notify();
    }
    bool waitFor(std::size_t count)
    {
        return test::waitFor(
            [&] {
                std::lock_guard lock(mMutex);
                return mFiles.size() >= count;
            },
            10s, mWakeup);
    }
    std::vector<std::string> files()
    {
        std::lock_guard lock(mMutex);
        return mFiles;
    }
    std::vector<int> sessions()
    {
        std::lock_guard lock(mMutex);
        return mSessions;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mFiles;   // guarded by mMutex
    std::vector<int> mSessions;
    test::Wakeup mWakeup;
};

/// The tone of the longest loud stretch of a recording (silence and short pieces left out).
media::testing::ToneReport loudTone(const std::string& path)
{
    media::WavReader reader;
    if (reader.open(path) != media::WavResult::Ok)
        return {};
    std::vector<std::int16_t> pcm(reader.totalFrames());
    pcm.resize(reader.read(pcm.data(), pcm.size()));
    const std::size_t gap = static_cast<std::size_t>(reader.sampleRate()) / 20;   // 50 ms without a loud sample
    std::size_t bestFirst = 0;
    std::size_t bestLast = 0;
    std::size_t first = 0;
    std::size_t last = 0;
    bool inside = false;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        if (std::abs(pcm[i]) <= 2000)
            continue;
        if (!inside || i - last > gap) {
            first = i;
            inside = true;
        }
        last = i;
        if (last - first > bestLast - bestFirst) {
            bestFirst = first;
            bestLast = last;
        }
    }
    const std::size_t margin = static_cast<std::size_t>(reader.sampleRate()) / 10;
    if (bestLast < bestFirst + 4 * margin)
        return {};
    return media::testing::analyzeTone(pcm.data() + bestFirst + margin, bestLast - bestFirst - 2 * margin,
                                       reader.sampleRate());
}

TEST(CallMediaWithBaresip, recordPlayMuteAndStatisticsOfALiveCall)
{
    test::TempDir dir("sipua-callmedia");
    ASSERT_FALSE(dir.path().empty());
    const std::string tone = dir.path() + "/tone.wav";
    test::writeSine(tone, 440);

    FinishedFiles host;
    WindowsCallbackWrapper dispatcher(&host);
    dispatcher.start();
    CallManager manager;
    ASSERT_EQ(manager.initialize(&dispatcher, false, -1, "", "", 8, nullptr, "127.0.0.1", 1, 1), 0);
    ASSERT_EQ(manager.addAudioCodec(0), 0);
    PacketCounts packets;
    ASSERT_EQ(manager.setEngineOption3(&packets, PacketCounts::onReceived, PacketCounts::onSent), 0);
    DialogSession* session = manager.createSession(1);
    ASSERT_NE(session, nullptr);
    const int id = session->sessionId;
    session->localIp = "127.0.0.1";
    PortRange pools;
    ASSERT_TRUE(test::setFreeRange(pools));
    ASSERT_TRUE(takeMediaPorts(pools, *session, true, false));
    std::string offer;
    ASSERT_TRUE(session->buildLocalSdp(offer, true, kSendRecv, kNoMedium));

    test::BaresipCall call;
    ASSERT_TRUE(call.start(offer, dir.path(), "PCMU", false, true, 25000)) << call.failure << "\nour offer:\n" << offer;
    ASSERT_EQ(session->readRemoteSdp(call.answer), kSdpAccepted) << call.answer;
    // Recording asked for while the call rings starts with the channel.
    ASSERT_EQ(manager.startRecord(id, dir.path().c_str(), "call", false, 1, 1, -1, 0), 0);
    session->connected = true;
    // Made while media is off, the channel sends nothing until media is on again.
    ASSERT_EQ(manager.setMediaEnabled(false), 0);
    ASSERT_GE(manager.createAudioChannel(*session), 0);
    ASSERT_TRUE(test::waitFor([&] { return packets.received >= 25; }, 10s));
    EXPECT_LE(packets.sent, 1) << "media off";
    ASSERT_EQ(manager.setMediaEnabled(true), 0);
    ASSERT_EQ(manager.startRecord(id, dir.path().c_str(), "call", false, 1, 1, -1, 0), 0);

    test::Heard heard;
    ASSERT_EQ(manager.enableAudioStreamCallback(id, true, 4, &heard, test::Heard::onAudio), 0);
    ASSERT_TRUE(test::waitFor([&] { return heard.size() >= 32000 && packets.received >= 50; }, 10s))
        << test::readFile(call.folder + "/baresip.log");

    // The RTCP figures succeed once a report of the peer's has come in.
    int rtcp[9] = {};
    ASSERT_TRUE(test::waitFor([&] {
        return manager.getAudioRtcpStatistics(id, rtcp, rtcp + 1, rtcp + 2, rtcp + 3, rtcp + 4, rtcp + 5, rtcp + 6,
                                              rtcp + 7, rtcp + 8) == 0;
    }, 15s));
    EXPECT_GT(rtcp[1], 0) << "packets sent";
    EXPECT_GT(rtcp[3], 0) << "packets received";
    EXPECT_GE(rtcp[2], rtcp[3] * 160) << "a PCMU packet of 20 ms carries 160 bytes";
    int jitter = -1;
    int maximumJitter = -1;
    int discarded = -1;
    EXPECT_EQ(manager.getAudioRtpStatistics(id, &jitter, &maximumJitter, &discarded), 0);
    EXPECT_GE(maximumJitter, jitter);

    // Played once, the file ends with event 42 naming it; the second player raises none.
    ASSERT_EQ(manager.playAudioFileToRemote2(id, tone.c_str(), 8000), 0);
    ASSERT_EQ(manager.stopPlayAudioFileToRemote2(id), 0);
    ASSERT_EQ(manager.playAudioFileToRemote(id, tone.c_str(), 8000, false), 0);
    ASSERT_TRUE(host.waitFor(1));
    EXPECT_EQ(host.files(), std::vector<std::string>{tone});
    EXPECT_EQ(host.sessions(), std::vector<int>{id});

    // Our file, looped, for 3 s of packets: what baresip decodes is its 440 Hz.
    ASSERT_EQ(manager.playAudioFileToRemote(id, tone.c_str(), 8000, true), 0);
    const int before = packets.sent;
    ASSERT_TRUE(test::waitFor([&] { return packets.sent >= before + 150; }, 10s));
    ASSERT_EQ(manager.stopPlayAudioFileToRemote(id), 0);

    // Muted, no audio goes out while a second of the peer's audio comes in; keep-alives,
    // asked for now, do (they flow only while no audio is sent).
    EXPECT_EQ(packets.keepAlives, 0);
    ASSERT_EQ(manager.muteSession(id, false, true, false, false), 0);
    ASSERT_EQ(manager.setRtpKeepAlive(true, 126, 1), 0);
    EXPECT_EQ(manager.playAudioFileToRemote(id, tone.c_str(), 8000, false), -60088);
    const int mutedAt = packets.sent;
    const int receivedAt = packets.received;
    const std::size_t heardAt = heard.size();
    ASSERT_TRUE(test::waitFor(
        [&] { return packets.received >= receivedAt + 50 && heard.size() >= heardAt + 16000 && packets.keepAlives >= 1; },
        10s));
    EXPECT_LE(packets.sent - mutedAt, 1) << "one packet may have been on its way";
    EXPECT_EQ(packets.keepAliveType, 126);
    ASSERT_EQ(manager.setRtpKeepAlive(false, 126, 1), 0);

    // The media switch off mutes the call whatever its flags say; on again, its flags hold.
    const auto sendingResumes = [&] {
        const int from = packets.sent;
        return test::waitFor([&] { return packets.sent >= from + 25; }, 10s);
    };
    const auto staysQuiet = [&] {
        const int from = packets.sent;
        const int receivedFrom = packets.received;
        EXPECT_TRUE(test::waitFor([&] { return packets.received >= receivedFrom + 25; }, 10s));
        return packets.sent - from <= 1;
    };
    ASSERT_EQ(manager.setMediaEnabled(false), 0);
    ASSERT_EQ(manager.muteSession(id, false, false, false, false), 0);
    EXPECT_TRUE(staysQuiet()) << "media off";
    EXPECT_FALSE(manager.isMediaEnabled());
    ASSERT_EQ(manager.setMediaEnabled(true), 0);
    EXPECT_TRUE(sendingResumes());
    EXPECT_TRUE(manager.hasActiveAudioSession());

    ASSERT_EQ(manager.stopRecord(id), 0);
    ASSERT_EQ(manager.enableAudioStreamCallback(id, false, 4, nullptr, nullptr), 0);
    EXPECT_NEAR(heard.toneAfter(8000).frequency, 1000, 10);
    // Mode 1 keeps what the remote party sent.
    const auto recorded = loudTone(dir.path() + "/call.wav");
    EXPECT_NEAR(recorded.frequency, 1000, 10) << "the recording holds the peer's sine";

    EXPECT_EQ(call.sipp->wait(40s), std::optional<int>(0)) << test::readFile(call.folder + "/sipp.log");
    call.baresip->terminate();
    (void)call.baresip->wait(10s);
    const std::string dump = test::findDecodedDump(call.folder);
    ASSERT_FALSE(dump.empty()) << test::readFile(call.folder + "/baresip.log");
    EXPECT_NEAR(loudTone(dump).frequency, 440, 4.4) << "what baresip heard of our file";

    manager.releaseAudioChannel(*session);
    returnMediaPorts(pools, *session);
    manager.removeSession(id);
}

} // namespace
} // namespace Vantrel
