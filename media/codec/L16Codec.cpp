#include "media/codec/L16Codec.hpp"

namespace Vantrel::media {

int L16Encoder::encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room)
{
    if (samples * 2 > room)
        return -1;
    for (std::size_t i = 0; i < samples; ++i) {
        const auto value = static_cast<std::uint16_t>(pcm[i]);
        out[2 * i] = static_cast<std::uint8_t>(value >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(value & 0xff);
    }
    return static_cast<int>(samples * 2);
}

int L16Decoder::decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room)
{
    if (size == 0 || size % 2 != 0 || size / 2 > room)
        return -1;
    for (std::size_t i = 0; i < size / 2; ++i)
        pcm[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(payload[2 * i] << 8 | payload[2 * i + 1]));
    keepLast(pcm, size / 2);
    return static_cast<int>(size / 2);
}

} // namespace Vantrel::media
