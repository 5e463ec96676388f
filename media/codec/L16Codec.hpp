#pragma once

#include "media/codec/AudioCodec.hpp"

namespace Vantrel::media {

/// L16 (RFC 3551 section 4.5.11): 16-bit linear PCM in network byte order, one channel.
/// The loopback test's codec. Thread: its stream's.
class L16Encoder : public AudioEncoder {
public:
    [[nodiscard]] std::size_t frameSamples() const override { return 1; }
    int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room) override;
};

class L16Decoder : public AudioDecoder {
public:
    int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room) override;
};

} // namespace Vantrel::media
