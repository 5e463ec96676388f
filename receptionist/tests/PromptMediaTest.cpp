/*
 * Follows prompt audio from a WAV file to the frames of a call: the cache loads a file into one
 * shared buffer, a cursor per reader marks the place in it, and a channel copies samples from
 * there into the frame it is handed. The audio packet and its pool are tested on their own. The
 * cache is a single instance for the whole process, so the fixture empties it after each test.
 * Files are written with samples that count upwards, so a sample's value tells its position.
 */
#include "common/util/testing/TempDir.hpp"
#include "media/file/WavFile.hpp"
#include "receptionist/IVRChannel.hpp"
#include "receptionist/VantIVRAudioPacketPool.hpp"
#include "receptionist/VantIVRPromptCache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

namespace {

using namespace Vantrel::receptionist;
namespace fs = std::filesystem;

class Prompts : public testing::Test {
protected:
    // Entries left behind would be counted by the size checks of a later test.
    void TearDown() override { VantIVRPromptCache::instance().clear(); }

    std::string path(const std::string& name) const { return mFolder.path() + "/" + name; }
    /// A mono 16-bit file whose samples count up from `first`.
    std::string writeWav(const std::string& name, std::size_t samples, std::int16_t first, int rate = 8000) const
    {
        // With 200 samples from 1 the file holds 1 to 200, so reading the value 81 means 80
        // samples went before it.
        std::vector<std::int16_t> data(samples);
        std::iota(data.begin(), data.end(), first);
        Vantrel::media::WavWriter writer;
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(writer.open(path(name), rate), Vantrel::media::WavResult::Ok);
        EXPECT_EQ(writer.write(data.data(), data.size()), Vantrel::media::WavResult::Ok);
        EXPECT_EQ(writer.close(), Vantrel::media::WavResult::Ok);
        return path(name);
    }
    Vantrel::test::TempDir mFolder{"vrprompt"};
};

TEST_F(Prompts, loadFailuresLeaveNoEntry)
{
    auto& cache = VantIVRPromptCache::instance();
    EXPECT_EQ(cache.load(""), kPromptNoName);
    EXPECT_EQ(cache.load(path("missing.wav")), kPromptNotOpened);
    // The text starts with the RIFF tag, so looking at the first four bytes alone would not be
    // enough to refuse it.
    std::ofstream(path("text.wav")) << "RIFF this is no wave file at all, only text long enough";
    EXPECT_EQ(cache.load(path("text.wav")), kPromptBadHeader);
    EXPECT_EQ(cache.acquire(path("text.wav")), nullptr);
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(Prompts, tenMillisecondsAtEightKilohertzAreEightySamples)
{
    const auto file = writeWav("hello.wav", 200, 1);
    const auto buffer = VantIVRPromptCache::instance().acquire(file);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->sampleRate(), 8000);
    // The position is kept here and not in the buffer, which is how several readers can share one
    // buffer. The 200 samples come out as 80, 80 and 40, then 0 until the cursor is rewound.
    PromptCursor cursor;
    std::int16_t frame[80] = {};
    EXPECT_EQ(buffer->read(frame, 80, cursor), 80u);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[79], 80);
    EXPECT_EQ(buffer->read(frame, 80, cursor), 80u);
    EXPECT_EQ(frame[0], 81);
    EXPECT_EQ(buffer->read(frame, 80, cursor), 40u) << "the rest of the file";
    EXPECT_EQ(buffer->read(frame, 80, cursor), 0u);
    buffer->rewind(cursor);
    EXPECT_EQ(buffer->read(frame, 80, cursor), 80u);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(VantIVRPromptCache::instance().acquire(file), buffer) << "one copy for every caller";
}

TEST_F(Prompts, aRewrittenFileIsReloadedAndItsCursorsRestart)
{
    const auto file = writeWav("menu.wav", 160, 1);
    auto& cache = VantIVRPromptCache::instance();
    const auto buffer = cache.acquire(file);
    ASSERT_NE(buffer, nullptr);
    PromptCursor cursor;
    std::int16_t frame[80] = {};
    ASSERT_EQ(buffer->read(frame, 80, cursor), 80u);
    writeWav("menu.wav", 400, 1000);
    // Moves the time stamp clearly forward, since two writes this close together may get the same
    // stamp on a coarse file system clock.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_FALSE(cache.isCurrent(file));
    // The same buffer object comes back with new content, so a holder sees the 400 new samples
    // without asking again. The cursor stood at 80, and going on from there would give 1080
    // instead of 1000.
    ASSERT_EQ(cache.acquire(file), buffer);
    EXPECT_TRUE(cache.isCurrent(file));
    EXPECT_EQ(buffer->sampleCount(), 400u);
    EXPECT_EQ(buffer->read(frame, 80, cursor), 80u);
    EXPECT_EQ(frame[0], 1000) << "the cursor starts the new copy from its first sample";
}

TEST_F(Prompts, aPromptUnreadForThirtyMinutesLeavesButHoldersKeepReading)
{
    const auto file = writeWav("ring.wav", 160, 1);
    auto& cache = VantIVRPromptCache::instance();
    const auto buffer = cache.acquire(file);
    ASSERT_NE(buffer, nullptr);
    PromptCursor cursor;
    std::int16_t frame[80] = {};
    // 3599 ticks of 500 ms make 1,799,500 ms, one tick short of thirty minutes. The read that
    // follows starts the count again, so another 3599 ticks still leave the entry and the next one
    // removes it.
    for (int tick = 0; tick < 3599; ++tick) {
        cache.age(500);
    }
    ASSERT_EQ(buffer->read(frame, 80, cursor), 80u) << "a read keeps it";
    for (int tick = 0; tick < 3599; ++tick) {
        cache.age(500);
    }
    EXPECT_EQ(cache.size(), 1u);
    cache.age(500);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(buffer->read(frame, 80, cursor), 80u) << "a channel still playing it is not cut off";
}

TEST(AudioPacketPool, dropsWhenFullAndGivesNothingWhenEmpty)
{
    VantIVRAudioPacketPool pool;
    pool.allocate(5);
    std::uint8_t out[8];
    EXPECT_FALSE(pool.take(out, sizeof out));
    const std::uint8_t frame[4] = {1, 2, 3, 4};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.put(frame, sizeof frame, 8000));
    }
    EXPECT_FALSE(pool.put(frame, sizeof frame, 8000));
    // Filled with a value other than zero, so the four zeros after the data prove that take() pads
    // the rest of the output.
    std::fill(std::begin(out), std::end(out), 0xAA);
    ASSERT_TRUE(pool.take(out, sizeof out));
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));
    VantIVRMediastreamPacket copy;
    ASSERT_TRUE(pool.takeInto(copy));
    EXPECT_EQ(copy.length(), 4u);
    EXPECT_EQ(copy.rate(), 8000);
    // Two of the five packets have been taken, by take() and by takeInto(), which leaves three
    // ready and two free for the next put.
    EXPECT_EQ(pool.ready(), 3u);
    EXPECT_EQ(pool.free(), 2u);
    EXPECT_TRUE(pool.put(frame, sizeof frame, 16000));
}

TEST(AudioPacket, appendKeepsWhatIsThere)
{
    VantIVRMediastreamPacket packet;
    const std::uint8_t a[2] = {1, 2};
    const std::uint8_t b[3] = {3, 4, 5};
    packet.setDataAndRate(a, 2, 8000);
    ASSERT_TRUE(packet.appendData(b, 3));
    std::uint8_t out[5];
    EXPECT_EQ(packet.readInto(out, 5), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    // Clearing drops the bytes and keeps the rate.
    packet.clear();
    EXPECT_EQ(packet.length(), 0u);
    EXPECT_EQ(packet.rate(), 8000);
}

} // namespace

// ---- the frames a call's channel gives the library to send

using Frame = std::vector<std::int16_t>;

// The default fill of -7 occurs in none of the prompts, so a frame still full of it was not
// touched, while zeros mean that the channel wrote silence.
Frame frameOf(IVRChannel& channel, int session, std::size_t count, int rate, std::int16_t fill = -7)
{
    Frame frame(count, fill);
    channel.produceFrame(session, frame.data(), frame.size(), rate);
    return frame;
}

TEST_F(Prompts, aChannelSendsThePromptFrameByFrameAndStopsAtItsEnd)
{
    IVRChannel channel;
    channel.bind(4);
    channel.setConnected();
    channel.startPrompt(writeWav("menu.wav", 200, 1), false);
    EXPECT_EQ(frameOf(channel, 4, 80, 8000)[0], 1);
    EXPECT_EQ(frameOf(channel, 4, 80, 8000)[79], 160);
    const auto last = frameOf(channel, 4, 80, 8000);
    // The third frame holds the last 40 samples, 161 to 200, at indexes 0 to 39.
    EXPECT_EQ(last[39], 200);
    EXPECT_EQ(last[40], 0) << "after the end, silence";
    EXPECT_FALSE(channel.playing());
    EXPECT_EQ(frameOf(channel, 4, 80, 8000), Frame(80, -7)) << "nothing playing: the frame is left alone";
}

TEST_F(Prompts, aLoopedPromptStartsAgainWithinTheFrame)
{
    IVRChannel channel;
    channel.bind(4);
    channel.setConnected();
    channel.startPrompt(writeWav("ring.wav", 100, 1), true);
    (void)frameOf(channel, 4, 80, 8000);
    // The first frame took samples 1 to 80. This one starts with 81 to 100 at indexes 0 to 19 and
    // goes on with sample 1 at index 20, without a gap.
    const auto wrapped = frameOf(channel, 4, 80, 8000);
    EXPECT_EQ(wrapped[19], 100);
    EXPECT_EQ(wrapped[20], 1);
    EXPECT_TRUE(channel.playing());
}

TEST_F(Prompts, aPausedChannelOrAnotherCallsFrameIsLeftAlone)
{
    IVRChannel channel;
    channel.bind(4);
    channel.setConnected();
    channel.startPrompt(writeWav("menu.wav", 400, 1), false);
    // The channel is bound to session 4, so a request for session 5 is not served. It does not
    // move the prompt on either: the first frame delivered below still starts at sample 1.
    EXPECT_EQ(frameOf(channel, 5, 80, 8000), Frame(80, -7)) << "a frame of an earlier call on this channel";
    channel.setPlaying(false);
    EXPECT_EQ(frameOf(channel, 4, 80, 8000), Frame(80, -7));
    channel.setPlaying(true);
    EXPECT_EQ(frameOf(channel, 4, 80, 8000)[0], 1) << "resumed where it stood";
    channel.reset();
    EXPECT_EQ(channel.sessionId(), -1);
    EXPECT_EQ(frameOf(channel, 4, 80, 8000), Frame(80, -7));
}

TEST_F(Prompts, aPromptAtAnotherRateFillsTheCallsFrameWhole)
{
    IVRChannel channel;
    channel.bind(4);
    channel.setConnected();
    // A constant level makes the expected value the same wherever the resampler stands. One second
    // of audio outlasts the five frames, which take about 100 ms.
    std::vector<std::int16_t> loud(8000, 8000);
    Vantrel::media::WavWriter writer;
    ASSERT_EQ(writer.open(path("loud.wav"), 8000), Vantrel::media::WavResult::Ok);
    ASSERT_EQ(writer.write(loud.data(), loud.size()), Vantrel::media::WavResult::Ok);
    ASSERT_EQ(writer.close(), Vantrel::media::WavResult::Ok);
    channel.startPrompt(path("loud.wav"), false);
    Frame frame;
    // Only the fifth frame is judged, which gives the rate conversion time to settle.
    for (int i = 0; i < 5; ++i) {
        frame = frameOf(channel, 4, 320, 16000); // 20 ms at 16 kHz from an 8 kHz file
    }
    EXPECT_EQ(frame.size(), 320u);
    EXPECT_NEAR(frame[160], 8000, 400) << "resampled, not stretched or cut";
    // The last sample matters most: 20 ms of the file are only 160 samples, and copying them
    // unconverted would leave the second half of the frame without audio.
    EXPECT_NEAR(frame[319], 8000, 400);
}
