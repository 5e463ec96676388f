#pragma once

#include "media/codec/AudioCodec.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vantrel::media {

/// The frames of one AMR or AMR-WB RTP payload, each in the storage format of RFC 4867
/// section 5.3 (a header byte with FT and Q, then the speech bits octet-aligned), which is
/// what the encoders produce and the decoders take.
struct AmrFrames {
    static constexpr std::size_t kMaxFrames = 12;
    static constexpr std::size_t kMaxFrameBytes = 62;  ///< header and 477 bits
    std::array<std::array<std::uint8_t, kMaxFrameBytes>, kMaxFrames> frames{};
    std::array<std::uint8_t, kMaxFrames> sizes{};
    std::size_t count = 0;
    std::uint8_t cmr = 15;  ///< codec mode request; 15: none
};

/// Speech bits of frame type `ft`, or -1 for a frame type that carries nothing valid.
[[nodiscard]] int amrFrameBits(bool wideband, unsigned ft);

/// Reads an RFC 4867 payload (section 4.3 bandwidth-efficient, 4.4 octet-aligned; no
/// CRC, no interleaving). False for a payload shorter than its table of contents says or
/// with an unknown frame type: nothing is read past `size`.
[[nodiscard]] bool amrUnpack(bool wideband, bool octetAligned, const std::uint8_t* payload, std::size_t size,
                             AmrFrames& out);
/// Writes the frames as one payload; its size, or 0 when `room` is too small.
[[nodiscard]] std::size_t amrPack(bool wideband, bool octetAligned, const AmrFrames& frames, std::uint8_t* out,
                                  std::size_t room);

/// The mode of a bit rate: the highest mode not above it (at least mode 0).
[[nodiscard]] int amrModeOf(bool wideband, int bitrate);

[[nodiscard]] std::unique_ptr<AudioEncoder> makeAmrEncoder(bool wideband, bool octetAligned, int bitrate);
[[nodiscard]] std::unique_ptr<AudioDecoder> makeAmrDecoder(bool wideband, bool octetAligned);

} // namespace Vantrel::media
