/*
 * Checks that audio files are read, written and played correctly. Small builders lay out WAVE
 * bytes by hand, so the readers are tested against files that the library's own writer did not
 * produce. A typical test puts such a file in a temporary directory, opens it through FileSource
 * or a reader, pulls samples in short blocks and measures the frequency of what came back. The
 * writer tests go the other way and compare stored bytes or samples with what was handed in. The
 * last test joins two engines in a call and listens on the far side. Each temporary directory
 * object is declared before the readers, writers and engines that use its files, so it is
 * destroyed after them.
 */
#include "common/util/testing/TempDir.hpp"
#include "media/codec/G711Codec.hpp"
#include "media/file/AmrFile.hpp"
#include "media/file/FileSource.hpp"
#include "media/file/WavFile.hpp"
#include "media/tests/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <ostream>

namespace Vantrel::media {
namespace {

using namespace std::chrono_literals;

// Appends the lowest `bytes` bytes of v, least significant first, as RIFF stores its numbers:
// 0x1234 in 2 bytes becomes 0x34, 0x12. Higher bytes are dropped silently, so the caller picks a
// width that holds the value. The width may be at most 4, since a shift by 32 or more is undefined
// for a 32-bit value.
void le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

/// A WAVE file of `seconds` of a sine, written by hand in the asked format, with an
/// unknown chunk before the data (which readers must skip), `listPad` bytes longer than
/// its own header.
void writeWave(const std::string& path, int format, int rate, int channels, double hz, double seconds,
               std::size_t listPad = 0)
{
    // Format 1 is 16-bit PCM; the other forms used here, 6 (A-law) and 7 (mu-law), take one byte a
    // sample. Any format other than 1 and 6 would be encoded as mu-law below.
    const int bytesPerSample = format == 1 ? 2 : 1;
    // The fraction is cut off: 11025 Hz for 0.5 s gives 5512 frames, not 5512.5.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    const auto pcm = testing::sine(hz, rate, frames);
    std::vector<std::uint8_t> data;
    // Each sample is repeated once per channel, so a stereo file carries the same tone on both
    // sides and a mix-down of the two keeps its frequency.
    for (std::int16_t s : pcm)
        for (int c = 0; c < channels; ++c) {
            if (format == 1)
                le(data, static_cast<std::uint16_t>(s), 2);
            else
                data.push_back(format == 6 ? linearToAlaw(s) : linearToUlaw(s));
        }
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows the size field itself: 4 for "WAVE", 24 for the format
    // chunk with its 8-byte header, 12 for the LIST header and "INFO", the padding, 8 for the data
    // header, then the samples. A chunk added below must be added to this sum too.
    le(file, static_cast<std::uint32_t>(4 + 24 + 12 + listPad + 8 + data.size()), 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le(file, 16, 4);
    le(file, static_cast<std::uint32_t>(format), 2);
    le(file, static_cast<std::uint32_t>(channels), 2);
    le(file, static_cast<std::uint32_t>(rate), 4);
    le(file, static_cast<std::uint32_t>(rate * channels * bytesPerSample), 4);
    le(file, static_cast<std::uint32_t>(channels * bytesPerSample), 2);
    le(file, static_cast<std::uint32_t>(bytesPerSample * 8), 2);
    file.insert(file.end(), {'L', 'I', 'S', 'T'});
    // The LIST size covers "INFO" and the padding. RIFF chunks start at even offsets and no pad
    // byte is written here, so listPad has to be even.
    le(file, static_cast<std::uint32_t>(4 + listPad), 4);
    file.insert(file.end(), {'I', 'N', 'F', 'O'});
    file.resize(file.size() + listPad, 0);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    le(file, static_cast<std::uint32_t>(data.size()), 4);
    file.insert(file.end(), data.begin(), data.end());
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before a caller opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

struct WaveCase {
    const char* name;
    int format;
    int rate;
    int channels;
};

// GoogleTest prints a parameter through this operator when a case is listed or fails. It has to
// stay in the namespace of WaveCase to be found.
std::ostream& operator<<(std::ostream& out, const WaveCase& c)
{
    return out << c.name;
}

class WaveFormats : public ::testing::TestWithParam<WaveCase> {};

// Each supported WAVE form reads back as the tone it holds, at the 8 kHz a channel asks.
TEST_P(WaveFormats, sourceGivesTheToneAtTheChannelRate)
{
    const WaveCase& c = GetParam();
    test::TempDir dir("media-wave");
    const std::string path = dir.file("tone.wav");
    writeWave(path, c.format, c.rate, c.channels, 440, 0.5);
    FileSource source;
    ASSERT_EQ(source.start(path, 8000, false), FileSourceResult::Ok);
    std::vector<std::int16_t> out;
    std::int16_t frame[80];
    // 45 blocks of 80 samples are 3600 samples, or 450 ms at 8 kHz. That stays inside the 500 ms
    // file, so each read must come back full and no silence from the end gets into the
    // measurement.
    for (int i = 0; i < 45; ++i) {
        ASSERT_EQ(source.read(frame, 80, 8000), 80);
        out.insert(out.end(), frame, frame + 80);
    }
    const auto report = testing::analyzeTone(out, 8000, 400);
    // The tolerance is 1 % of the tone, which a wrong resampling ratio or a miscounted channel
    // would exceed by far: stereo read as mono, for example, halves the pitch.
    EXPECT_NEAR(report.frequency, 440, 4.4);
    EXPECT_GT(report.snrDb, 25);
}

// The lambda turns each name into the suffix of a test name, so names must be unique within the
// list and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, WaveFormats,
                         ::testing::Values(WaveCase{"pcm8kMono", 1, 8000, 1}, WaveCase{"pcm16kMono", 1, 16000, 1},
                                           WaveCase{"pcm44kMono", 1, 44100, 1}, WaveCase{"pcm22kMono", 1, 22050, 1},
                                           WaveCase{"pcm11kMono", 1, 11025, 1}, WaveCase{"pcm8kStereo", 1, 8000, 2},
                                           WaveCase{"pcm44kStereo", 1, 44100, 2}, WaveCase{"alaw8k", 6, 8000, 1},
                                           WaveCase{"ulaw8k", 7, 8000, 1}, WaveCase{"ulaw16kStereo", 7, 16000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown chunk before the data may be of any size: the data after a LIST of 70 000
// bytes, and a data header that straddles the first 64 KiB, are found.
TEST(WavReader, longChunkBeforeTheDataIsSkipped)
{
    test::TempDir dir("media-wave");
    // The data header begins at offset 48 + pad: 12 for the RIFF header, 24 for the format chunk
    // and 12 for the LIST header with "INFO". A pad of 65484 puts it at 65532, so its "data" tag
    // ends exactly at 65536 and its size field lies beyond. A pad of 70000 puts the whole header
    // past that point.
    for (std::size_t pad : {std::size_t{70000}, std::size_t{65484}}) {
        SCOPED_TRACE(pad);
        const std::string path = dir.file("long-list.wav");
        writeWave(path, 1, 8000, 1, 440, 0.5, pad);
        WavReader reader;
        ASSERT_EQ(reader.open(path), WavResult::Ok);
        // Half a second at 8 kHz mono: the count must come from the data chunk alone, without the
        // LIST bytes.
        EXPECT_EQ(reader.totalFrames(), 4000u);
        std::vector<std::int16_t> out(4000);
        ASSERT_EQ(reader.read(out.data(), out.size()), 4000u);
        const auto report = testing::analyzeTone(out, 8000, 400);
        EXPECT_NEAR(report.frequency, 440, 4.4);
        EXPECT_GT(report.snrDb, 25);
    }
}

TEST(FileSource, corruptOrMissingFilesCannotPlay)
{
    test::TempDir dir("media-wave");
    std::ofstream(dir.file("bad.wav")) << "RIFF\x10\0\0\0WAVEjunk";
    writeWave(dir.file("cut.wav"), 1, 8000, 1, 440, 0.1);
    {
        // A truncated header: cut inside the fmt chunk.
        std::ifstream in(dir.file("cut.wav"), std::ios::binary);
        // 30 bytes hold the 12-byte RIFF header, the 8-byte format chunk header and only 10 of the
        // 16 bytes that chunk announces.
        std::vector<char> bytes(30);
        in.read(bytes.data(), 30);
        // Opening the file for output empties it, so the bytes have to be read into memory first.
        std::ofstream(dir.file("cut.wav"), std::ios::binary).write(bytes.data(), 30);
    }
    FileSource source;
    EXPECT_EQ(source.start(dir.file("bad.wav"), 8000, false), FileSourceResult::CannotPlay);
    EXPECT_EQ(source.start(dir.file("cut.wav"), 8000, false), FileSourceResult::CannotPlay);
    EXPECT_EQ(source.start(dir.file("none.wav"), 8000, false), FileSourceResult::CannotPlay);
    // Pins the number as well as the name, so that renumbering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(FileSourceResult::CannotPlay), -70011);
    // The same source was refused three times in a row, and a failed start must not leave it
    // active.
    EXPECT_FALSE(source.active());
}

/// A RIFF/WAVE file of a 16-byte PCM16 mono 8 kHz "fmt " chunk and then `rest`.
std::vector<std::uint8_t> formatThen(const std::vector<std::uint8_t>& rest)
{
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
    le(file, static_cast<std::uint32_t>(4 + 24 + rest.size()), 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // In order: chunk size, format, channels, sample rate, bytes per second, bytes per frame and
    // bits per sample. The first element is spelled as a std::pair because the bare braces after
    // it take their type from it.
    for (auto [value, bytes] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {8000u, 4}, {16000u, 4}, {2u, 2}, {16u, 2}})
        le(file, value, bytes);
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

struct NoAudioCase {
    const char* name;
    std::vector<std::uint8_t> rest;  ///< what follows the format chunk
};

std::ostream& operator<<(std::ostream& out, const NoAudioCase& c)
{
    return out << c.name;
}

class NoAudio : public ::testing::TestWithParam<NoAudioCase> {};

// A file that holds no data chunk, or one without a whole frame, is refused as having no data; the
// reader must not look for a size where no chunk was found.
TEST_P(NoAudio, readerAndSourceRefuseTheFile)
{
    test::TempDir dir("media-wave");
    const std::string path = dir.file("empty.wav");
    const auto file = formatThen(GetParam().rest);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    WavReader reader;
    EXPECT_EQ(reader.open(path), WavResult::NoData);
    EXPECT_EQ(reader.totalFrames(), 0u);
    FileSource source;
    EXPECT_EQ(source.start(path, 8000, false), FileSourceResult::CannotPlay);
}

// The cases cover a file that ends after the format, other chunks with no data after them, a data
// chunk of size 0, and one of 1 byte where a mono 16-bit frame needs 2. The "junk" chunk has an
// odd size of 1, so a pad byte follows its content and a reader has to step over both.
INSTANTIATE_TEST_SUITE_P(Files, NoAudio,
                         ::testing::Values(NoAudioCase{"formatOnly", {}},
                                           NoAudioCase{"listAfterFormat", {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'}},
                                           NoAudioCase{"oddChunkPadded", {'j', 'u', 'n', 'k', 1, 0, 0, 0, 7, 0}},
                                           NoAudioCase{"emptyData", {'d', 'a', 't', 'a', 0, 0, 0, 0}},
                                           NoAudioCase{"dataShorterThanAFrame", {'d', 'a', 't', 'a', 1, 0, 0, 0, 7, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileSource, finishedIsToldOnceAndLoopKeepsPlaying)
{
    test::TempDir dir("media-wave");
    writeWave(dir.file("short.wav"), 1, 8000, 1, 440, 0.1);
    // Both sources' callbacks add to this counter by reference, so it is declared before them and
    // outlives them.
    int finished = 0;
    FileSource once;
    ASSERT_EQ(once.start(dir.file("short.wav"), 8000, false, [&] { ++finished; }), FileSourceResult::Ok);
    std::int16_t frame[160];
    // The file lasts 100 ms and each read takes 10 ms (160 samples at 16 kHz), so 30 reads go well
    // past the end. The extra reads show that the callback is not repeated. The read rate also
    // differs from the 8000 given to start.
    for (int i = 0; i < 30; ++i)
        (void)once.read(frame, 160, 16000);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(once.active());

    FileSource looped;
    ASSERT_EQ(looped.start(dir.file("short.wav"), 8000, true, [&] { ++finished; }), FileSourceResult::Ok);
    std::vector<std::int16_t> out;
    // 50 blocks of 10 ms play the 100 ms file about five times. One pass holds 44 whole periods of
    // 440 Hz, so the tone continues evenly across the seam and its frequency can still be
    // measured.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(looped.read(frame, 80, 8000), 80);
        out.insert(out.end(), frame, frame + 80);
    }
    EXPECT_TRUE(looped.active());
    // Still 1 from the first source: going back to the start of a looped file does not count as
    // finishing.
    EXPECT_EQ(finished, 1);
    EXPECT_NEAR(testing::analyzeTone(out, 8000).frequency, 440, 4.4);
}

// The canonical 44-byte header, byte for byte, and the samples after it.
TEST(WavWriter, writesTheCanonicalHeader)
{
    test::TempDir dir("media-wave");
    WavWriter writer;
    ASSERT_EQ(writer.open(dir.file("out.wav"), 16000), WavResult::Ok);
    const std::int16_t samples[3] = {1, -2, 0x1234};
    ASSERT_EQ(writer.write(samples, 3), WavResult::Ok);
    ASSERT_EQ(writer.close(), WavResult::Ok);
    std::ifstream in(dir.file("out.wav"), std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The RIFF size is 42, the 36 header bytes after that field plus 6 bytes of samples. The rate
    // 16000 is 0x3e80 and the byte rate 32000 is 0x7d00, both low byte first. The sample -2 is
    // stored as 0xfe, 0xff.
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
        0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0, 0, 0,
        1, 0, 0xfe, 0xff, 0x34, 0x12};
    EXPECT_EQ(bytes, expected);
    // The closed writer is used again, and open must report a missing parent folder as a failure
    // instead of creating it.
    WavResult unwritable = writer.open(dir.file("missing/folder/out.wav"), 8000);
    EXPECT_EQ(unwritable, WavResult::OpenFailed);
}

// A recording whose process ends before close (what is on disk while it still writes)
// is a WAVE file with the audio up to the last whole second.
TEST(WavWriter, fileCutOffBeforeCloseStaysReadable)
{
    test::TempDir dir("media-wave");
    WavWriter writer;
    ASSERT_EQ(writer.open(dir.file("rec.wav"), 8000), WavResult::Ok);
    // 12000 samples are 1.5 s, and they divide evenly into 150 writes of 80, so the loop never
    // reads past the end of the tone.
    const auto tone = testing::sine(440, 8000, 12000);
    for (std::size_t at = 0; at < tone.size(); at += 80)
        ASSERT_EQ(writer.write(tone.data() + at, 80), WavResult::Ok);
    // The reader opens the file while the writer still has it open; closing first would complete
    // the file and test nothing about a cut-off recording.
    WavReader reader;
    ASSERT_EQ(reader.open(dir.file("rec.wav")), WavResult::Ok);
    EXPECT_EQ(reader.sampleRate(), 8000);
    // Only the first full second is promised, so the count may lie anywhere from 8000 up. Whatever
    // is reported must then match the start of the tone sample for sample.
    EXPECT_GE(reader.totalFrames(), 8000u);
    std::vector<std::int16_t> back(reader.totalFrames());
    ASSERT_EQ(reader.read(back.data(), back.size()), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), tone.begin()));
    ASSERT_EQ(writer.close(), WavResult::Ok);
}

struct AmrDurationCase {
    const char* name;
    bool wideband;
    std::vector<std::uint8_t> tail;  ///< bytes after one second of 20 ms frames
};

std::ostream& operator<<(std::ostream& out, const AmrDurationCase& c)
{
    return out << c.name;
}

class AmrDuration : public ::testing::TestWithParam<AmrDurationCase> {};

// An AMR storage file reports its length from its frames, 20 ms each, as a WAVE file
// does from its header; a frame cut short or of an unknown type at the end adds nothing,
// and the duration is what playback reaches.
TEST_P(AmrDuration, durationCountsTheWholeFrames)
{
    const AmrDurationCase& c = GetParam();
    test::TempDir dir("media-amr");
    const std::string path = dir.file("tone.amr");
    const int rate = c.wideband ? 16000 : 8000;
    {
        // The writer is not closed explicitly. It is destroyed at the end of this block, before
        // the tail is appended, so the tail lands after its last frame.
        AmrFileWriter writer;
        ASSERT_TRUE(writer.open(path, c.wideband));
        // One second is `rate` samples, which makes 50 whole frames of 20 ms in either band: 160
        // samples each at 8 kHz, 320 at 16 kHz.
        const auto tone = testing::sine(440, rate, static_cast<std::size_t>(rate));
        ASSERT_TRUE(writer.write(tone.data(), tone.size()));
    }
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(c.tail.data()), static_cast<std::streamsize>(c.tail.size()));

    FileSource source;
    ASSERT_EQ(source.start(path, 8000, false), FileSourceResult::Ok);
    // The position starts at 1 so that the 0 expected below can only have been written by the
    // call.
    std::uint32_t positionMs = 1, durationMs = 0;
    ASSERT_TRUE(source.position(positionMs, durationMs));
    EXPECT_EQ(positionMs, 0u);
    EXPECT_EQ(durationMs, 1000u);
    std::int16_t frame[160];
    // 25 reads of 160 samples at 16 kHz are 250 ms of playback. The 20 ms allowed below is the
    // length of one AMR frame.
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(source.read(frame, 160, 16000), 160);
    ASSERT_TRUE(source.position(positionMs, durationMs));
    EXPECT_NEAR(positionMs, 250, 20);
    EXPECT_EQ(durationMs, 1000u);

    AmrFileReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.totalSamples(), static_cast<std::size_t>(rate));
    // The buffer holds twice the expected audio, so a reader that decoded something from the tail
    // would return more than totalSamples() instead of being stopped by the buffer size.
    std::vector<std::int16_t> all(static_cast<std::size_t>(rate) * 2);
    EXPECT_EQ(reader.read(all.data(), all.size()), reader.totalSamples());
}

INSTANTIATE_TEST_SUITE_P(Files, AmrDuration,
                         ::testing::Values(AmrDurationCase{"narrowband", false, {}},
                                           AmrDurationCase{"wideband", true, {}},
                                           AmrDurationCase{"narrowbandFrameCutShort", false, {0x3c, 1, 2, 3}},
                                           AmrDurationCase{"widebandFrameCutShort", true, {0x34, 1, 2}},
                                           AmrDurationCase{"narrowbandUnknownType", false, {0x4c, 0x3c}}),
                         [](const auto& info) { return std::string(info.param.name); });

/// A tap that replaces every outgoing frame with a sine.
class ToneWriter : public VoEMediaProcess {
public:
    // Overwrites the frame in place, ignoring what was in it, at whatever rate the engine passes.
    void Process(int, ProcessingTypes, std::int16_t audio[], int length, int rate, bool) override
    {
        for (int i = 0; i < length; ++i, ++mIndex)
            audio[i] = static_cast<std::int16_t>(std::lround(10000.0 * std::sin(2.0 * M_PI * 600 * mIndex / rate)));
    }

private:
    // Samples written so far, carried from one call to the next so that the sine runs on without a
    // phase jump between frames of any length.
    std::uint64_t mIndex = 0;
};

// A 44.1 kHz stereo WAV played to the remote party arrives at the right frequency; a
// direction-2 tap that writes a tone into the outgoing frames is what B then hears.
TEST(FilePlayback, wavReachesTheRemoteAndTheSendTapRewritesIt)
{
    test::TempDir dir("media-wave");
    writeWave(dir.file("tone.wav"), 1, 44100, 2, 440, 3.0);
    VoiceEngine a, b;
    ASSERT_EQ(a.Init(), 0);
    ASSERT_EQ(b.Init(), 0);
    testing::Leg legA(a), legB(b);
    legA.connectTo(legB);
    legB.connectTo(legA);
    const CodecInst pcma = testing::codecInst(CodecId::kPcma, 8, 20);
    // Each engine both sends and accepts the same codec, so that either side can decode what the
    // other sends.
    for (auto [engine, ch] : {std::pair{&a, legA.channel}, std::pair{&b, legB.channel}}) {
        ASSERT_EQ(engine->SetSendCodec(ch, pcma), 0);
        ASSERT_EQ(engine->SetRecPayloadType(ch, pcma), 0);
    }
    FileSource source;
    // Looping keeps the 440 Hz file going however long the waits below take. The 600 Hz measured
    // at the end therefore comes from the tap and not from a file that ran out.
    ASSERT_EQ(source.start(dir.file("tone.wav"), 8000, true), FileSourceResult::Ok);
    ASSERT_EQ(a.StartPlayingFileAsMicrophone(legA.channel, source), 0);
    testing::Collector heard;
    // Registered before the legs start, so the collector is in place for the first audio B plays.
    ASSERT_EQ(b.RegisterExternalMediaProcessing(legB.channel, kPlaybackPerChannel, heard), 0);
    legA.start();
    legB.start();
    ASSERT_TRUE(heard.waitFor(800));
    auto report = testing::analyzeTone(heard.samples(), heard.rate(), 3200);
    EXPECT_NEAR(report.frequency, 440, 4.4);

    ToneWriter writer;
    ASSERT_EQ(a.RegisterExternalMediaProcessing(legA.channel, kRecordingPerChannel, writer), 0);
    // Let the file's audio leave the jitter buffer, then listen afresh.
    ASSERT_TRUE(heard.waitFor(1000));
    // Drops the 440 Hz audio gathered so far, which would otherwise be mixed into the second
    // measurement.
    heard.clear();
    ASSERT_TRUE(heard.waitFor(700));
    // The tap, the collector and the source are declared after the engines and so are destroyed
    // before them; they are detached here while they still exist. Detaching the collector also
    // fixes its contents before they are analyzed.
    ASSERT_EQ(a.DeRegisterExternalMediaProcessing(legA.channel, kRecordingPerChannel), 0);
    ASSERT_EQ(b.DeRegisterExternalMediaProcessing(legB.channel, kPlaybackPerChannel), 0);
    ASSERT_EQ(a.StopPlayingFileAsMicrophone(legA.channel), 0);
    report = testing::analyzeTone(heard.samples(), heard.rate(), 800);
    EXPECT_NEAR(report.frequency, 600, 6);
}

} // namespace
} // namespace Vantrel::media
