#include "media/codec/LibraryCodecs.hpp"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

namespace Vantrel::media {

namespace {

constexpr std::size_t kFrameSamples = 80;
constexpr std::size_t kFrameBytes = 10;
constexpr std::size_t kSidBytes = 2;  // Annex B comfort noise frame (RFC 3551 section 4.5.6)

/// G.729 Annex A/B through bcg729: 10 ms frames of 10 bytes, 2-byte SID frames with VAD.
/// Thread: its stream's.
class G729Encoder : public AudioEncoder {
public:
    explicit G729Encoder(bool vad) : mState(initBcg729EncoderChannel(vad ? 1 : 0)) {}
    ~G729Encoder() override { closeBcg729EncoderChannel(mState); }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    [[nodiscard]] std::size_t frameSamples() const override { return kFrameSamples; }
    int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room) override
    {
        if (samples % kFrameSamples != 0 || samples / kFrameSamples * kFrameBytes > room)
            return -1;
        std::size_t written = 0;
        for (std::size_t f = 0; f < samples / kFrameSamples; ++f) {
            std::uint8_t length = 0;
            bcg729Encoder(mState, pcm + f * kFrameSamples, out + written, &length);
            written += length;  // 0 for an untransmitted frame under VAD
        }
        return static_cast<int>(written);
    }

private:
    bcg729EncoderChannelContextStruct* mState;
};

class G729Decoder : public AudioDecoder {
public:
    G729Decoder() : mState(initBcg729DecoderChannel()) {}
    ~G729Decoder() override { closeBcg729DecoderChannel(mState); }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    [[nodiscard]] bool hasConcealment() const override { return true; }
    int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room) override
    {
        // Speech frames of 10 bytes, optionally followed by one SID frame of 2 bytes.
        const std::size_t frames = size / kFrameBytes;
        const bool sid = size % kFrameBytes == kSidBytes;
        if (size == 0 || (size % kFrameBytes != 0 && !sid) || (frames + (sid ? 1 : 0)) * kFrameSamples > room)
            return -1;
        for (std::size_t f = 0; f < frames; ++f)
            bcg729Decoder(mState, payload + f * kFrameBytes, kFrameBytes, 0, 0, 0, pcm + f * kFrameSamples);
        std::size_t samples = frames * kFrameSamples;
        if (sid) {
            bcg729Decoder(mState, payload + frames * kFrameBytes, kSidBytes, 0, 1, 0, pcm + samples);
            samples += kFrameSamples;
        }
        return static_cast<int>(samples);
    }
    int conceal(std::int16_t* pcm, std::size_t samples) override
    {
        std::size_t done = 0;
        for (; done + kFrameSamples <= samples; done += kFrameSamples)
            bcg729Decoder(mState, nullptr, 0, 1, 0, 0, pcm + done);
        for (; done < samples; ++done)
            pcm[done] = 0;
        return static_cast<int>(samples);
    }

private:
    bcg729DecoderChannelContextStruct* mState;
};

} // namespace

std::unique_ptr<AudioEncoder> makeG729Encoder(bool vad)
{
    auto encoder = std::make_unique<G729Encoder>(vad);
    return encoder->valid() ? std::move(encoder) : nullptr;
}

std::unique_ptr<AudioDecoder> makeG729Decoder()
{
    auto decoder = std::make_unique<G729Decoder>();
    return decoder->valid() ? std::move(decoder) : nullptr;
}

} // namespace Vantrel::media
