#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Vantrel::media {

/// Why a WAV file cannot be read or written.
enum class [[nodiscard]] WavResult : int {
    Ok = 0,
    OpenFailed = 1,
    NotWave = 2,          ///< no RIFF/WAVE header, or a chunk runs past the file
    UnsupportedFormat = 3,///< not PCM16, A-law or µ-law, or more than two channels
    NoData = 4,
    WriteFailed = 5,
};

/// Reads a WAVE file (PCM 16-bit, G.711 A-law or µ-law, format tags 1, 6, 7 or the
/// extensible form of PCM), mono or stereo at any rate, as mono 16-bit samples at the
/// file's rate (stereo is averaged). Unknown chunks are skipped; the data chunk is
/// bounded by the file's real size, so a header that claims more stops at the end.
/// Thread: one caller at a time.
class WavReader {
public:
    WavReader() = default;
    ~WavReader();
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    WavResult open(const std::string& path);
    void close();
    /// Reads up to `samples` mono samples; the number read (0 at the end).
    std::size_t read(std::int16_t* out, std::size_t samples);
    bool rewind();

    [[nodiscard]] int sampleRate() const { return mRate; }
    [[nodiscard]] int channels() const { return mChannels; }
    [[nodiscard]] std::size_t totalFrames() const { return mFrames; }
    [[nodiscard]] std::size_t position() const { return mPosition; }
    [[nodiscard]] std::uint32_t durationMs() const;

    /// Parses a WAV header held in memory (the fuzz target's entry); the data chunk's
    /// offset and size within it (offset 0 when there is no data chunk).
    static WavResult parseHeader(const std::uint8_t* data, std::size_t size, int& format, int& channels, int& rate,
                                 int& bits, std::size_t& dataOffset, std::size_t& dataSize);

private:
    /// Walks the chunks of `file` up to its data chunk and gathers the parts of the header
    /// that `parseHeader` reads; `dataOffset` is where the data chunk's body starts in the file.
    static WavResult readChunks(std::FILE* file, std::size_t fileSize, std::vector<std::uint8_t>& head,
                                std::size_t& dataOffset);

    std::FILE* mFile = nullptr;
    int mFormat = 0;
    int mChannels = 0;
    int mRate = 0;
    int mBytesPerSample = 2;
    long mDataOffset = 0;
    std::size_t mFrames = 0;
    std::size_t mPosition = 0;
};

/// Writes a mono or stereo 16-bit PCM WAVE file with the canonical 44-byte header
/// (RIFF, "fmt " of 16 bytes, "data"); the sizes are brought up to date once a second
/// of audio and at `close`.
/// Thread: one caller at a time.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    WavResult open(const std::string& path, int rate, int channels = 1);
    WavResult write(const std::int16_t* samples, std::size_t count);
    WavResult close();
    [[nodiscard]] bool isOpen() const { return mFile != nullptr; }
    [[nodiscard]] std::size_t samplesWritten() const { return mSamples; }

private:
    /// Writes the header with the sizes of what is written so far; false on failure.
    bool writeHeader();

    std::FILE* mFile = nullptr;
    int mRate = 0;
    int mChannels = 1;
    std::size_t mSamples = 0;
    std::size_t mSamplesInHeader = 0;
};

} // namespace Vantrel::media
