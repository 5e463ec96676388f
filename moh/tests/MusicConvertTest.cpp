/*
 * Feeds generated audio through the hold music converter and checks the result, which has to be
 * mono at 8000 Hz. Tones with known level and frequency go in through WavWriter or as hand-built
 * G.711 files, and WavReader brings the output back for comparison by sample, length, level or
 * smoothness. Other tests look at the folder itself: failed or finished work must leave
 * neighbouring files alone and no working file behind. Each test has its own temporary folder.
 */
#include "media/file/WavFile.hpp"
#include "moh/MusicFetcher.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Vantrel;
namespace fs = std::filesystem;

// Interleaved samples of a sine with peak 8000. Channels after the first carry half the value, so
// a stereo file mixed down by averaging has a peak of (8000 + 4000) / 2 = 6000, which tells a true
// mix from a copy of one channel.
std::vector<std::int16_t> tone(std::size_t frames, int rate, int channels, double hz = 440.0)
{
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto value = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) {
            samples.push_back(c == 0 ? value : static_cast<std::int16_t>(value / 2));
        }
    }
    return samples;
}

// The ASSERT_ macros leave only this helper; the calling test carries on after a failed write.
void writeWav(const fs::path& file, int rate, int channels, const std::vector<std::int16_t>& samples)
{
    media::WavWriter writer;
    ASSERT_EQ(writer.open(file.string(), rate, channels), media::WavResult::Ok);
    ASSERT_EQ(writer.write(samples.data(), samples.size()), media::WavResult::Ok);
    ASSERT_EQ(writer.close(), media::WavResult::Ok);
}

std::vector<std::int16_t> readHoldMusic(const fs::path& file)
{
    media::WavReader reader;
    EXPECT_EQ(reader.open(file.string()), media::WavResult::Ok);
    EXPECT_EQ(reader.sampleRate(), 8000);
    EXPECT_EQ(reader.channels(), 1);
    std::vector<std::int16_t> samples(reader.totalFrames());
    // The buffer is sized from the header's frame count, then cut to what was really read, so a
    // short file gives a short vector. Frames equal samples here because the file is mono.
    samples.resize(reader.read(samples.data(), samples.size()));
    return samples;
}

std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MohConvert : public testing::Test {
protected:
    [[nodiscard]] fs::path at(const char* name) const { return mFolder.path() / name; }
    // Returns every name in the folder, so a comparison with the expected set also catches
    // leftovers whose names the test cannot know.
    [[nodiscard]] std::set<std::string> folderNames() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(mFolder.path()))
            names.insert(entry.path().filename().string());
        return names;
    }
    rpc::testkit::TempFolder mFolder{"mohconvert"};
};

TEST_F(MohConvert, holdMusicIsCopiedSampleForSample)
{
    // An odd number of frames does not divide into blocks of an even size, so a short last block
    // has to be copied as well.
    const auto samples = tone(12345, 8000, 1);
    writeWav(at("in.wav"), 8000, 1, samples);
    ASSERT_EQ(moh::convertToHoldMusic(at("in.wav").string(), at("out.wav").string()), moh::ConvertResult::Ok);
    EXPECT_EQ(readHoldMusic(at("out.wav")), samples);
    const std::string bytes = bytesOf(at("out.wav"));
    // Here 44 + 2 * 12345 = 24734 bytes; any extra chunk in the header would change the size.
    ASSERT_EQ(bytes.size(), 44u + 2 * samples.size()) << "the canonical 44-byte header, then the samples";
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
}

TEST_F(MohConvert, otherRatesAndStereoBecomeMonoAt8000Hz)
{
    struct Case {
        int rate;
        int channels;
        std::size_t frames;
    };
    const Case cases[] = {{16000, 2, 32000}, {44100, 1, 44100}, {48000, 2, 24000}, {11025, 1, 22050}};
    for (const auto& c : cases) {
        writeWav(at("in.wav"), c.rate, c.channels, tone(c.frames, c.rate, c.channels));
        ASSERT_EQ(moh::convertToHoldMusic(at("in.wav").string(), at("out.wav").string()), moh::ConvertResult::Ok)
            << c.rate;
        const auto out = readHoldMusic(at("out.wav"));
        // The duration must stay the same: 24000 frames at 48000 Hz are half a second, so 4000
        // frames come out. The check below then allows 4000 * 0.01 + 32 = 72 frames either way.
        const double expected = static_cast<double>(c.frames) * 8000 / c.rate;
        EXPECT_NEAR(static_cast<double>(out.size()), expected, expected * 0.01 + 32) << c.rate << "/" << c.channels;
        // The tone survives: its level in the middle is that of the source's mix.
        double energy = 0;
        // Only the middle half is measured, which keeps the resampler's start and end out of the
        // level.
        for (std::size_t i = out.size() / 4; i < out.size() * 3 / 4; ++i) {
            energy += static_cast<double>(out[i]) * out[i];
        }
        const double rms = std::sqrt(energy / static_cast<double>(out.size() / 2));
        // A sine's RMS is its peak divided by the square root of 2: about 4243 for the stereo mix
        // with peak 6000 and 5657 for mono, each with a tolerance of a tenth of the peak.
        const double level = c.channels == 2 ? 8000 * 0.75 : 8000;
        EXPECT_NEAR(rms, level / std::sqrt(2.0), level * 0.1) << c.rate << "/" << c.channels;
    }
}

// A pure tone at 8000 Hz obeys x[n+2] = 2cos(w)x[n+1] - x[n]; a dropped or repeated
// source sample between the converter's blocks breaks it (a click, 43 times a second
// from a 44.1 kHz source).
TEST_F(MohConvert, resampledMusicRunsOnWithoutAJumpBetweenBlocks)
{
    for (const int rate : {44100, 22050, 11025, 48000, 32000, 16000}) {
        // One second of a 1000 Hz tone, so about 8000 frames are expected at each source rate.
        writeWav(at("in.wav"), rate, 1, tone(static_cast<std::size_t>(rate), rate, 1, 1000.0));
        ASSERT_EQ(moh::convertToHoldMusic(at("in.wav").string(), at("out.wav").string()), moh::ConvertResult::Ok)
            << rate;
        const auto out = readHoldMusic(at("out.wav"));
        ASSERT_GT(out.size(), 7900u) << rate;
        // w is 2 * pi * 1000 / 8000, an eighth of a turn, so the factor is about 1.414.
        const double twice = 2 * std::cos(2 * M_PI * 1000.0 / 8000);
        double worst = 0;
        for (std::size_t i = out.size() / 8; i + 2 < out.size() * 7 / 8; ++i) {
            // The recurrence rearranged to give zero. Rounding to whole samples leaves a few
            // units, while the limit below is 160; a skipped or doubled sample near a zero
            // crossing, where neighbours differ by up to about 5657, goes far beyond it.
            worst = std::max(worst, std::fabs(out[i + 2] - twice * out[i + 1] + out[i]));
        }
        EXPECT_LT(worst, 8000 * 0.02) << rate;
    }
}

/// A one-channel 8000 Hz WAV file of G.711 bytes (format 6 A-law, 7 µ-law).
void writeG711(const fs::path& file, std::uint16_t format, const std::string& bytes)
{
    std::string header = "RIFF";
    // Appends a number in little-endian order, as RIFF wants: 8000 is 0x1f40, so put(8000, 4) adds
    // 40 1f 00 00.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            header.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    // The RIFF size leaves out its own first 8 bytes: the 44-byte header counts as 36, plus the
    // data.
    put(36 + static_cast<std::uint32_t>(bytes.size()), 4);
    header += "WAVEfmt ";
    put(16, 4);
    put(format, 2);
    // From here: channels, sample rate, bytes per second, bytes per frame and bits per sample. One
    // byte per frame makes the byte rate equal to the sample rate.
    put(1, 2);
    put(8000, 4);
    put(8000, 4);
    put(1, 2);
    put(8, 2);
    header += "data";
    put(static_cast<std::uint32_t>(bytes.size()), 4);
    std::ofstream(file, std::ios::binary) << header << bytes;
}

TEST_F(MohConvert, companded8BitSourcesBecomeTheirLinearValues)
{
    // ITU-T G.711 decoding: µ-law 0x80/0x00 are +/-32124 and 0xFF zero; A-law 0xAA/0x2A
    // are +/-32256 and 0xD5/0x55 +/-8.
    struct Case {
        std::uint16_t format;
        std::string bytes;
        std::vector<std::int16_t> linear;
    };
    // The lengths are given because the µ-law bytes contain a zero, at which a plain C string
    // would end.
    const Case cases[] = {{7, std::string("\x80\x00\xff", 3), {32124, -32124, 0}},
                          {6, std::string("\xaa\x2a\xd5\x55", 4), {32256, -32256, 8, -8}}};
    for (const auto& c : cases) {
        writeG711(at("in.wav"), c.format, c.bytes);
        ASSERT_EQ(moh::convertToHoldMusic(at("in.wav").string(), at("out.wav").string()), moh::ConvertResult::Ok);
        EXPECT_EQ(readHoldMusic(at("out.wav")), c.linear) << c.format;
    }
}

TEST_F(MohConvert, somethingThatIsNotAudioLeavesTheTargetAsItWas)
{
    std::ofstream(at("page.html")) << "<html>404 Not Found</html>";
    std::ofstream(at("out.wav")) << "old music";
    EXPECT_EQ(moh::convertToHoldMusic(at("page.html").string(), at("out.wav").string()), moh::ConvertResult::NotAudio);
    // The old music must survive a failed conversion, so the target may be replaced only once the
    // source has proved to be audio.
    EXPECT_EQ(bytesOf(at("out.wav")), "old music");
    EXPECT_EQ(folderNames(), (std::set<std::string>{"out.wav", "page.html"})) << "no working file is left";
}

// Any name may be a tenant's listed music, so files named as the converter's or the
// fetcher's working files once were are music like any other: writing or fetching a
// neighbour leaves them as they were, and nothing else stays behind.
TEST_F(MohConvert, workingFilesNeverTakeTheNameOfAFileInTheFolder)
{
    std::ofstream(at("song.wav.part")) << "listed music one";
    std::ofstream(at("song.wav.read")) << "listed music two";
    writeWav(at("in.wav"), 16000, 1, tone(1600, 16000, 1));
    ASSERT_EQ(moh::convertToHoldMusic(at("in.wav").string(), at("song.wav").string()), moh::ConvertResult::Ok);
    // Halving the rate turns 1600 frames into 800, which shows that song.wav is the converted
    // file.
    EXPECT_EQ(readHoldMusic(at("song.wav")).size(), 800u);
    // Refused at once: the download fails and its working file goes.
    EXPECT_FALSE(moh::fetchMusicFile("http://127.0.0.1:1/song.wav", at("song.wav").string()));
    // Checked after both the conversion and the failed download, so either one overwriting a
    // listed file would show.
    EXPECT_EQ(bytesOf(at("song.wav.part")), "listed music one");
    EXPECT_EQ(bytesOf(at("song.wav.read")), "listed music two");
    EXPECT_EQ(folderNames(), (std::set<std::string>{"in.wav", "song.wav", "song.wav.part", "song.wav.read"}));
    // Temporary files are often created readable by their owner alone; a finished file that kept
    // such rights could not be read by other accounts.
    const auto mode = fs::status(at("song.wav")).permissions();
    EXPECT_NE(mode & fs::perms::others_read, fs::perms::none) << "the music is readable as before";
}

TEST_F(MohConvert, foldersOnTheWayAreMade)
{
    const fs::path target = at("moh") / "t1" / "sub" / "song.wav";
    ASSERT_TRUE(moh::makePathDirectories(target.string()));
    EXPECT_TRUE(fs::is_directory(target.parent_path()));
    EXPECT_FALSE(fs::exists(target)) << "the file itself is not made";
    // A regular file stands where a folder is needed, so the path cannot be made and the call must
    // report it.
    std::ofstream(at("blocker")) << "a file";
    EXPECT_FALSE(moh::makePathDirectories((at("blocker") / "t1" / "x.wav").string()));
}

} // namespace
