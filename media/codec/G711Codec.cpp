#include "media/codec/G711Codec.hpp"

namespace Vantrel::media {

namespace {

constexpr int kUlawBias = 0x84;
constexpr int kUlawClip = 32635;

int segmentOf(int magnitude)
{
    int segment = 0;
    for (int m = magnitude >> 8; m != 0 && segment < 7; m >>= 1)
        ++segment;
    return segment;
}

} // namespace

// ITU-T G.711 section 3 (µ-law): bias 132, 8 segments, the code inverted on the wire.
std::uint8_t linearToUlaw(std::int16_t sample)
{
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0)
        value = -value;
    if (value > kUlawClip)
        value = kUlawClip;
    value += kUlawBias;
    const int exponent = segmentOf(value);
    const int mantissa = (value >> (exponent + 3)) & 0x0f;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::int16_t ulawToLinear(std::uint8_t code)
{
    const int value = ~code & 0xff;
    const int exponent = (value >> 4) & 0x07;
    const int mantissa = value & 0x0f;
    const int magnitude = (((mantissa << 3) + kUlawBias) << exponent) - kUlawBias;
    return static_cast<std::int16_t>((value & 0x80) ? -magnitude : magnitude);
}

// ITU-T G.711 section 2 (A-law): 13-bit magnitude, even bits inverted (0x55) on the wire.
std::uint8_t linearToAlaw(std::int16_t sample)
{
    int value = sample >> 3;  // 13-bit
    int sign = 0x80;
    if (value < 0) {
        sign = 0;
        value = -value - 1;
    }
    int code;
    if (value < 32) {
        code = value >> 1;
    } else {
        int exponent = 1;
        for (int m = value >> 5; m > 1 && exponent < 7; m >>= 1)
            ++exponent;
        if (value >= 4096)
            value = 4095;
        code = (exponent << 4) | ((value >> exponent) & 0x0f);
    }
    return static_cast<std::uint8_t>((sign | code) ^ 0x55);
}

std::int16_t alawToLinear(std::uint8_t code)
{
    const int value = code ^ 0x55;
    const int exponent = (value >> 4) & 0x07;
    const int mantissa = value & 0x0f;
    int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<std::int16_t>((value & 0x80) ? magnitude : -magnitude);
}

int G711Encoder::encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room)
{
    if (samples > room)
        return -1;
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = mAlaw ? linearToAlaw(pcm[i]) : linearToUlaw(pcm[i]);
    return static_cast<int>(samples);
}

int G711Decoder::decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room)
{
    if (size > room || size == 0)
        return -1;
    for (std::size_t i = 0; i < size; ++i)
        pcm[i] = mAlaw ? alawToLinear(payload[i]) : ulawToLinear(payload[i]);
    keepLast(pcm, size);
    return static_cast<int>(size);
}

} // namespace Vantrel::media
