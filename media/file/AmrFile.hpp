#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Vantrel::media {

/// Reads an AMR or AMR-WB storage file (RFC 4867 section 5: "#!AMR\n" or "#!AMR-WB\n",
/// then frames of a header byte and their speech bits) and decodes it to PCM at 8 or
/// 16 kHz, 20 ms a frame. A frame cut short or of an unknown type ends the file.
/// Thread: one caller at a time.
class AmrFileReader {
public:
    AmrFileReader() = default;
    ~AmrFileReader();
    AmrFileReader(const AmrFileReader&) = delete;
    AmrFileReader& operator=(const AmrFileReader&) = delete;

    bool open(const std::string& path);
    void close();
    /// Up to `samples` samples at `sampleRate()`; the number read (0 at the end).
    std::size_t read(std::int16_t* out, std::size_t samples);
    bool rewind();
    [[nodiscard]] int sampleRate() const { return mWideband ? 16000 : 8000; }
    /// Samples of the whole file at `sampleRate()`, counted from its frames at open.
    [[nodiscard]] std::size_t totalSamples() const { return mFrames * frameSamples(); }

private:
    bool decodeFrame();
    /// The whole frames from the current offset to the end of the file.
    std::size_t countFrames();
    [[nodiscard]] std::size_t frameSamples() const { return mWideband ? 320 : 160; }

    std::FILE* mFile = nullptr;
    bool mWideband = false;
    long mDataOffset = 0;
    std::size_t mFrames = 0;
    void* mDecoder = nullptr;
    std::int16_t mFrame[320] = {};
    std::size_t mFrameFill = 0;
    std::size_t mFramePosition = 0;
};

/// Writes an AMR (12.2 kbit/s) or AMR-WB (19.85 kbit/s, mode 6) storage file from PCM at
/// 8 or 16 kHz, one 20 ms frame at a time. Thread: one caller at a time.
class AmrFileWriter {
public:
    AmrFileWriter() = default;
    ~AmrFileWriter();
    AmrFileWriter(const AmrFileWriter&) = delete;
    AmrFileWriter& operator=(const AmrFileWriter&) = delete;

    bool open(const std::string& path, bool wideband);
    bool write(const std::int16_t* samples, std::size_t count);
    void close();
    [[nodiscard]] bool isOpen() const { return mFile != nullptr; }
    [[nodiscard]] int sampleRate() const { return mWideband ? 16000 : 8000; }

private:
    std::FILE* mFile = nullptr;
    bool mWideband = false;
    void* mEncoder = nullptr;
    std::int16_t mFrame[320] = {};
    std::size_t mFill = 0;
};

} // namespace Vantrel::media
