#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/TempDir.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/ToneAnalysis.hpp"
#include "sipua/media/VantAudioCodecImp.hpp"
#include "sipua/media/VantMedia.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

/// What the host callbacks saw.
struct HostLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int16_t> received;
    int rate = 0;
    std::vector<std::pair<int, int>> dtmf;  // session, event
    int finished = 0;

    static void onAudio(void* user, int, int kind, const short* samples, int bytes, int rate)
    {
        auto* log = static_cast<HostLog*>(user);
        if (kind != 4)
            return;
        std::lock_guard lock(log->mutex);
        log->rate = rate;
        log->received.insert(log->received.end(), samples, samples + bytes / 2);
        log->changed.notify_all();
    }
    static void onDtmf(void* user, int session, unsigned char code, int)
    {
        auto* log = static_cast<HostLog*>(user);
        std::lock_guard lock(log->mutex);
        log->dtmf.emplace_back(session, code);
        log->changed.notify_all();
    }
    static void onFinished(void* user, int, const char*)
    {
        auto* log = static_cast<HostLog*>(user);
        std::lock_guard lock(log->mutex);
        ++log->finished;
        log->changed.notify_all();
    }
    template <class Predicate>
    bool waitUntil(Predicate predicate)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, predicate);
    }
};

/// Two engines with one call between them, built as the dialog code does.
struct Call {
    VantMedia a, b;
    std::vector<std::unique_ptr<VantAudioCodecImp>> codecs;
    std::vector<IAudioCodec*> list;
    std::vector<std::uint16_t> ports = test::freeUdpPorts(4);
    std::uint16_t portsA[2] = {ports.at(0), ports.at(1)};
    std::uint16_t portsB[2] = {ports.at(2), ports.at(3)};

    Call()
    {
        EXPECT_EQ(ports.size(), 4u);
        EXPECT_EQ(a.initialize(1, 1, nullptr, -1), 0);
        EXPECT_EQ(b.initialize(1, 1, nullptr, -1), 0);
        codecs.push_back(std::make_unique<VantAudioCodecImp>("PCMU", 0, 0, 0));
        codecs.push_back(std::make_unique<VantAudioCodecImp>("telephone-event", 101, 101, 101));
        for (auto& c : codecs)
            list.push_back(c.get());
    }
    AudioChannelArgs args(bool forA, int suite = 0, const char* localKey = nullptr, const char* remoteKey = nullptr)
    {
        AudioChannelArgs out;
        out.codecs = list.data();
        out.codecCount = static_cast<int>(list.size());
        out.remoteIp = "127.0.0.1";
        out.localIp = "127.0.0.1";
        const auto* remote = forA ? portsB : portsA;
        const auto* local = forA ? portsA : portsB;
        out.remoteRtpPort = remote[0];
        out.remoteRtcpPort = remote[1];
        out.localRtpPort = local[0];
        out.localRtcpPort = local[1];
        out.cryptoSuite = suite;
        out.localKey = localKey;
        out.remoteKey = remoteKey;
        return out;
    }
};

void writeSine(const std::string& path, int rate, double hz, double seconds)
{
    media::WavWriter writer;
    ASSERT_EQ(writer.open(path, rate), media::WavResult::Ok);
    const auto pcm = media::testing::sine(hz, rate, static_cast<std::size_t>(rate * seconds));
    ASSERT_EQ(writer.write(pcm.data(), pcm.size()), media::WavResult::Ok);
    ASSERT_EQ(writer.close(), media::WavResult::Ok);
}

TEST(AudioBase, refusesBadSessionsAndCodecLists)
{
    Call call;
    EXPECT_EQ(call.a.getVoiceEngine()->createChannel(0, call.args(true), 0), -1);
    // Telephone events alone carry no audio.
    VantAudioCodecImp event("telephone-event", 101, 101, 101);
    IAudioCodec* only[] = {&event};
    AudioChannelArgs args = call.args(true);
    args.codecs = only;
    args.codecCount = 1;
    EXPECT_EQ(call.a.getVoiceEngine()->createChannel(1, args, 0), -1);
    // iLBC has no library: refused.
    VantAudioCodecImp ilbc("iLBC", 97, 97, 97);
    IAudioCodec* refused[] = {&ilbc};
    args.codecs = refused;
    EXPECT_EQ(call.a.getVoiceEngine()->createChannel(1, args, 0), -1);
    // "1.2" is too short to be an address.
    args = call.args(true);
    args.remoteIp = "1.2";
    EXPECT_EQ(call.a.getVoiceEngine()->createChannel(1, args, 0), -1);
    EXPECT_EQ(call.a.getVoiceEngine()->sendDtmf(42, '1', 100, false), kNoChannel);
    EXPECT_EQ(call.a.getDevice()->setSpeakerVolume(256), kVolumeOutOfRange);
    EXPECT_EQ(call.a.getDevice()->setSpeakerVolume(255), 0);
    EXPECT_EQ(call.a.getVideoEngine()->createChannel(1), -1);
    EXPECT_EQ(call.a.getVideoEngine()->releaseChannel(0), kVideoChannelFailed);
    EXPECT_EQ(call.a.getVideoEngine()->setVideoResolution(352, 288), 0);
}

// A plays an 8 kHz WAV to B once: B's direction-4 callback hears it, the finished
// notice comes once; DTMF from A reaches B's detection with B's session id. Both
// channels have a local SSRC, so the call runs under private media encryption.
TEST(AudioBase, fileToRemoteDtmfAndRecording)
{
    test::TempDir dir("sipua-media");
    writeSine(dir.file("prompt.wav"), 8000, 1000, 1.2);
    Call call;
    IVoiceEngine& a = *call.a.getVoiceEngine();
    IVoiceEngine& b = *call.b.getVoiceEngine();
    HostLog log;
    ASSERT_EQ(b.setDtmfDetection(1, &log, HostLog::onDtmf, 0), 0);
    const int chA = a.createChannel(7, call.args(true), 0x4321);
    const int chB = b.createChannel(9, call.args(false), 0x1234);
    ASSERT_GE(chA, 0);
    ASSERT_GE(chB, 0);
    ASSERT_EQ(b.enableAudioStreamCallback(chB, true, 4, &log, HostLog::onAudio), 0);
    ASSERT_EQ(b.startRecording(chB, dir.path().c_str(), "call", false, 1, 1), 0);
    ASSERT_EQ(a.playFileToRemote(chA, 0, dir.file("prompt.wav").c_str(), 8000, false, &log, HostLog::onFinished), 0);
    ASSERT_TRUE(log.waitUntil([&] { return log.finished == 1; }));
    ASSERT_TRUE(log.waitUntil([&] { return log.received.size() >= 8000; }));
    a.sendDtmf(chA, '#', 80, false);
    ASSERT_TRUE(log.waitUntil([&] { return !log.dtmf.empty(); }));
    char path[300];
    int duration = 0;
    ASSERT_EQ(b.getRecordFileInfo(chB, path, sizeof path, &duration), 0);
    EXPECT_EQ(std::string(path), dir.file("call.wav"));
    EXPECT_GT(duration, 0);
    ASSERT_EQ(b.stopRecording(chB), 0);
    ASSERT_EQ(b.enableAudioStreamCallback(chB, false, 4, nullptr, nullptr), 0);
    a.releaseChannel(chA);
    b.releaseChannel(chB);

    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.finished, 1);
    EXPECT_EQ(log.dtmf, (std::vector<std::pair<int, int>>{{9, 11}}));
    const auto report = media::testing::analyzeTone(log.received.data(), 6000, log.rate);
    EXPECT_NEAR(report.frequency, 1000, 10);
    // The recording: L16 at 16 kHz holding the tone B received.
    media::WavReader reader;
    ASSERT_EQ(reader.open(dir.file("call.wav")), media::WavResult::Ok);
    EXPECT_EQ(reader.sampleRate(), 16000);
    EXPECT_EQ(reader.channels(), 1);
    std::vector<std::int16_t> recorded(reader.totalFrames());
    recorded.resize(reader.read(recorded.data(), recorded.size()));
    ASSERT_GT(recorded.size(), 8000u);
    const auto inFile = media::testing::analyzeTone(recorded.data() + 1600, 6400, 16000);
    EXPECT_NEAR(inFile.frequency, 1000, 10);
}

// Private media encryption is on for a channel with a local SSRC only: a plain sender
// cannot reach it (its packets do not decipher), so nothing of A's tone is heard.
TEST(AudioBase, privateEncryptionKeepsPlainPacketsOut)
{
    test::TempDir dir("sipua-media");
    writeSine(dir.file("prompt.wav"), 8000, 1000, 3);
    Call call;
    IVoiceEngine& a = *call.a.getVoiceEngine();
    IVoiceEngine& b = *call.b.getVoiceEngine();
    HostLog log;
    const int chA = a.createChannel(7, call.args(true), 0);
    const int chB = b.createChannel(9, call.args(false), 0x1234);
    ASSERT_GE(chA, 0);
    ASSERT_GE(chB, 0);
    ASSERT_EQ(b.enableAudioStreamCallback(chB, true, 4, &log, HostLog::onAudio), 0);
    ASSERT_EQ(a.playFileToRemote(chA, 0, dir.file("prompt.wav").c_str(), 8000, false, &log, HostLog::onFinished), 0);
    ASSERT_TRUE(log.waitUntil([&] { return log.received.size() >= 8000; }));
    ASSERT_EQ(b.enableAudioStreamCallback(chB, false, 4, nullptr, nullptr), 0);
    a.releaseChannel(chA);
    b.releaseChannel(chB);
    std::lock_guard lock(log.mutex);
    const bool silent = std::all_of(log.received.begin(), log.received.end(), [](short s) { return s == 0; });
    EXPECT_TRUE(silent) << "B played audio it could not have deciphered";
}

TEST(AudioBase, recordingIntoAMissingFolderFails)
{
    Call call;
    IVoiceEngine& a = *call.a.getVoiceEngine();
    const int ch = a.createChannel(3, call.args(true), 0);
    ASSERT_GE(ch, 0);
    EXPECT_EQ(a.startRecording(ch, "/nonexistent/folder", "x", false, 1, 3), kRecorderNotStarted);
    EXPECT_EQ(a.startRecording(ch, "/tmp", "x", false, 7, 3), kRecordPathFailed);
    EXPECT_EQ(a.playFileToRemote(ch, 0, "/nonexistent.wav", 8000, false, nullptr, nullptr), kFileCannotPlay);
    EXPECT_EQ(a.playFileToRemote(ch, 2, "/nonexistent.wav", 8000, false, nullptr, nullptr), kBadPlayer);
    int position = 0, duration = 0;
    EXPECT_EQ(a.getPlayPosition(ch, position, duration), kNotPlaying);
    a.releaseChannel(ch);
}

// SRTP keys of 30 bytes make the call; a 29-byte key refuses the channel.
TEST(AudioBase, srtpKeysDecideTheChannel)
{
    Call call;
    const char* keyA = "WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yxQ";
    const char* keyB = "d2UgYXJlIHRoZSBrZXlzIG9mIHRoZSB0ZXN0IQAB";
    IVoiceEngine& a = *call.a.getVoiceEngine();
    IVoiceEngine& b = *call.b.getVoiceEngine();
    EXPECT_EQ(a.createChannel(1, call.args(true, 2, "WnD7c1ksDGs+dIefCEo8omPg4uO8DYIinNGL5yw", keyB), 0), -1);
    const int chA = a.createChannel(1, call.args(true, 2, keyA, keyB), 0);
    const int chB = b.createChannel(1, call.args(false, 2, keyB, keyA), 0);
    ASSERT_GE(chA, 0);
    ASSERT_GE(chB, 0);
    test::TempDir dir("sipua-media");
    writeSine(dir.file("tone.wav"), 8000, 700, 2.0);
    HostLog log;
    ASSERT_EQ(b.enableAudioStreamCallback(chB, true, 4, &log, HostLog::onAudio), 0);
    ASSERT_EQ(a.playFileToRemote(chA, 0, dir.file("tone.wav").c_str(), 8000, true, nullptr, nullptr), 0);
    ASSERT_TRUE(log.waitUntil([&] { return log.received.size() >= 8000; }));
    ASSERT_EQ(b.enableAudioStreamCallback(chB, false, 4, nullptr, nullptr), 0);
    std::lock_guard lock(log.mutex);
    EXPECT_NEAR(media::testing::analyzeTone(log.received.data() + 2000, 6000, log.rate).frequency, 700, 7);
}

} // namespace
} // namespace Vantrel

namespace Vantrel {
namespace {

/// Releases the channel that told it, from within the notice.
struct Releaser {
    IVoiceEngine* engine = nullptr;
    int channel = -1;
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;

    void release()
    {
        engine->releaseChannel(channel);
        std::lock_guard lock(mutex);
        ++calls;
        changed.notify_all();
    }
    static void onFinished(void* user, int, const char*) { static_cast<Releaser*>(user)->release(); }
    static void onDtmf(void* user, int, unsigned char, int) { static_cast<Releaser*>(user)->release(); }
    bool waitForCall()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return calls > 0; });
    }
};

// A host may release the channel from the notices it tells: the file-finished notice on
// A's side and the DTMF notice on B's side.
TEST(AudioBase, hostMayReleaseTheChannelFromItsNotices)
{
    test::TempDir dir("sipua-media");
    writeSine(dir.file("short.wav"), 8000, 1000, 0.2);
    Call call;
    IVoiceEngine& a = *call.a.getVoiceEngine();
    IVoiceEngine& b = *call.b.getVoiceEngine();
    Releaser onA, onB;
    onA.engine = &a;
    onB.engine = &b;
    ASSERT_EQ(b.setDtmfDetection(1, &onB, Releaser::onDtmf, 0), 0);
    onA.channel = a.createChannel(1, call.args(true), 0);
    onB.channel = b.createChannel(2, call.args(false), 0);
    ASSERT_GE(onA.channel, 0);
    ASSERT_GE(onB.channel, 0);
    ASSERT_EQ(a.sendDtmf(onA.channel, '3', 60, false), 0);
    ASSERT_TRUE(onB.waitForCall());
    ASSERT_EQ(a.playFileToRemote(onA.channel, 0, dir.file("short.wav").c_str(), 8000, false, &onA,
                                 Releaser::onFinished),
              0);
    ASSERT_TRUE(onA.waitForCall());
    EXPECT_EQ(a.sendDtmf(onA.channel, '1', 60, false), kNoChannel);
    EXPECT_EQ(b.sendDtmf(onB.channel, '1', 60, false), kNoChannel);
}

/// A stream callback that takes a while over each frame and can turn itself off.
struct SlowTap {
    IVoiceEngine* engine = nullptr;
    int channel = -1;
    bool offFromInside = false;
    bool callsEngineWhileOff = false;
    std::atomic<bool> offStarted{false};
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::atomic<int> insideOff{1};  // the result of the off call made from the callback

    static void onAudio(void* user, int, int kind, const short*, int, int)
    {
        auto* tap = static_cast<SlowTap*>(user);
        tap->inside = true;
        if (tap->callsEngineWhileOff && tap->calls.load() == 0) {
            // Held until the host starts turning it off, then, while that call waits for
            // it, it asks the engine something, as a host feeding its audio does.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!tap->offStarted.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            std::this_thread::sleep_for(30ms);
            unsigned int output = 0;
            unsigned int input = 0;
            (void)tap->engine->getSpeechLevels(output, input);
        } else if (tap->offFromInside && tap->calls.load() == 0)
            tap->insideOff = tap->engine->enableAudioStreamCallback(tap->channel, false, kind, nullptr, nullptr);
        else
            std::this_thread::sleep_for(30ms);  // the window in which the host turns it off
        tap->inside = false;
        ++tap->calls;
    }
};

/// One kind of stream callback and what else holds its tap.
struct StreamOffCase {
    const char* name;
    int kind;             // 1 sent mix, 2 sent, 3 playout mix, 4 received
    bool alsoRecording;   // the channel's recording keeps the channel taps
    bool alsoConference;  // the conference keeps the sent-mix registration
};

std::ostream& operator<<(std::ostream& out, const StreamOffCase& c) { return out << c.name; }

class StreamCallbackOff : public ::testing::TestWithParam<StreamOffCase> {
protected:
    /// A sends a tone to B; the callback of the case is on, on A for the sent kinds.
    void start(SlowTap& tap)
    {
        const StreamOffCase& c = GetParam();
        writeSine(mDir.file("prompt.wav"), 8000, 1000, 3);
        IVoiceEngine& a = *mCall.a.getVoiceEngine();
        IVoiceEngine& b = *mCall.b.getVoiceEngine();
        const int chA = a.createChannel(7, mCall.args(true), 0);
        const int chB = b.createChannel(9, mCall.args(false), 0);
        ASSERT_GE(chA, 0);
        ASSERT_GE(chB, 0);
        const bool onB = c.kind == 4;
        tap.engine = onB ? &b : &a;
        tap.channel = onB ? chB : chA;
        if (c.alsoRecording) {
            ASSERT_EQ(tap.engine->startRecording(tap.channel, mDir.path().c_str(), "call", false, 1, 3), 0);
        }
        if (c.alsoConference) {
            ASSERT_EQ(a.createAudioConference(0, 0, 0), 0);
        }
        ASSERT_EQ(a.playFileToRemote(chA, 0, mDir.file("prompt.wav").c_str(), 8000, false, nullptr, nullptr), 0);
        ASSERT_EQ(tap.engine->enableAudioStreamCallback(tap.channel, true, c.kind, &tap, SlowTap::onAudio), 0);
    }
    /// Spins until the condition holds, for at most 10 s.
    template <class Condition>
    static bool spinUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return condition();
    }

    test::TempDir mDir{"sipua-media"};
    Call mCall;
};

// The host frees what its callback uses once the off call returns: a call already
// running has returned by then, whatever else still holds the tap.
TEST_P(StreamCallbackOff, waitsForTheRunningCall)
{
    SlowTap tap;
    start(tap);
    ASSERT_TRUE(spinUntil([&] { return tap.inside.load(); })) << "the callback never ran";
    ASSERT_EQ(tap.engine->enableAudioStreamCallback(tap.channel, false, GetParam().kind, nullptr, nullptr), 0);
    EXPECT_FALSE(tap.inside.load()) << "the off call returned while the callback ran";
    const int calls = tap.calls.load();
    std::this_thread::sleep_for(100ms);  // ten frames in which nothing may be called
    EXPECT_EQ(tap.calls.load(), calls) << "the callback ran after it was turned off";
}

// The callback may turn itself off: that call does not wait for itself, and the tap it
// leaves in place is taken by the next on.
TEST_P(StreamCallbackOff, mayBeTurnedOffFromTheCallback)
{
    SlowTap tap;
    tap.offFromInside = true;
    start(tap);
    ASSERT_TRUE(spinUntil([&] { return tap.calls.load() > 0; })) << "the callback never returned";
    EXPECT_EQ(tap.insideOff.load(), 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(tap.calls.load(), 1) << "the callback ran after it turned itself off";
    ASSERT_EQ(tap.engine->enableAudioStreamCallback(tap.channel, true, GetParam().kind, &tap, SlowTap::onAudio), 0);
    ASSERT_TRUE(spinUntil([&] { return tap.calls.load() > 1; })) << "the callback did not come back";
    EXPECT_EQ(tap.engine->enableAudioStreamCallback(tap.channel, false, GetParam().kind, nullptr, nullptr), 0);
}

// The off call waits for the running callback without the engine's lock, so a callback
// that calls the engine meanwhile returns and the off call with it.
TEST_P(StreamCallbackOff, waitsWithoutTheEngineLockForACallbackCallingTheEngine)
{
    SlowTap tap;
    tap.callsEngineWhileOff = true;
    start(tap);
    ASSERT_TRUE(spinUntil([&] { return tap.inside.load(); })) << "the callback never ran";
    auto off = std::async(std::launch::async, [&] {
        tap.offStarted = true;
        return tap.engine->enableAudioStreamCallback(tap.channel, false, GetParam().kind, nullptr, nullptr);
    });
    if (off.wait_for(10s) != std::future_status::ready) {
        // The two threads wait for each other for good: nothing can end this process cleanly.
        std::cerr << "the off call and the callback deadlocked" << std::endl;
        std::abort();
    }
    EXPECT_EQ(off.get(), 0);
    EXPECT_EQ(tap.calls.load(), 1);
    EXPECT_FALSE(tap.inside.load());
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamCallbackOff,
                         ::testing::Values(StreamOffCase{"received", 4, false, false},
                                           StreamOffCase{"receivedWhileRecording", 4, true, false},
                                           StreamOffCase{"sentWhileRecording", 2, true, false},
                                           StreamOffCase{"sentMix", 1, false, false},
                                           StreamOffCase{"sentMixWhileConference", 1, false, true},
                                           StreamOffCase{"playoutMix", 3, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vantrel
