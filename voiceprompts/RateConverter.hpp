#pragma once

#include <cstdint>
#include <span>

#include "voiceprompts/PcmClip.hpp"

namespace Vantrel::voiceprompts {

/// Converts 16-bit mono PCM to 8000 samples per second with the Speex resampler
/// (quality 0, initial filter delay skipped). Each conversion makes its own resampler,
/// so no filter state passes from one file into the next and nothing is shared.
/// Thread: any thread; no state.
class RateConverter {
public:
    static constexpr std::uint32_t kRate = 8000;
    /// Most output samples one conversion may produce (64 MiB of audio).
    static constexpr std::uint64_t kMaxOutputSamples = 32u << 20;

    /// Stores samples at kRate as they are; otherwise resamples. false when the
    /// resampler cannot be made, fails, or the output would exceed kMaxOutputSamples.
    [[nodiscard]] static bool toNarrowband(std::span<const std::int16_t> samples,
                                           std::uint32_t sampleRate, PcmClip& out);
};

}  // namespace Vantrel::voiceprompts
