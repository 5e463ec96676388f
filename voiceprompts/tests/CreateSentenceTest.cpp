#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <ostream>

#include "common/util/testing/TempDir.hpp"
#include "voiceprompts/tests/Voices.hpp"
#include "voiceprompts/tests/WaveBuilder.hpp"
#include "voiceprompts/Lang.hpp"

namespace Vantrel::voiceprompts {
namespace {

using test::WaveBuilder;

constexpr std::size_t kSamples = 16000;

// Writes the case's file into dir and returns the path CreateSentence is given.
using MakeFile = std::function<std::string(const Vantrel::test::TempDir& dir)>;

std::string writeWave(const Vantrel::test::TempDir& dir, const WaveBuilder& wave) {
    const std::string path = dir.file("case.wav");
    EXPECT_TRUE(wave.writeTo(path));
    return path;
}

std::string writeBytes(const Vantrel::test::TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.file("case.wav");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

WaveBuilder mono(std::uint32_t rate) {
    WaveBuilder wave;
    wave.sampleRate = rate;
    wave.samples(test::rampSamples(kSamples));
    return wave;
}

struct SentenceCase {
    const char* label;
    MakeFile make;
    int result;
    // Bytes stored, as a range (resampled lengths depend on the filter delay).
    std::uint32_t minBytes = 0;
    std::uint32_t maxBytes = 0;
};

std::ostream& operator<<(std::ostream& os, const SentenceCase& c) {
    return os << c.label;
}

class CreateSentenceTest : public testing::TestWithParam<SentenceCase> {};

TEST_P(CreateSentenceTest, storesOrRefusesTheFile) {
    const SentenceCase& c = GetParam();
    const Vantrel::test::TempDir dir("voiceprompts");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = c.make(dir);
    Lang lang(test::englishPrompts(), test::englishRules(), 1u << 21);
    EXPECT_EQ(static_cast<int>(lang.createSentence(path.c_str(), "greeting")), c.result);
    if (c.result != 0) {
        EXPECT_EQ(lang.sentence("greeting", false), -1) << "a refused file left a sentence";
        return;
    }
    ASSERT_EQ(lang.sentence("greeting", false), 0);
    EXPECT_GE(lang.buffer().size(), c.minBytes);
    EXPECT_LE(lang.buffer().size(), c.maxBytes);
}

constexpr std::uint32_t kBytes = kSamples * 2;

INSTANTIATE_TEST_SUITE_P(
    Files, CreateSentenceTest,
    testing::Values(
        SentenceCase{"mono8000", [](auto& d) { return writeWave(d, mono(8000)); }, 0, kBytes, kBytes},
        SentenceCase{"extensibleSize18", [](auto& d) {
                         auto w = mono(8000);
                         w.fmtSize = 18;
                         return writeWave(d, w);
                     }, 0, kBytes, kBytes},
        SentenceCase{"listChunkSkipped", [](auto& d) {
                         auto w = mono(8000);
                         w.chunkBeforeData = "LIST";
                         return writeWave(d, w);
                     }, 0, kBytes, kBytes},
        SentenceCase{"stereoMixedDown", [](auto& d) {
                         auto w = mono(8000);
                         w.channels = 2;
                         return writeWave(d, w);
                     }, 0, kBytes / 2, kBytes / 2},
        SentenceCase{"rate16000Halved", [](auto& d) { return writeWave(d, mono(16000)); }, 0,
                     kBytes / 2 - 200, kBytes / 2},
        SentenceCase{"rate11025", [](auto& d) { return writeWave(d, mono(11025)); }, 0,
                     kBytes * 8000 / 11025 - 200, kBytes * 8000 / 11025 + 2},
        SentenceCase{"rate4000Doubled", [](auto& d) { return writeWave(d, mono(4000)); }, 0,
                     2 * kBytes - 200, 2 * kBytes},
        SentenceCase{"truncatedInsideTheSamples", [](auto& d) {
                         auto bytes = mono(8000).build();
                         bytes.resize(bytes.size() - 1001);
                         return writeBytes(d, bytes);
                     }, 0, kBytes - 1002, kBytes - 1002},
        SentenceCase{"pcm8bitRefused", [](auto& d) {
                         auto w = mono(8000);
                         w.bitsPerSample = 8;
                         return writeWave(d, w);
                     }, 501},
        SentenceCase{"alawRefused", [](auto& d) {
                         auto w = mono(8000);
                         w.format = 6;
                         w.bitsPerSample = 8;
                         return writeWave(d, w);
                     }, 501},
        SentenceCase{"pcm24bitRefused", [](auto& d) {
                         auto w = mono(8000);
                         w.bitsPerSample = 24;
                         w.data.resize(3 * 1000);
                         return writeWave(d, w);
                     }, 501},
        SentenceCase{"wrongByteRateRefused", [](auto& d) {
                         auto w = mono(8000);
                         w.byteRateDelta = 2;
                         return writeWave(d, w);
                     }, 501},
        SentenceCase{"extensionNotZeroRefused", [](auto& d) {
                         auto w = mono(8000);
                         w.fmtSize = 18;
                         w.extensionSize = 22;
                         return writeWave(d, w);
                     }, 501},
        SentenceCase{"truncatedInsideTheHeader", [](auto& d) {
                         auto bytes = mono(8000).build();
                         bytes.resize(30);
                         return writeBytes(d, bytes);
                     }, 501},
        SentenceCase{"notRiff", [](auto& d) {
                         auto bytes = mono(8000).build();
                         bytes[0] = 'X';
                         return writeBytes(d, bytes);
                     }, 501},
        SentenceCase{"emptyFile", [](auto& d) { return writeBytes(d, {}); }, 501},
        SentenceCase{"folderAsPath", [](auto& d) { return d.path(); }, 501},
        // No writer ever opens it: refused at once rather than waited on.
        SentenceCase{"fifoAsPath", [](auto& d) {
                         const std::string path = d.file("pipe.wav");
                         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                         return path;
                     }, 501},
        SentenceCase{"missingFile", [](auto& d) { return d.file("absent.wav"); }, 501},
        SentenceCase{"over64MiBRefused", [](auto& d) {
                         const std::string path = writeWave(d, mono(8000));
                         EXPECT_EQ(::truncate(path.c_str(), 70l << 20), 0);
                         return path;
                     }, 501}));

TEST(CreateSentenceTest, sameNameKeepsTheFirstAudio) {
    const Vantrel::test::TempDir dir("voiceprompts");
    const std::string first = dir.file("first.wav");
    const std::string second = dir.file("second.wav");
    WaveBuilder w;
    w.samples(test::rampSamples(800));
    ASSERT_TRUE(w.writeTo(first));
    w.samples(test::rampSamples(1600));
    ASSERT_TRUE(w.writeTo(second));
    Lang lang(test::englishPrompts(), test::englishRules(), 1u << 16);
    ASSERT_EQ(lang.createSentence(first.c_str(), "n"), VoiceResult::Ok);
    ASSERT_EQ(lang.createSentence(second.c_str(), "n"), VoiceResult::Ok);
    ASSERT_EQ(lang.sentence("n", false), 0);
    EXPECT_EQ(lang.buffer().size(), 1600u);
    lang.removeSentences();
    EXPECT_EQ(lang.sentence("n", false), -1);
}

// 8 kHz mono audio is stored byte for byte; the mixed-down pair is its average.
TEST(CreateSentenceTest, samplesArriveUnchanged) {
    const Vantrel::test::TempDir dir("voiceprompts");
    const std::vector<std::int16_t> samples = {0, 1, -1, 32767, -32768, 1234, -4321, 7};
    WaveBuilder w;
    w.samples(samples);
    ASSERT_TRUE(w.writeTo(dir.file("mono.wav")));
    WaveBuilder stereo;
    stereo.channels = 2;
    stereo.samples({100, 300, -32768, -32768, 32767, 32765, -5, 4});
    ASSERT_TRUE(stereo.writeTo(dir.file("stereo.wav")));

    Lang lang(test::englishPrompts(), test::englishRules(), 1u << 10);
    ASSERT_EQ(lang.createSentence(dir.file("mono.wav").c_str(), "mono"), VoiceResult::Ok);
    ASSERT_EQ(lang.createSentence(dir.file("stereo.wav").c_str(), "stereo"), VoiceResult::Ok);
    ASSERT_EQ(lang.sentence("mono", false), 0);
    ASSERT_EQ(lang.sentence("stereo", false), 0);
    std::vector<std::int16_t> out(12);
    ASSERT_EQ(lang.buffer().read(out.data(), 24), 24u);
    const std::vector<std::int16_t> expected = {0, 1, -1, 32767, -32768, 1234, -4321, 7,
                                                200, -32768, 32766, 0};
    EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace Vantrel::voiceprompts
