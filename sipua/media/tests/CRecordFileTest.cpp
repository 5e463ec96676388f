#include "common/util/testing/TempDir.hpp"
#include "media/file/FileSource.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/ToneAnalysis.hpp"
#include "sipua/media/CRecordFile.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace Vantrel {
namespace {

std::vector<std::int16_t> readAll(const std::string& path)
{
    media::WavReader reader;
    EXPECT_EQ(reader.open(path), media::WavResult::Ok);
    EXPECT_EQ(reader.sampleRate(), 16000);
    std::vector<std::int16_t> samples(reader.totalFrames());
    samples.resize(reader.read(samples.data(), samples.size()));
    return samples;
}

std::vector<std::int16_t> frame(std::int16_t value)
{
    return std::vector<std::int16_t>(160, value);
}

struct ModeCase {
    int mode;
    std::int16_t expected;  ///< sample written for sent 1000 and received 30000
};

class RecordModes : public ::testing::TestWithParam<ModeCase> {};

// Mode 1 writes what was received, 2 what was sent, 3 the clipped sum.
TEST_P(RecordModes, framesFollowTheMixMode)
{
    test::TempDir dir("sipua-record");
    CRecordFile recorder;
    ASSERT_EQ(recorder.start(dir.file("r.wav"), 1, 16000, GetParam().mode, -1, nullptr, nullptr), 0);
    const auto received = frame(30000);
    const auto sent = frame(10000);
    recorder.pushReceived(received.data(), received.size(), 16000);
    recorder.writeMixed(sent.data(), sent.size(), 16000);
    recorder.stop();
    const auto samples = readAll(dir.file("r.wav"));
    ASSERT_EQ(samples.size(), 160u);
    EXPECT_EQ(samples[80], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordModes,
                         ::testing::Values(ModeCase{1, 30000}, ModeCase{2, 10000}, ModeCase{3, 32767}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

// Mode 1 with nothing received writes silence, never stale bytes of earlier frames.
TEST(CRecordFile, modeOnePadsWithSilence)
{
    test::TempDir dir("sipua-record");
    CRecordFile recorder;
    ASSERT_EQ(recorder.start(dir.file("r.wav"), 1, 8000, 1, -1, nullptr, nullptr), 0);
    const auto received = frame(5000);
    const auto sent = frame(7);
    recorder.pushReceived(received.data(), received.size(), 16000);
    recorder.writeMixed(sent.data(), sent.size(), 16000);  // takes the received frame
    recorder.writeMixed(sent.data(), sent.size(), 16000);  // nothing received: silence
    recorder.stop();
    const auto samples = readAll(dir.file("r.wav"));
    ASSERT_EQ(samples.size(), 320u);
    EXPECT_EQ(samples[100], 5000);
    EXPECT_EQ(samples[250], 0);
}

struct Delivered {
    int tag = 0;
    int bytes = 0;
    int rate = 0;
    int calls = 0;
};

void onRecord(void* user, int tag, int, const short*, int bytes, int rate)
{
    auto* d = static_cast<Delivered*>(user);
    d->tag = tag;
    d->bytes = bytes;
    d->rate = rate;
    ++d->calls;
}

TEST(CRecordFile, callbackFormatAndFileInfo)
{
    CRecordFile recorder;
    Delivered delivered;
    ASSERT_EQ(recorder.start("", 4, 8000, 2, 42, &delivered, onRecord), 0);
    const auto sent = frame(1);
    recorder.writeMixed(sent.data(), sent.size(), 16000);
    EXPECT_EQ(delivered.calls, 1);
    EXPECT_EQ(delivered.tag, 42);
    EXPECT_EQ(delivered.bytes, 320);
    EXPECT_EQ(delivered.rate, 16000);
    recorder.stop();
    EXPECT_EQ(recorder.start("/nonexistent/folder/x.wav", 1, 8000, 3, -1, nullptr, nullptr), -1);
    EXPECT_EQ(recorder.start("/nonexistent/folder/x.amr", 2, 8000, 3, -1, nullptr, nullptr), -1);

    test::TempDir dir("sipua-record");
    ASSERT_EQ(recorder.start(dir.file("info.wav"), 1, 8000, 3, -1, nullptr, nullptr), 0);
    char name[10];
    int duration = -1;
    ASSERT_EQ(recorder.getRecordFileInfo(name, sizeof name, &duration), 0);
    EXPECT_EQ(std::string(name), dir.file("info.wav").substr(0, 9));
    EXPECT_EQ(recorder.getRecordFileInfo(nullptr, 10, &duration), -60003);
    EXPECT_EQ(recorder.getRecordFileInfo(name, sizeof name, nullptr), -60003);
}

struct AmrCase {
    int sendRate;
    const char* magic;
};

class AmrRecording : public ::testing::TestWithParam<AmrCase> {};

// Format 2 writes AMR at 8 kHz send codecs and AMR-WB at 16 kHz ones; the file plays
// back as the tone recorded.
TEST_P(AmrRecording, storageFileHoldsTheTone)
{
    test::TempDir dir("sipua-record");
    CRecordFile recorder;
    ASSERT_EQ(recorder.start(dir.file("r.amr"), 2, GetParam().sendRate, 2, -1, nullptr, nullptr), 0);
    const auto tone = media::testing::sine(700, 16000, 16000);
    for (std::size_t at = 0; at + 160 <= tone.size(); at += 160)
        recorder.writeMixed(tone.data() + at, 160, 16000);
    recorder.stop();
    std::ifstream in(dir.file("r.amr"), std::ios::binary);
    std::string head(std::strlen(GetParam().magic), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, GetParam().magic);
    media::FileSource source;
    ASSERT_EQ(source.start(dir.file("r.amr"), 8000, false), media::FileSourceResult::Ok);
    std::vector<std::int16_t> played(8000);
    for (std::size_t at = 0; at < played.size(); at += 80)
        (void)source.read(played.data() + at, 80, 8000);
    EXPECT_NEAR(media::testing::analyzeTone(played, 8000, 1600).frequency, 700, 7);
}

INSTANTIATE_TEST_SUITE_P(Rates, AmrRecording,
                         ::testing::Values(AmrCase{8000, "#!AMR\n"}, AmrCase{16000, "#!AMR-WB\n"}),
                         [](const auto& info) { return "send" + std::to_string(info.param.sendRate); });

} // namespace
} // namespace Vantrel
