/*
 * Checks the codecs and the resampler on their own, with no engine or network: a generated sine
 * goes through in fixed blocks, and the joined output is judged by its measured frequency and
 * signal-to-noise ratio. Rates come from the codec table or the test row, and one set of options
 * goes to both encoder and decoder. The length of each block is checked before it is appended,
 * since a wrong count would shift the audio behind it. A separate test pins what the table answers
 * for unsupported and unknown ids.
 */
#include "media/codec/AudioCodec.hpp"
#include "media/codec/Resampler.hpp"
#include "media/tests/ToneAnalysis.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace Vantrel::media {
namespace {

// One row: a codec, its packet time and the limits for its tone. The bitrate stands last with a
// default, so rows can leave it out; only the AMR rows named after a rate give one. minSnrDb must
// be exceeded, not just met.
struct ToneCase {
    const char* name;
    int id;
    int ptimeMs;
    bool octetAligned;
    double toneHz;
    double minSnrDb;
    int bitrate = 0;
};

// GoogleTest prints a parameter with this operator when a case fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const ToneCase& c)
{
    return out << c.name << "_" << c.ptimeMs << "ms";
}

class CodecTone : public ::testing::TestWithParam<ToneCase> {};

// One second of a sine through encoder and decoder packet by packet: the decoded tone
// keeps its frequency within 1 % and stays above the codec's SNR floor.
TEST_P(CodecTone, sineSurvivesEncodeAndDecode)
{
    const ToneCase& c = GetParam();
    const CodecSpec* spec = findCodec(c.id);
    ASSERT_NE(spec, nullptr);
    CodecOptions options;
    options.octetAligned = c.octetAligned;
    options.bitrate = c.bitrate;
    auto encoder = createEncoder(*spec, options);
    auto decoder = createDecoder(*spec, options);
    ASSERT_TRUE(encoder && decoder);
    // Samples in one packet at the codec's PCM rate, not its RTP clock: 40 ms at 16000 gives 640.
    const std::size_t packet = static_cast<std::size_t>(spec->pcmRate) * c.ptimeMs / 1000;
    // The extra packet makes up for the rounding of 1000 / ptimeMs: 60 ms gives 16 + 1 = 17
    // packets, 1020 ms, where 16 would end at 960 ms.
    const auto input = testing::sine(c.toneHz, spec->pcmRate, packet * (1000 / c.ptimeMs + 1));
    std::vector<std::int16_t> output;
    std::vector<std::uint8_t> payload(4000);
    // Room for two packets, so a decoder that returns too many samples can show it in the count
    // checked below.
    std::vector<std::int16_t> pcm(packet * 2);
    for (std::size_t at = 0; at + packet <= input.size(); at += packet) {
        const int size = encoder->encode(input.data() + at, packet, payload.data(), payload.size());
        ASSERT_GT(size, 0);
        const int samples = decoder->decode(payload.data(), static_cast<std::size_t>(size), pcm.data(), pcm.size());
        ASSERT_EQ(samples, static_cast<int>(packet));
        output.insert(output.end(), pcm.begin(), pcm.begin() + samples);
    }
    // Skip the codecs' start-up (up to 100 ms).
    const auto report = testing::analyzeTone(output, spec->pcmRate, static_cast<std::size_t>(spec->pcmRate) / 10);
    EXPECT_NEAR(report.frequency, c.toneHz, c.toneHz * 0.01);
    EXPECT_GT(report.snrDb, c.minSnrDb);
    // Concealment gives a packet of audio, never fails.
    EXPECT_EQ(decoder->conceal(pcm.data(), packet), static_cast<int>(packet));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecTone,
    ::testing::Values(ToneCase{"PCMU", 0, 20, false, 1000, 30}, ToneCase{"L16", CodecId::kL16, 10, false, 1000, 60},
                      ToneCase{"PCMA", 8, 20, false, 1000, 30},
                      ToneCase{"PCMU", 0, 60, false, 1000, 30}, ToneCase{"G722", 9, 20, false, 1000, 20},
                      ToneCase{"G722", 9, 40, false, 3000, 15}, ToneCase{"G729", 18, 20, false, 700, 3},
                      ToneCase{"G729", 18, 30, false, 700, 3}, ToneCase{"GSM", 3, 20, false, 700, 3},
                      ToneCase{"GSM", 3, 40, false, 700, 3}, ToneCase{"SpeexNb", 100, 20, false, 700, 3},
                      ToneCase{"SpeexWb", 102, 20, false, 1000, 3}, ToneCase{"Opus", 105, 20, false, 1000, 10},
                      ToneCase{"Opus", 105, 60, false, 1000, 10}, ToneCase{"AmrBe", 98, 20, false, 700, 3},
                      ToneCase{"AmrOa", 98, 40, true, 700, 3}, ToneCase{"AmrWbBe", 99, 20, false, 1000, 3},
                      ToneCase{"AmrWbOa", 99, 60, true, 1000, 3}, ToneCase{"AmrWb8k85", 99, 20, false, 1000, 3, 8850},
                      ToneCase{"AmrWb6k6", 99, 20, true, 1000, 3, 6600}, ToneCase{"Amr4k75", 98, 20, false, 700, 3, 4750}),
    [](const auto& info) {
        return std::string(info.param.name) + "_" + std::to_string(info.param.ptimeMs) + "ms";
    });

TEST(CodecTable, codecsWithoutALibraryAreUnsupported)
{
    // The table knows these ids but marks them unsupported: the entry is still found, and
    // createEncoder answers null.
    for (int id : {CodecId::kIlbc, CodecId::kIsac, CodecId::kIsacSwb, CodecId::kG7221}) {
        const CodecSpec* spec = findCodec(id);
        ASSERT_NE(spec, nullptr) << id;
        EXPECT_FALSE(spec->supported) << id;
        EXPECT_EQ(createEncoder(*spec), nullptr) << id;
    }
    // Ids the table lacks give a null entry, which keeps unknown apart from unsupported.
    EXPECT_EQ(findCodec(55), nullptr);
    EXPECT_EQ(findCodec(200), nullptr);
    // G.722 samples at 16000 but counts RTP time at 8000 (RFC 3551): 20 ms is 320 samples and 160
    // timestamp ticks.
    EXPECT_EQ(findCodec(CodecId::kG722)->rtpClock, 8000);
    EXPECT_EQ(findCodec(CodecId::kG722)->pcmRate, 16000);
}

struct RateCase {
    int in;
    int out;
};

std::ostream& operator<<(std::ostream& os, const RateCase& c)
{
    return os << c.in << "to" << c.out;
}

class ResamplerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(ResamplerRates, keepsTheToneAndTheBlockSize)
{
    const RateCase c = GetParam();
    Resampler resampler;
    // Blocks of 10 ms: 441 samples in at 44100 must give exactly 160 out at 16000, in each of the
    // 100 blocks.
    const std::size_t block = static_cast<std::size_t>(c.in) / 100;
    const auto input = testing::sine(440, c.in, block * 100);
    std::vector<std::int16_t> output;
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(c.out) / 100 + 8);
    for (std::size_t at = 0; at < input.size(); at += block) {
        const int n = resampler.process(input.data() + at, block, c.in, buffer.data(), buffer.size(), c.out);
        ASSERT_EQ(n, c.out / 100);
        output.insert(output.end(), buffer.begin(), buffer.begin() + n);
    }
    const auto report = testing::analyzeTone(output, c.out, static_cast<std::size_t>(c.out) / 10);
    EXPECT_NEAR(report.frequency, 440, 4.4);
    EXPECT_GT(report.snrDb, 25);
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerRates,
                         ::testing::Values(RateCase{8000, 16000}, RateCase{16000, 8000}, RateCase{44100, 16000},
                                           RateCase{48000, 8000}, RateCase{8000, 48000}, RateCase{16000, 16000}),
                         [](const auto& info) {
                             return std::to_string(info.param.in) + "to" + std::to_string(info.param.out);
                         });

} // namespace
} // namespace Vantrel::media
