#include "media/codec/LibraryCodecs.hpp"

#include <opus/opus.h>

namespace Vantrel::media {

namespace {

constexpr int kRate = 48000;

/// Opus through libopus at 48 kHz mono, one Opus packet per RTP packet (RFC 7587);
/// a packet of 10 to 60 ms is one frame. Thread: its stream's.
class OpusEncoder : public AudioEncoder {
public:
    explicit OpusEncoder(int bitrate)
    {
        int error = 0;
        mState = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
        if (mState != nullptr) {
            opus_encoder_ctl(mState, OPUS_SET_BITRATE(bitrate));
            opus_encoder_ctl(mState, OPUS_SET_COMPLEXITY(5));
        }
    }
    ~OpusEncoder() override
    {
        if (mState != nullptr)
            opus_encoder_destroy(mState);
    }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    [[nodiscard]] std::size_t frameSamples() const override { return 480; }
    int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room) override
    {
        const int result = opus_encode(mState, pcm, static_cast<int>(samples), out, static_cast<opus_int32>(room));
        return result < 0 ? -1 : result;
    }

private:
    ::OpusEncoder* mState = nullptr;
};

class OpusDecoder : public AudioDecoder {
public:
    OpusDecoder()
    {
        int error = 0;
        mState = opus_decoder_create(kRate, 1, &error);
    }
    ~OpusDecoder() override
    {
        if (mState != nullptr)
            opus_decoder_destroy(mState);
    }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    [[nodiscard]] bool hasConcealment() const override { return true; }
    int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room) override
    {
        if (size == 0)
            return -1;
        const int samples = opus_decode(mState, payload, static_cast<opus_int32>(size), pcm, static_cast<int>(room), 0);
        return samples < 0 ? -1 : samples;
    }
    int conceal(std::int16_t* pcm, std::size_t samples) override
    {
        const int result = opus_decode(mState, nullptr, 0, pcm, static_cast<int>(samples), 0);
        return result < 0 ? AudioDecoder::conceal(pcm, samples) : result;
    }

private:
    ::OpusDecoder* mState = nullptr;
};

} // namespace

std::unique_ptr<AudioEncoder> makeOpusEncoder(int bitrate)
{
    auto encoder = std::make_unique<OpusEncoder>(bitrate);
    return encoder->valid() ? std::move(encoder) : nullptr;
}

std::unique_ptr<AudioDecoder> makeOpusDecoder()
{
    auto decoder = std::make_unique<OpusDecoder>();
    return decoder->valid() ? std::move(decoder) : nullptr;
}

} // namespace Vantrel::media
