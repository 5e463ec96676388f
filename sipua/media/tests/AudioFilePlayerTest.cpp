#include "sipua/media/AudioFilePlayer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

namespace Vantrel {
namespace {

struct FeedCase {
    int feedRate;
    int frameRate;
};

std::ostream& operator<<(std::ostream& out, const FeedCase& c)
{
    return out << c.feedRate << " Hz fed, read at " << c.frameRate << " Hz";
}

class Feed : public testing::TestWithParam<FeedCase> {};

// The host names the feed rate: whatever it is, a frame carries what was queued and the
// read stays within the queued audio.
TEST_P(Feed, aFrameCarriesTheQueuedAudioAtAnyFeedRate)
{
    const auto [feedRate, frameRate] = GetParam();
    AudioFilePlayer player;
    player.setFeed(true, feedRate);
    const std::vector<std::int16_t> queued(static_cast<std::size_t>(feedRate / 200), 1000);
    player.pushData(queued.data(), queued.size());
    player.pushData(queued.data(), queued.size());
    std::vector<std::int16_t> frame(static_cast<std::size_t>(frameRate / 100), 0);
    ASSERT_EQ(player.read(frame.data(), frame.size(), frameRate), static_cast<int>(frame.size()));
    // The resampler's filter settles over the first samples; the rest is the queued level.
    for (std::size_t i = frame.size() / 4; i < frame.size(); ++i)
        EXPECT_NEAR(frame[i], 1000, 100) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, Feed,
                         testing::Values(FeedCase{16000, 16000}, FeedCase{8000, 48000}, FeedCase{48000, 8000},
                                         FeedCase{192000, 16000}, FeedCase{192000, 8000}));

TEST(FeedBeyondItsRoom, aFeedRateBeyondTenMsOfRoomFillsWhatItCanWithoutReadingPastIt)
{
    AudioFilePlayer player;
    player.setFeed(true, 384000);
    const std::vector<std::int16_t> queued(1920, 1000);
    player.pushData(queued.data(), queued.size());
    player.pushData(queued.data(), queued.size());
    std::vector<std::int16_t> frame(160, 0);
    ASSERT_EQ(player.read(frame.data(), frame.size(), 16000), 160);
    for (const auto sample : frame)
        EXPECT_LE(std::abs(sample), 1100);
}

} // namespace
} // namespace Vantrel
