#pragma once

#include "media/codec/AudioCodec.hpp"

namespace Vantrel::media {

/// ITU-T G.711 companding of one sample.
[[nodiscard]] std::uint8_t linearToUlaw(std::int16_t sample);
[[nodiscard]] std::int16_t ulawToLinear(std::uint8_t code);
[[nodiscard]] std::uint8_t linearToAlaw(std::int16_t sample);
[[nodiscard]] std::int16_t alawToLinear(std::uint8_t code);

/// G.711 A-law or µ-law encoder: one byte per sample. Thread: its stream's.
class G711Encoder : public AudioEncoder {
public:
    explicit G711Encoder(bool alaw) : mAlaw(alaw) {}
    [[nodiscard]] std::size_t frameSamples() const override { return 1; }
    [[nodiscard]] int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out,
                             std::size_t room) override;

private:
    bool mAlaw;
};

/// G.711 decoder; loss is concealed by the fading repeat of the base (G.711 has none of
/// its own without appendix I). Thread: its stream's.
class G711Decoder : public AudioDecoder {
public:
    explicit G711Decoder(bool alaw) : mAlaw(alaw) {}
    [[nodiscard]] int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm,
                             std::size_t room) override;

private:
    bool mAlaw;
};

} // namespace Vantrel::media
