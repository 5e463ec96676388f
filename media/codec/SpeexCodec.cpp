#include "media/codec/LibraryCodecs.hpp"

#include <speex/speex.h>

namespace Vantrel::media {

namespace {

/// Speex narrowband (8 kHz) or wideband (16 kHz) through libspeex, 20 ms frames packed
/// one after the other in the payload (RFC 5574 section 3.3). Thread: its stream's.
class SpeexEncoder : public AudioEncoder {
public:
    explicit SpeexEncoder(bool wideband)
        : mState(speex_encoder_init(speex_lib_get_mode(wideband ? SPEEX_MODEID_WB : SPEEX_MODEID_NB)))
    {
        if (mState != nullptr) {
            int quality = 8;
            speex_encoder_ctl(mState, SPEEX_SET_QUALITY, &quality);
            speex_encoder_ctl(mState, SPEEX_GET_FRAME_SIZE, &mFrameSamples);
        }
        speex_bits_init(&mBits);
    }
    ~SpeexEncoder() override
    {
        speex_bits_destroy(&mBits);
        if (mState != nullptr)
            speex_encoder_destroy(mState);
    }
    [[nodiscard]] bool valid() const { return mState != nullptr && mFrameSamples > 0; }
    [[nodiscard]] std::size_t frameSamples() const override { return static_cast<std::size_t>(mFrameSamples); }
    int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room) override
    {
        const auto frame = static_cast<std::size_t>(mFrameSamples);
        if (samples % frame != 0)
            return -1;
        speex_bits_reset(&mBits);
        for (std::size_t f = 0; f < samples / frame; ++f) {
            spx_int16_t buffer[640];
            for (std::size_t i = 0; i < frame; ++i)
                buffer[i] = pcm[f * frame + i];
            speex_encode_int(mState, buffer, &mBits);
        }
        speex_bits_insert_terminator(&mBits);
        if (static_cast<std::size_t>(speex_bits_nbytes(&mBits)) > room)
            return -1;
        return speex_bits_write(&mBits, reinterpret_cast<char*>(out), static_cast<int>(room));
    }

private:
    void* mState;
    SpeexBits mBits;
    int mFrameSamples = 0;
};

class SpeexDecoder : public AudioDecoder {
public:
    explicit SpeexDecoder(bool wideband)
        : mState(speex_decoder_init(speex_lib_get_mode(wideband ? SPEEX_MODEID_WB : SPEEX_MODEID_NB)))
    {
        if (mState != nullptr) {
            int enhance = 1;
            speex_decoder_ctl(mState, SPEEX_SET_ENH, &enhance);
            speex_decoder_ctl(mState, SPEEX_GET_FRAME_SIZE, &mFrameSamples);
        }
        speex_bits_init(&mBits);
    }
    ~SpeexDecoder() override
    {
        speex_bits_destroy(&mBits);
        if (mState != nullptr)
            speex_decoder_destroy(mState);
    }
    [[nodiscard]] bool valid() const { return mState != nullptr && mFrameSamples > 0; }
    [[nodiscard]] bool hasConcealment() const override { return true; }
    int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room) override
    {
        if (size == 0)
            return -1;
        const auto frame = static_cast<std::size_t>(mFrameSamples);
        speex_bits_read_from(&mBits, reinterpret_cast<const char*>(payload), static_cast<int>(size));
        std::size_t samples = 0;
        while (samples + frame <= room && speex_bits_remaining(&mBits) > 0) {
            const int result = speex_decode_int(mState, &mBits, pcm + samples);
            if (result == -1)
                break;  // terminator
            if (result != 0)
                return samples > 0 ? static_cast<int>(samples) : -1;
            samples += frame;
        }
        return samples > 0 ? static_cast<int>(samples) : -1;
    }
    int conceal(std::int16_t* pcm, std::size_t samples) override
    {
        const auto frame = static_cast<std::size_t>(mFrameSamples);
        std::size_t done = 0;
        for (; done + frame <= samples; done += frame)
            speex_decode_int(mState, nullptr, pcm + done);
        for (; done < samples; ++done)
            pcm[done] = 0;
        return static_cast<int>(samples);
    }

private:
    void* mState;
    SpeexBits mBits;
    int mFrameSamples = 0;
};

} // namespace

std::unique_ptr<AudioEncoder> makeSpeexEncoder(bool wideband)
{
    auto encoder = std::make_unique<SpeexEncoder>(wideband);
    return encoder->valid() ? std::move(encoder) : nullptr;
}

std::unique_ptr<AudioDecoder> makeSpeexDecoder(bool wideband)
{
    auto decoder = std::make_unique<SpeexDecoder>(wideband);
    return decoder->valid() ? std::move(decoder) : nullptr;
}

} // namespace Vantrel::media
