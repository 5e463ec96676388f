#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "voiceprompts/PcmClip.hpp"

namespace Vantrel::voiceprompts {

/// Why a WAVE file was refused.
enum class [[nodiscard]] WaveResult : int {
    Ok = 0,
    Unreadable,        // missing, not a regular file, empty or cut inside the header
    BadHeader,         // a header rule is broken
    UnsupportedFormat, // a valid WAVE file that is not 16-bit PCM
    TooLarge,          // more than kMaxSampleBytes of samples
    ConversionFailed,  // the resampler could not be made or failed
};

[[nodiscard]] std::string_view toString(WaveResult result);

/// Decoded 16-bit PCM, channels already mixed down to one.
struct WaveAudio {
    std::uint32_t sampleRate = 0;
    std::vector<std::int16_t> samples;
};

/// Reads RIFF/WAVE files into the library's 8 kHz mono clips. Chunks other than "fmt "
/// and "data" (LIST, fact, ...) are skipped; several channels are averaged into one;
/// a data chunk cut short by the end of the file yields the whole frames present.
/// Thread: any thread; no state.
class WaveReader {
public:
    static constexpr std::uint32_t kMaxSampleBytes = 64u << 20;

    /// Parses a whole file held in memory.
    static WaveResult decode(std::span<const std::uint8_t> file, WaveAudio& out);
    /// decode, then conversion to 8000 samples per second.
    static WaveResult load(std::span<const std::uint8_t> file, PcmClip& out);
    /// Reads a regular file from disk and loads it.
    static WaveResult loadFile(const char* path, PcmClip& out);
};

}  // namespace Vantrel::voiceprompts
