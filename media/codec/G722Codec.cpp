#include "media/codec/LibraryCodecs.hpp"

extern "C" {
#include <spandsp.h>
}

namespace Vantrel::media {

namespace {

/// G.722 at 64 kbit/s through spandsp: 16 kHz PCM, two samples per byte.
/// Thread: its stream's.
class G722Encoder : public AudioEncoder {
public:
    G722Encoder() : mState(g722_encode_init(nullptr, 64000, 0)) {}
    ~G722Encoder() override { g722_encode_free(mState); }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    [[nodiscard]] std::size_t frameSamples() const override { return 2; }
    int encode(const std::int16_t* pcm, std::size_t samples, std::uint8_t* out, std::size_t room) override
    {
        if (samples / 2 > room)
            return -1;
        return g722_encode(mState, out, pcm, static_cast<int>(samples));
    }

private:
    g722_encode_state_t* mState;
};

class G722Decoder : public AudioDecoder {
public:
    G722Decoder() : mState(g722_decode_init(nullptr, 64000, 0)) {}
    ~G722Decoder() override { g722_decode_free(mState); }
    [[nodiscard]] bool valid() const { return mState != nullptr; }
    int decode(const std::uint8_t* payload, std::size_t size, std::int16_t* pcm, std::size_t room) override
    {
        if (size == 0 || size * 2 > room)
            return -1;
        const int samples = g722_decode(mState, pcm, payload, static_cast<int>(size));
        if (samples > 0)
            keepLast(pcm, static_cast<std::size_t>(samples));
        return samples;
    }

private:
    g722_decode_state_t* mState;
};

} // namespace

std::unique_ptr<AudioEncoder> makeG722Encoder()
{
    auto encoder = std::make_unique<G722Encoder>();
    return encoder->valid() ? std::move(encoder) : nullptr;
}

std::unique_ptr<AudioDecoder> makeG722Decoder()
{
    auto decoder = std::make_unique<G722Decoder>();
    return decoder->valid() ? std::move(decoder) : nullptr;
}

} // namespace Vantrel::media
