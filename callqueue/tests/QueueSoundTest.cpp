/*
 * Plays a QueueSound frame by frame and compares the samples with WAV files of one constant value,
 * so that a sample's value tells which file it came from. The hold music tests name a file with
 * playLooping, change it on disk, let refresh() look at it and pull frames with next(). They hold
 * the class to two rules: a frame does not read the disk, and a file read again takes over where
 * the loop under way ends. The later tests lay announcements over the music or play them alone.
 * The expected indexes follow from a frame of 80 samples.
 */
#include "callqueue/QueueSound.hpp"
#include "callqueue/tests/TestFiles.hpp"
#include "callqueue/tests/TestWav.hpp"
#include "common/util/testing/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>

namespace {

using Vantrel::callqueue::HoldFileCheck;
using Vantrel::callqueue::QueueSound;
using Frame = std::array<std::int16_t, QueueSound::kFrameSamples>;

/// While it lives no file can be opened (the descriptor limit is below the lowest free
/// descriptor) but stat still works: a read fails for a passing reason that leaves the
/// file's stamp as it is.
class NoFreeDescriptors {
public:
    NoFreeDescriptors()
    {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &mSaved), 0);
        // dup returns the lowest free descriptor, which is closed again at once. With 0 to 4 open
        // it gives 5, and a limit of 5 then allows descriptors up to 4, which are all taken, so
        // the next open fails.
        const int lowest = ::dup(STDERR_FILENO);
        EXPECT_GE(lowest, 0);
        ::close(lowest);
        // Only the soft limit goes down. The hard limit keeps its value, as an unprivileged
        // process could not raise it again in the destructor.
        const rlimit limited{static_cast<rlim_t>(lowest), mSaved.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limited), 0);
    }
    ~NoFreeDescriptors() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &mSaved), 0); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit mSaved{};
};

class Sound : public testing::Test {
protected:
    /// A WAV file of `count` samples of `value` at 8000 Hz.
    std::string wav(const std::string& name, std::int16_t value, std::size_t count)
    {
        const std::string path = mDir.path() + "/" + name;
        Vantrel::callqueue::test::writeWav(path, value, count);
        return path;
    }
    /// One turn of the queue's worker.
    void refresh()
    {
        // A check remembers what was found on disk during one turn, so a new one is needed here
        // for the look to reach the disk again.
        HoldFileCheck check;
        mSound.refreshHold(check);
    }
    static Frame filled(std::int16_t value)
    {
        Frame frame;
        frame.fill(value);
        return frame;
    }
    Frame next()
    {
        Frame frame{};
        mSound.nextFrame(frame);
        return frame;
    }
    // Declared before mSound, so the folder outlives the sound that plays files from it.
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
    // 120 samples are one and a half frames: the first frame takes samples 0 to 79, the second
    // takes 80 to 119 and then 0 to 39 of the next round.
    mSound.playLooping(wav("hold.wav", 100, 120));
    Frame full;
    full.fill(100);
    EXPECT_EQ(next(), full);
    EXPECT_FALSE(mSound.takeHoldFinished());
    EXPECT_EQ(next()[79], 100) << "40 samples of the end, then the start again";
    EXPECT_TRUE(mSound.takeHoldFinished());
    // Asking takes the mark away, so one end of the loop is reported once.
    EXPECT_FALSE(mSound.takeHoldFinished());
}

TEST_F(Sound, holdMusicThatCouldNotBeReadIsPlayedOnceItIsOnDisk)
{
    struct Case {
        const char* what;
        const char* before; // the file's text when the music is named; null: no file
    };
    const Case cases[] = {
        {"missing", nullptr},
        {"not a WAV file", "still uploading"},
        {"cut inside the header", "RIFF"},
    };
    // One mSound goes through the cases in turn; naming the next path has to silence the music of
    // the case before.
    for (const auto& c : cases) {
        const std::string path = mDir.file(std::string(c.what) + ".wav");
        if (c.before != nullptr) {
            Vantrel::callqueue::test::writeText(path, c.before);
        }
        mSound.playLooping(path);
        EXPECT_EQ(next(), Frame{}) << c.what;
        refresh();
        EXPECT_EQ(next(), Frame{}) << c.what << ": nothing changed on disk";
        // The same path now holds ten good frames, so the two frames checked below lie inside the
        // first round.
        wav(std::string(c.what) + ".wav", 100, 800);
        EXPECT_EQ(next(), Frame{}) << c.what << ": a frame never reads the disk";
        refresh();
        EXPECT_EQ(next(), filled(100)) << c.what << ": played at once after the look";
        EXPECT_EQ(next(), filled(100)) << c.what;
    }
}

TEST_F(Sound, changedHoldMusicIsReadAgainAndPlayedFromTheEndOfTheLoop)
{
    // 200 samples: two and a half frames.
    const auto path = wav("hold.wav", 100, 200);
    mSound.playLooping(path);
    EXPECT_EQ(next(), filled(100));
    wav("hold.wav", 200, 200); // the same size: only the stamp tells
    Vantrel::callqueue::test::touchLater(path);
    EXPECT_EQ(next(), filled(100)) << "without a look the old music goes on";
    refresh();
    // Two frames have used 160 of the 200 old samples. This one takes the last 40 and then 40
    // samples of the new file.
    auto frame = next();
    EXPECT_EQ(frame[0], 100) << "the loop under way is played to its end";
    EXPECT_EQ(frame[39], 100);
    EXPECT_EQ(frame[40], 200) << "then the new file from its first sample";
    EXPECT_EQ(frame[79], 200);
    EXPECT_EQ(next(), filled(200));
    EXPECT_EQ(next(), filled(200)) << "the new file loops";

    // The new file has given 40, 80 and 80 samples by now, so its loop has just come to its end.
    std::filesystem::remove(path);
    refresh();
    EXPECT_EQ(next(), filled(200)) << "a file gone from the disk keeps playing";
    wav("hold.wav", 300, 80);
    refresh();
    // The frame before took samples 0 to 79 and this one takes 80 to 159, which leaves 40 for the
    // next frame before the music of 300 begins.
    EXPECT_EQ(next(), filled(200));
    frame = next();
    EXPECT_EQ(frame[39], 200);
    EXPECT_EQ(frame[40], 300) << "back on disk, it is read again";
    EXPECT_EQ(next(), filled(300));
}

TEST_F(Sound, holdMusicWhoseReadFailedIsTriedAgainThoughTheFileIsUnchanged)
{
    struct Case {
        const char* what;
        int failedLooks; // looks after naming the music at which reads still fail
        int heardWithin; // looks after the fault ends until the music plays
    };
    // The limit is the same after 3 and after 40 failed looks: however long the fault lasts, the
    // wait until the next try must not grow past kMaxRetryLooks.
    const Case cases[] = {
        {"fault over by the next look", 0, 1},
        {"fault over after a few looks", 3, static_cast<int>(QueueSound::kMaxRetryLooks)},
        {"fault lasting long", 40, static_cast<int>(QueueSound::kMaxRetryLooks)},
    };
    for (const auto& c : cases) {
        // Written before the descriptors run out, and not touched afterwards, so a changed stamp
        // cannot be what brings the music back.
        const auto path = wav(std::string(c.what) + ".wav", 100, 800);
        {
            NoFreeDescriptors fault;
            mSound.playLooping(path);
            EXPECT_EQ(next(), Frame{}) << c.what;
            for (int look = 0; look < c.failedLooks; ++look) {
                refresh();
                EXPECT_EQ(next(), Frame{}) << c.what << ": look " << look;
            }
        }
        EXPECT_EQ(next(), Frame{}) << c.what << ": a frame never reads the disk";
        int looks = 0;
        // Stops at the first frame with music or when the allowed looks are used up. The condition
        // itself consumes a frame, which does no harm as the file holds ten equal ones.
        while (looks < c.heardWithin && next() != filled(100)) {
            refresh();
            ++looks;
        }
        EXPECT_EQ(next(), filled(100)) << c.what << ": not played after " << looks << " looks";
    }
}

TEST_F(Sound, replacedHoldMusicWhoseReadFailedIsTriedAgainAndTakesOverAtTheEndOfTheLoop)
{
    // 160 samples: two frames a loop.
    const auto path = wav("hold.wav", 100, 160);
    mSound.playLooping(path);
    // playLooping has already read the samples of 100, so overwriting the file does not change
    // what is being played.
    wav("hold.wav", 200, 160);
    Vantrel::callqueue::test::touchLater(path);
    {
        NoFreeDescriptors fault;
        for (int look = 0; look < 5; ++look) {
            refresh();
            EXPECT_EQ(next(), filled(100)) << "the music read before plays on; look " << look;
            EXPECT_EQ(next(), filled(100));
        }
    }
    // Each look is followed by one loop: the file read at a look is heard after the next.
    const int limit = static_cast<int>(QueueSound::kMaxRetryLooks) + 1;
    int looks = 0;
    Frame first{};
    while (looks < limit) {
        refresh();
        ++looks;
        first = next();
        // Leaves the loop with the first differing frame kept in first, so that the check below
        // can tell the new music from silence or a mixed frame.
        if (first != filled(100)) {
            break;
        }
        EXPECT_EQ(next(), filled(100)) << "look " << looks;
    }
    EXPECT_EQ(first, filled(200)) << "read again once the fault is over, from the end of a loop";
    EXPECT_GT(looks, 1) << "the loop under way at the read is played to its end";
    EXPECT_EQ(next(), filled(200));
    EXPECT_EQ(next(), filled(200)) << "the new file loops";
}

TEST_F(Sound, callersOfOneTurnShareOneReadOfTheFile)
{
    const std::string path = mDir.file("hold.wav");
    QueueSound other;
    mSound.playLooping(path);
    other.playLooping(path);
    wav("hold.wav", 100, 80);
    HoldFileCheck check;
    mSound.refreshHold(check);
    // With the file gone, a second look at the disk would find nothing; other can get its music
    // only through the check that mSound has filled.
    std::filesystem::remove(path);
    other.refreshHold(check);
    Frame frame{};
    other.nextFrame(frame);
    EXPECT_EQ(frame, filled(100)) << "the turn looked at and read the file once";
    EXPECT_EQ(next(), filled(100));
}

TEST_F(Sound, announcementIsMixedOverTheMusicFileAfterFileWithSaturation)
{
    mSound.playLooping(wav("hold.wav", 30000, 8000));
    wav("your_at_position.wav", 1000, 40);
    wav("3.wav", 5000, 60);
    // Speaks your_at_position.wav and then 3.wav, 40 + 60 = 100 samples. That fills one frame and
    // 20 samples of the next. The folder is given with its closing slash.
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

TEST_F(Sound, mixingClipsAlikeBothWaysAndLeavesALoneSourceAsItIs)
{
    struct Case {
        const char* what;
        std::int16_t music; // 0: no hold music
        std::int16_t spoken;
        std::int16_t heard;
    };
    // Sums are cut to the range -32767 to 32767: -30000 - 10000 = -40000 becomes -32767. A source
    // playing alone is not mixed, so its -32768 comes through unchanged.
    const Case cases[] = {
        {"loud upward", 30000, 10000, 32767},
        {"loud downward", -30000, -10000, -32767},
        {"lowest sum", -32768, -32768, -32767},
        {"inside the range", 100, -50, 50},
        {"announcement alone", 0, -32768, -32768},
    };
    for (const auto& c : cases) {
        if (c.music != 0) {
            mSound.playLooping(wav("hold.wav", c.music, 800));
        } else {
            // Without this the music of the case before would still be mixed in.
            mSound.stop();
        }
        mSound.announce({wav("spoken.wav", c.spoken, 80)});
        EXPECT_EQ(next()[0], c.heard) << c.what;
    }
}

TEST_F(Sound, aNewerAnnouncementCutsOffTheOneStillBeingSpoken)
{
    wav("your_at_position.wav", 1000, 40);
    wav("3.wav", 3000, 400);
    wav("2.wav", 2000, 40);
    const std::string folder = mDir.path() + "/";
    mSound.announcePosition(3, folder);
    auto frame = next();
    EXPECT_EQ(frame[0], 1000);
    EXPECT_EQ(frame[40], 3000);
    // One frame has used 80 of the 440 samples; the 360 left of 3.wav have to be dropped. The new
    // announcement is 40 + 40 samples, just one frame, so silence must follow it.
    mSound.announcePosition(2, folder);
    frame = next();
    EXPECT_EQ(frame[0], 1000) << "the new announcement starts at once";
    EXPECT_EQ(frame[39], 1000);
    EXPECT_EQ(frame[40], 2000) << "the old position is not spoken on";
    EXPECT_EQ(frame[79], 2000);
    EXPECT_EQ(next(), Frame{}) << "nothing of the cut-off announcement is left";
    EXPECT_FALSE(mSound.announcing());
}

TEST_F(Sound, announcementsAtEveryTurnNeverPileUp)
{
    wav("your_at_position.wav", 1000, 800);
    wav("1.wav", 1000, 800);
    const std::string folder = mDir.path() + "/";
    // Each announcement lasts 20 frames; a new one comes every 5 frames.
    for (int turn = 0; turn < 10; ++turn) {
        mSound.announcePosition(1, folder);
        for (int i = 0; i < 5; ++i) {
            (void)next();
        }
    }
    // The last announcement has 20 - 5 = 15 frames left. Were they queued one behind the other, 10
    // * 20 - 50 = 150 frames would still be waiting.
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(next()[0], 1000) << "frame " << i << " of the last announcement";
    }
    EXPECT_EQ(next(), Frame{}) << "only the last announcement was still to be spoken";
}

TEST_F(Sound, unreadableAnnouncementFileIsPassedOver)
{
    wav("2.wav", 7, 80);
    // The first file does not exist. The second must start at sample 0 of the same frame, with no
    // gap in place of the missing one.
    mSound.announce({mDir.path() + "/your_at_position.wav", mDir.path() + "/2.wav"});
    EXPECT_EQ(next()[0], 7);
    EXPECT_EQ(next()[0], 0);
}

} // namespace
