#include "media/codec/CodecGlue.hpp"

#include <gsm.h>

#include <new>

namespace Vantrel::media {

/// One GSM full-rate encoder or decoder of the glue (libgsm keeps both in one state).
struct GsmFrInst {
    gsm state = nullptr;
};

namespace {

constexpr int kBlockSamples = 160;
constexpr int kFrameBytes = 33;

int create(GsmFrInst** inst)
{
    if (inst == nullptr)
        return -1;
    auto* made = new (std::nothrow) GsmFrInst;
    if (made == nullptr || (made->state = gsm_create()) == nullptr) {
        delete made;
        return -1;
    }
    *inst = made;
    return 0;
}

int release(GsmFrInst* inst)
{
    if (inst != nullptr && inst->state != nullptr)
        gsm_destroy(inst->state);
    delete inst;
    return 0;
}

} // namespace

int WebRtcGSMFR_CreateEnc(GsmFrInst** inst) { return create(inst); }
int WebRtcGSMFR_CreateDec(GsmFrInst** inst) { return create(inst); }
int WebRtcGSMFR_FreeEnc(GsmFrInst* inst) { return release(inst); }
int WebRtcGSMFR_FreeDec(GsmFrInst* inst) { return release(inst); }

int WebRtcGSMFR_Encode(GsmFrInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output)
{
    if (inst == nullptr || speech == nullptr || output == nullptr || samples < 0)
        return -1;
    const int blocks = samples / kBlockSamples;
    for (int block = 0; block < blocks; ++block) {
        gsm_signal frame[kBlockSamples];
        for (int i = 0; i < kBlockSamples; ++i)
            frame[i] = speech[block * kBlockSamples + i];
        gsm_encode(inst->state, frame, output + block * kFrameBytes);
    }
    return blocks * kFrameBytes;
}

int WebRtcGSMFR_Decode(GsmFrInst* inst, const std::uint8_t* payload, int length, std::int16_t* output,
                       std::int16_t* speechType)
{
    if (inst == nullptr || payload == nullptr || output == nullptr || length < 0)
        return -1;
    if (speechType != nullptr)
        *speechType = 1;
    // Whole frames only; trailing bytes are left.
    const int frames = length / kFrameBytes;
    for (int frame = 0; frame < frames; ++frame) {
        gsm_byte bytes[kFrameBytes];
        for (int i = 0; i < kFrameBytes; ++i)
            bytes[i] = payload[frame * kFrameBytes + i];
        gsm_signal pcm[kBlockSamples];
        if (gsm_decode(inst->state, bytes, pcm) != 0)
            return frame * kBlockSamples;
        for (int i = 0; i < kBlockSamples; ++i)
            output[frame * kBlockSamples + i] = pcm[i];
    }
    return frames * kBlockSamples;
}

} // namespace Vantrel::media
