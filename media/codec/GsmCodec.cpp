#include "media/codec/LibraryCodecs.hpp"

#include <gsm.h>

namespace Vantrel::media {

namespace {

constexpr std::size_t kFrameSamples = 160;
constexpr std::size_t kFrameBytes = 33;

/// GSM 06.10 full rate through libgsm: 160 samples into 33 bytes (RFC 3551 section 4.5.8).
/// Thread: its stream's.
class GsmEncoder : public AudioEncoder {
public:
    GsmEncoder() : mState(gsm_create()) {}
    ~GsmEncoder() override { gsm_destroy(mState); }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    [[nodiscard]] std::size_t frameSamples() const override { return kFrameSamples; }
    int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room) override
    {
        const std::size_t frames = samples / kFrameSamples;
        if (frames * kFrameBytes > room || samples % kFrameSamples != 0)
            return -1;
        for (std::size_t f = 0; f < frames; ++f) {
            gsm_signal frame[kFrameSamples];
            for (std::size_t i = 0; i < kFrameSamples; ++i)
                frame[i] = pcm[f * kFrameSamples + i];
            gsm_encode(mState, frame, out + f * kFrameBytes);
        }
        return static_cast<int>(frames * kFrameBytes);
    }

private:
    gsm mState;
};

class GsmDecoder : public AudioDecoder {
public:
    GsmDecoder() : mState(gsm_create()) {}
    ~GsmDecoder() override { gsm_destroy(mState); }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room) override
    {
        const std::size_t frames = size / kFrameBytes;
        if (size == 0 || size % kFrameBytes != 0 || frames * kFrameSamples > room)
            return -1;
        for (std::size_t f = 0; f < frames; ++f) {
            gsm_byte frame[kFrameBytes];
            for (std::size_t i = 0; i < kFrameBytes; ++i)
                frame[i] = payload[f * kFrameBytes + i];
            if (gsm_decode(mState, frame, pcm + f * kFrameSamples) != 0)
                return -1;
        }
        keepLast(pcm, frames * kFrameSamples);
        return static_cast<int>(frames * kFrameSamples);
    }

private:
    gsm mState;
};

} // namespace

std::unique_ptr<AudioEncoder> makeGsmEncoder()
{
    auto encoder = std::make_unique<GsmEncoder>();
    return encoder->valid() ? std::move(encoder) : nullptr;
}

std::unique_ptr<AudioDecoder> makeGsmDecoder()
{
    auto decoder = std::make_unique<GsmDecoder>();
    return decoder->valid() ? std::move(decoder) : nullptr;
}

} // namespace Vantrel::media
