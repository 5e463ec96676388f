// A tone as a raw PCMU file: what SIPp's rtp_stream plays in a loop as a caller's voice.
#pragma once

#include "media/codec/G711Codec.hpp"
#include "media/tests/ToneAnalysis.hpp"

#include <filesystem>
#include <fstream>

namespace Vantrel::media::testing {

/// Writes one second of a sine of `hz` at 8 kHz, mu-law coded, to `path`.
inline void writeUlawTone(const std::filesystem::path& path, double hz)
{
    std::ofstream out(path, std::ios::binary);
    for (const auto sample : sine(hz, 8000, 8000))
        out.put(static_cast<char>(linearToUlaw(sample)));
}

} // namespace Vantrel::media::testing
