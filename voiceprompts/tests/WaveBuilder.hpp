#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel::voiceprompts::test {

/// Builds RIFF/WAVE files for the reader's tests, correct by default; each field can be
/// bent to break one rule at a time.
struct WaveBuilder {
    std::uint16_t format = 1;
    std::uint16_t channels = 1;
    std::uint32_t sampleRate = 8000;
    std::uint16_t bitsPerSample = 16;
    std::uint32_t fmtSize = 16;
    std::uint16_t extensionSize = 0;
    long byteRateDelta = 0;
    std::string chunkBeforeData;  // e.g. "LIST": an extra chunk between "fmt " and "data"
    std::vector<std::uint8_t> data;

    /// data from 16-bit samples.
    WaveBuilder& samples(const std::vector<std::int16_t>& values);
    [[nodiscard]] std::vector<std::uint8_t> build() const;
    /// Writes build() to path; false on failure.
    [[nodiscard]] bool writeTo(const std::string& path) const;
};

/// A ramp of count samples that is easy to recognise after a copy.
[[nodiscard]] std::vector<std::int16_t> rampSamples(std::size_t count);

}  // namespace Vantrel::voiceprompts::test
