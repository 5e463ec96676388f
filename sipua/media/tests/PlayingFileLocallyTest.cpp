#include "common/util/testing/TempDir.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/EngineHarness.hpp"
#include "media/tests/ToneAnalysis.hpp"
#include "sipua/media/PlayingFileLocally.hpp"
#include "sipua/media/VantMedia.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <ostream>
#include <vector>

namespace Vantrel {
namespace {

using namespace std::chrono_literals;

/// What the mixed playout callback heard.
struct Heard {
    std::mutex mutex;
    std::vector<std::int16_t> samples;
    int rate = 0;

    static void onAudio(void* user, int, int, const short* pcm, int bytes, int rate)
    {
        auto* heard = static_cast<Heard*>(user);
        std::lock_guard lock(heard->mutex);
        heard->rate = rate;
        heard->samples.insert(heard->samples.end(), pcm, pcm + bytes / 2);
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    std::vector<std::int16_t> copy()
    {
        std::lock_guard lock(mutex);
        return samples;
    }
};

void writeSine(const std::string& path, int rate, int channels, double hz, double seconds)
{
    media::WavWriter writer;
    ASSERT_EQ(writer.open(path, rate, channels), media::WavResult::Ok);
    const auto mono = media::testing::sine(hz, rate, static_cast<std::size_t>(rate * seconds));
    std::vector<std::int16_t> pcm;
    for (const std::int16_t s : mono)
        pcm.insert(pcm.end(), static_cast<std::size_t>(channels), s);
    ASSERT_EQ(writer.write(pcm.data(), pcm.size()), media::WavResult::Ok);
    ASSERT_EQ(writer.close(), media::WavResult::Ok);
}

struct LocalCase {
    const char* name;
    int rate;
    int channels;
    double hz;
};

std::ostream& operator<<(std::ostream& out, const LocalCase& c)
{
    return out << c.name;
}

class LocalPlayback : public ::testing::TestWithParam<LocalCase> {};

// With the null device the locally played file reaches the mixed playout signal: the
// host hears the file's tone there, and it stops when the play is stopped.
TEST_P(LocalPlayback, fileReachesTheMixedPlayoutAtItsFrequency)
{
    const LocalCase& c = GetParam();
    test::TempDir dir("sipua-local");
    const std::string file = dir.file("tone.wav");
    writeSine(file, c.rate, c.channels, c.hz, 3);
    VantMedia media;
    ASSERT_EQ(media.initialize(1, 1, nullptr, -1), 0);
    IVoiceEngine& engine = *media.getVoiceEngine();
    Heard heard;
    ASSERT_EQ(engine.enableAudioStreamCallback(-1, true, 3, &heard, &Heard::onAudio), 0);
    ASSERT_EQ(engine.playFileLocally(file.c_str(), true), 0);
    ASSERT_TRUE(test::waitFor([&] { return heard.count() >= 16000; }));
    unsigned int output = 0, input = 0;
    ASSERT_EQ(engine.getSpeechLevels(output, input), 0);
    EXPECT_GT(output, 0u) << "the local file counts as output";
    ASSERT_EQ(engine.stopPlayFileLocally(), 0);
    ASSERT_EQ(engine.enableAudioStreamCallback(-1, false, 3, nullptr, nullptr), 0);
    const auto samples = heard.copy();
    // Skip the first 100 ms: the mixed signal may start before the file.
    const auto report = media::testing::analyzeTone(samples, heard.rate, static_cast<std::size_t>(heard.rate) / 10);
    EXPECT_NEAR(report.frequency, c.hz, c.hz * 0.01);
    // Clean in a stretch a loaded machine played without a late tick: the best 200 ms.
    const auto window = static_cast<std::size_t>(heard.rate) / 5;
    double bestSnr = -100;
    for (std::size_t at = static_cast<std::size_t>(heard.rate) / 10; at + window <= samples.size(); at += window / 2)
        bestSnr = std::max(bestSnr, media::testing::analyzeTone(samples.data() + at, window, heard.rate).snrDb);
    EXPECT_GT(bestSnr, 20) << "over the whole: " << report.snrDb;
}

INSTANTIATE_TEST_SUITE_P(Files, LocalPlayback,
                         ::testing::Values(LocalCase{"mono8k", 8000, 1, 700}, LocalCase{"mono16k", 16000, 1, 1000},
                                           LocalCase{"stereo44k", 44100, 2, 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalPlaybackFiles, aMissingOrCorruptFileIsRefused)
{
    test::TempDir dir("sipua-local");
    std::ofstream(dir.file("bad.wav")) << "RIFF not a wave";
    VantMedia media;
    ASSERT_EQ(media.initialize(1, 1, nullptr, -1), 0);
    IVoiceEngine& engine = *media.getVoiceEngine();
    EXPECT_EQ(engine.playFileLocally(dir.file("bad.wav").c_str(), false), -70011);
    EXPECT_EQ(engine.playFileLocally(dir.file("absent.wav").c_str(), false), -70011);
    EXPECT_EQ(engine.playFileLocally(nullptr, false), -70011);
    EXPECT_EQ(engine.stopPlayFileLocally(), 0);
}

// The loopback test sends L16 over real UDP to its own port and plays back what comes:
// a tone given to the channel as its microphone comes back on its playout.
TEST(LoopbackTest, audioGoesOutOverUdpAndComesBack)
{
    media::VoiceEngine engine;
    ASSERT_EQ(engine.Init(), 0);
    PlayingFileLocally local(engine);
    ASSERT_EQ(local.startAudioPlayLoopbackTest(), 0);
    ASSERT_EQ(local.startAudioPlayLoopbackTest(), 0) << "a second start changes nothing";
    const int channel = local.loopbackChannel();
    ASSERT_GE(channel, 0);
    EXPECT_NE(local.loopbackPort(), 0);
    media::testing::SineSource sine(900);
    media::testing::Collector heard;
    ASSERT_EQ(engine.StartPlayingFileAsMicrophone(channel, sine), 0);
    ASSERT_EQ(engine.RegisterExternalMediaProcessing(channel, media::kPlaybackPerChannel, heard), 0);
    ASSERT_TRUE(heard.waitFor(1000));
    ASSERT_EQ(engine.DeRegisterExternalMediaProcessing(channel, media::kPlaybackPerChannel), 0);
    ASSERT_EQ(engine.StopPlayingFileAsMicrophone(channel), 0);
    media::CallStatistics stats;
    ASSERT_EQ(engine.GetRTCPStatistics(channel, stats), 0);
    EXPECT_GT(stats.packetsReceived, 40u);
    EXPECT_EQ(heard.rate(), 16000);
    const auto report = media::testing::analyzeTone(heard.samples(), heard.rate(), static_cast<std::size_t>(heard.rate()) / 5);
    EXPECT_NEAR(report.frequency, 900, 9);
    local.stopAudioPlayLoopbackTest();
    EXPECT_EQ(local.loopbackChannel(), -1);
    EXPECT_EQ(engine.GetRTCPStatistics(channel, stats), -1) << "the channel is gone";
}

/// While alive no new descriptor can be opened: the soft limit sits at the lowest free
/// number, so the next socket() fails with EMFILE.
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &mSaved);
        const int lowest = ::dup(0);
        ::close(lowest);
        rlimit tight = mSaved;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        mSet = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &mSaved); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
    [[nodiscard]] bool set() const { return mSet; }

private:
    rlimit mSaved{};
    bool mSet = false;
};

// A loopback test whose sockets cannot be made fails and leaves nothing behind, so a
// later start builds a working test instead of reporting the broken one as running.
TEST(LoopbackTest, aTestWithoutSocketsFailsAndTheNextStartWorks)
{
    media::VoiceEngine engine;
    ASSERT_EQ(engine.Init(), 0);
    PlayingFileLocally local(engine);
    // Once before, so the engine's I/O set-up has its descriptors: only the test's own
    // sockets meet the limit.
    ASSERT_EQ(local.startAudioPlayLoopbackTest(), 0);
    local.stopAudioPlayLoopbackTest();
    {
        NoFreeDescriptors exhausted;
        ASSERT_TRUE(exhausted.set());
        EXPECT_EQ(local.startAudioPlayLoopbackTest(), -1);
    }
    EXPECT_EQ(local.loopbackChannel(), -1);
    EXPECT_EQ(local.loopbackPort(), 0);
    ASSERT_EQ(local.startAudioPlayLoopbackTest(), 0);
    ASSERT_GE(local.loopbackChannel(), 0);
    EXPECT_NE(local.loopbackPort(), 0);
    media::testing::SineSource sine(900);
    media::testing::Collector heard;
    ASSERT_EQ(engine.StartPlayingFileAsMicrophone(local.loopbackChannel(), sine), 0);
    ASSERT_EQ(engine.RegisterExternalMediaProcessing(local.loopbackChannel(), media::kPlaybackPerChannel, heard), 0);
    EXPECT_TRUE(heard.waitFor(1000)) << "the second start carries audio";
    ASSERT_EQ(engine.DeRegisterExternalMediaProcessing(local.loopbackChannel(), media::kPlaybackPerChannel), 0);
    ASSERT_EQ(engine.StopPlayingFileAsMicrophone(local.loopbackChannel()), 0);
    local.stopAudioPlayLoopbackTest();
}

} // namespace
} // namespace Vantrel
