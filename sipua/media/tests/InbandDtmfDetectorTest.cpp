// Keys played as tones by spandsp's generator are found once each, at the rates a call's
// decoded audio comes in; speech-band noise and silence give none.
#include "sipua/media/InbandDtmfDetector.hpp"

#include "media/codec/Resampler.hpp"

#include <spandsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace Vantrel {
namespace {

/// 8 kHz audio of the keys, 80 ms on and 80 ms off each, between two quiet stretches.
std::vector<std::int16_t> keyTones(const std::string& keys)
{
    std::vector<std::int16_t> pcm(800, 0);
    dtmf_tx_state_t* generator = dtmf_tx_init(nullptr);
    dtmf_tx_set_timing(generator, 80, 80);
    (void)dtmf_tx_put(generator, keys.c_str(), static_cast<int>(keys.size()));
    std::int16_t block[160];
    for (int made; (made = dtmf_tx(generator, block, 160)) > 0;)
        pcm.insert(pcm.end(), block, block + made);
    (void)dtmf_tx_free(generator);
    pcm.resize(pcm.size() + 800, 0);
    return pcm;
}

/// What the detector finds in the audio handed over in 10 ms blocks at `rate`.
std::string detect(const std::vector<std::int16_t>& narrow, int rate)
{
    InbandDtmfDetector detector;
    media::Resampler up;
    std::string found;
    std::vector<std::int16_t> block(static_cast<std::size_t>(rate / 100));
    for (std::size_t at = 0; at + 80 <= narrow.size(); at += 80) {
        const int made = up.process(narrow.data() + at, 80, 8000, block.data(), block.size(), rate);
        if (made > 0)
            found += detector.feed(block.data(), static_cast<std::size_t>(made), rate);
    }
    return found;
}

struct RateCase {
    int rate;
};

class InbandDtmfRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(InbandDtmfRates, findsEveryKeyOnceInOrder)
{
    const std::string keys = "0123456789*#ABCD";
    EXPECT_EQ(detect(keyTones(keys), GetParam().rate), keys);
}

TEST_P(InbandDtmfRates, aKeyPressedTwiceIsFoundTwice)
{
    EXPECT_EQ(detect(keyTones("55"), GetParam().rate), "55");
}

INSTANTIATE_TEST_SUITE_P(Decoded, InbandDtmfRates, ::testing::Values(RateCase{8000}, RateCase{16000}, RateCase{48000}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

TEST(InbandDtmfDetector, findsNothingInNoiseOrSilence)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 3000.0);
    std::vector<std::int16_t> pcm(16000);
    for (auto& sample : pcm)
        sample = static_cast<std::int16_t>(std::clamp(noise(random), -32000.0, 32000.0));
    EXPECT_EQ(detect(pcm, 8000), "");
    EXPECT_EQ(detect(std::vector<std::int16_t>(16000, 0), 8000), "");
}

TEST(InbandDtmfDetector, takesNoAudioFromNowhere)
{
    InbandDtmfDetector detector;
    EXPECT_EQ(detector.feed(nullptr, 160, 8000), "");
    std::int16_t block[160] = {};
    EXPECT_EQ(detector.feed(block, 160, 0), "");
}

} // namespace
} // namespace Vantrel
