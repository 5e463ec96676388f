#include "callqueue/QueueSound.hpp"
#include "common/util/testing/TempDir.hpp"
#include "media/file/WavFile.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

using Vantrel::callqueue::QueueSound;
using Frame = std::array<std::int16_t, QueueSound::kFrameSamples>;

class Sound : public testing::Test {
protected:
    /// A WAV file of `count` samples of `value` at 8000 Hz.
    std::string wav(const std::string& name, std::int16_t value, std::size_t count)
    {
        const std::string path = mDir.path() + "/" + name;
        Vantrel::media::WavWriter writer;
        EXPECT_EQ(writer.open(path, 8000), Vantrel::media::WavResult::Ok);
        const std::vector<std::int16_t> samples(count, value);
        EXPECT_EQ(writer.write(samples.data(), samples.size()), Vantrel::media::WavResult::Ok);
        EXPECT_EQ(writer.close(), Vantrel::media::WavResult::Ok);
        return path;
    }
    Frame next()
    {
        Frame frame{};
        mSound.nextFrame(frame);
        return frame;
    }
    Vantrel::test::TempDir mDir{"cqsound"};
    QueueSound mSound;
};

TEST_F(Sound, silenceWithoutMusic)
{
    EXPECT_EQ(next(), Frame{});
    mSound.playLooping(mDir.path() + "/missing.wav");
    EXPECT_EQ(next(), Frame{});
}

TEST_F(Sound, holdMusicLoopsAndSaysWhenItEnded)
{
    mSound.playLooping(wav("hold.wav", 100, 120));
    Frame full;
    full.fill(100);
    EXPECT_EQ(next(), full);
    EXPECT_FALSE(mSound.takeHoldFinished());
    EXPECT_EQ(next()[79], 100) << "40 samples of the end, then the start again";
    EXPECT_TRUE(mSound.takeHoldFinished());
    EXPECT_FALSE(mSound.takeHoldFinished());
}

TEST_F(Sound, announcementIsMixedOverTheMusicFileAfterFileWithSaturation)
{
    mSound.playLooping(wav("hold.wav", 30000, 8000));
    wav("your_at_position.wav", 1000, 40);
    wav("3.wav", 5000, 60);
    mSound.announcePosition(3, mDir.path() + "/");
    EXPECT_TRUE(mSound.announcing());
    auto frame = next();
    EXPECT_EQ(frame[0], 31000);
    EXPECT_EQ(frame[39], 31000);
    EXPECT_EQ(frame[40], 32767) << "added with saturation";
    EXPECT_EQ(frame[79], 32767);
    frame = next();
    EXPECT_EQ(frame[19], 32767);
    EXPECT_EQ(frame[20], 30000) << "the announcement has ended";
    EXPECT_FALSE(mSound.announcing());
}

TEST_F(Sound, unreadableAnnouncementFileIsPassedOver)
{
    wav("2.wav", 7, 80);
    mSound.announce({mDir.path() + "/your_at_position.wav", mDir.path() + "/2.wav"});
    EXPECT_EQ(next()[0], 7);
    EXPECT_EQ(next()[0], 0);
}

} // namespace
