#pragma once

#include <cstdint>
#include <vector>

namespace Vantrel::voiceprompts {

/// One stored piece of audio: signed 16-bit little-endian samples, one channel,
/// 8000 samples per second. Lengths are counted in bytes.
struct PcmClip {
    std::vector<std::uint8_t> bytes;

    [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(bytes.size()); }
};

}  // namespace Vantrel::voiceprompts
