#include "media/codec/CodecGlue.hpp"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <new>

namespace Vantrel::media {

/// One G.729 encoder of the glue (bcg729, no VAD: every block gives a 10-byte frame).
struct G729EncInst {
    bcg729EncoderChannelContextStruct* state = nullptr;
};

/// One G.729 decoder of the glue.
struct G729DecInst {
    bcg729DecoderChannelContextStruct* state = nullptr;
};

namespace {

constexpr int kBlockSamples = 80;
constexpr int kFrameBytes = 10;
constexpr int kMaxOutputSamples = 800;

} // namespace

int WebRtcG729_CreateEnc(G729EncInst** inst)
{
    if (inst == nullptr)
        return -1;
    auto* made = new (std::nothrow) G729EncInst;
    if (made == nullptr || (made->state = initBcg729EncoderChannel(0)) == nullptr) {
        delete made;
        return -1;
    }
    *inst = made;
    return 0;
}

int WebRtcG729_CreateDec(G729DecInst** inst)
{
    if (inst == nullptr)
        return -1;
    auto* made = new (std::nothrow) G729DecInst;
    if (made == nullptr || (made->state = initBcg729DecoderChannel()) == nullptr) {
        delete made;
        return -1;
    }
    *inst = made;
    return 0;
}

int WebRtcG729_FreeEnc(G729EncInst* inst)
{
    if (inst != nullptr && inst->state != nullptr)
        closeBcg729EncoderChannel(inst->state);
    delete inst;
    return 0;
}

int WebRtcG729_FreeDec(G729DecInst* inst)
{
    if (inst != nullptr && inst->state != nullptr)
        closeBcg729DecoderChannel(inst->state);
    delete inst;
    return 0;
}

int WebRtcG729_EncoderInit(G729EncInst*, int)
{
    return 0;
}

int WebRtcG729_DecoderInit(G729DecInst*)
{
    return 0;
}

int WebRtcG729_Encode(G729EncInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output)
{
    if (inst == nullptr || speech == nullptr || output == nullptr || samples <= 0)
        return -1;
    if (samples % kBlockSamples != 0)
        return 0;
    int written = 0;
    for (int block = 0; block < samples / kBlockSamples; ++block) {
        std::uint8_t length = 0;
        bcg729Encoder(inst->state, speech + block * kBlockSamples, output + written, &length);
        written += length;
    }
    return written;
}

int WebRtcG729_Decode(G729DecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output)
{
    if (inst == nullptr || payload == nullptr || output == nullptr)
        return -1;
    // Whole speech frames only (a 2-byte comfort-noise frame is not one), within 800 samples.
    if (length <= 0 || length % kFrameBytes != 0 || length / kFrameBytes * kBlockSamples > kMaxOutputSamples)
        return 0;
    for (int frame = 0; frame < length / kFrameBytes; ++frame)
        bcg729Decoder(inst->state, payload + frame * kFrameBytes, kFrameBytes, 0, 0, 0,
                      output + frame * kBlockSamples);
    return length / kFrameBytes * kBlockSamples;
}

} // namespace Vantrel::media
