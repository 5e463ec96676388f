#include "media/codec/AmrCodec.hpp"
#include "media/codec/CodecGlue.hpp"

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include <cstring>

namespace Vantrel::media {

/// One AMR or AMR-WB encoder of the glue: the library state, the packing and DTX.
struct AmrEncInst {
    bool wideband = false;
    void* state = nullptr;
    int packing = kAmrBandwidthEfficient;
    bool dtx = false;
};

/// One AMR or AMR-WB decoder of the glue: the library state and the packing.
struct AmrDecInst {
    bool wideband = false;
    void* state = nullptr;
    int packing = kAmrBandwidthEfficient;
};

struct AmrWbEncInst : AmrEncInst {};
struct AmrWbDecInst : AmrDecInst {};

namespace {

constexpr int kModes[2] = {8, 9};
constexpr int kFrameSamples[2] = {160, 320};
// The decoders' output keeps 13 (AMR) and 14 (AMR-WB) significant bits.
constexpr std::int16_t kSampleMask[2] = {static_cast<std::int16_t>(~7), static_cast<std::int16_t>(~3)};

void* newEncoder(bool wideband, bool dtx)
{
    return wideband ? E_IF_init() : Encoder_Interface_init(dtx ? 1 : 0);
}

void freeEncoder(bool wideband, void* state)
{
    if (state == nullptr)
        return;
    if (wideband)
        E_IF_exit(state);
    else
        Encoder_Interface_exit(state);
}

template <class Inst>
int createEncoder(Inst** inst, bool wideband)
{
    if (inst == nullptr)
        return -1;
    auto* made = new (std::nothrow) Inst;
    if (made == nullptr)
        return -1;
    made->wideband = wideband;
    made->state = newEncoder(wideband, false);
    if (made->state == nullptr) {
        delete made;
        return -1;
    }
    *inst = made;
    return 0;
}

template <class Inst>
int createDecoder(Inst** inst, bool wideband)
{
    if (inst == nullptr)
        return -1;
    auto* made = new (std::nothrow) Inst;
    if (made == nullptr)
        return -1;
    made->wideband = wideband;
    made->state = wideband ? D_IF_init() : Decoder_Interface_init();
    if (made->state == nullptr) {
        delete made;
        return -1;
    }
    *inst = made;
    return 0;
}

template <class Inst>
int freeEnc(Inst* inst)
{
    if (inst != nullptr) {
        freeEncoder(inst->wideband, inst->state);
        delete inst;
    }
    return 0;
}

template <class Inst>
int freeDec(Inst* inst)
{
    if (inst != nullptr && inst->state != nullptr) {
        if (inst->wideband)
            D_IF_exit(inst->state);
        else
            Decoder_Interface_exit(inst->state);
    }
    delete inst;
    return 0;
}

int encoderInit(AmrEncInst* inst, int dtx)
{
    if (inst == nullptr)
        return -1;
    inst->dtx = dtx != 0;
    // AMR takes DTX when made; AMR-WB with every frame.
    if (!inst->wideband) {
        void* fresh = newEncoder(false, inst->dtx);
        if (fresh == nullptr)
            return -1;
        freeEncoder(false, inst->state);
        inst->state = fresh;
    }
    return 0;
}

int setPacking(int& packing, int value)
{
    if (value < kAmrBandwidthEfficient || value > kAmrStorage)
        return -1;
    packing = value;
    return 0;
}

int encode(AmrEncInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output, int mode)
{
    if (inst == nullptr || speech == nullptr || output == nullptr || samples <= 0)
        return -1;
    const int wb = inst->wideband ? 1 : 0;
    if (mode < 0 || mode >= kModes[wb])
        return 0;
    const int blocks = samples / kFrameSamples[wb];
    if (blocks > kAmrGlueMaxFrames)
        return -1;
    if (blocks == 0)
        return 0;
    AmrFrames frames;
    frames.count = static_cast<std::size_t>(blocks);
    for (int f = 0; f < blocks; ++f) {
        const std::int16_t* block = speech + f * kFrameSamples[wb];
        std::uint8_t* frame = frames.frames[static_cast<std::size_t>(f)].data();
        const int bytes = inst->wideband
                              ? E_IF_encode(inst->state, mode, block, frame, inst->dtx ? 1 : 0)
                              : Encoder_Interface_Encode(inst->state, static_cast<Mode>(mode), block, frame, 0);
        if (bytes <= 0 || bytes > static_cast<int>(AmrFrames::kMaxFrameBytes))
            return -1;
        frames.sizes[static_cast<std::size_t>(f)] = static_cast<std::uint8_t>(bytes);
    }
    if (inst->packing == kAmrStorage) {
        std::size_t written = 0;
        for (std::size_t f = 0; f < frames.count; ++f) {
            std::memcpy(output + written, frames.frames[f].data(), frames.sizes[f]);
            output[written] = static_cast<std::uint8_t>(((frames.frames[f][0] >> 3) & 0x0f) * 8 + 4);
            written += frames.sizes[f];
        }
        return static_cast<int>(written);
    }
    // The packer clears the room it is given: give it exactly the payload's size.
    const bool aligned = inst->packing == kAmrOctetAligned;
    std::size_t bits = aligned ? 8 : 4;
    for (std::size_t f = 0; f < frames.count; ++f) {
        const int speech = amrFrameBits(inst->wideband, (frames.frames[f][0] >> 3) & 0x0f);
        if (speech < 0)
            return -1;
        bits += aligned ? 8 + static_cast<std::size_t>(speech + 7) / 8 * 8 : 6 + static_cast<std::size_t>(speech);
    }
    const std::size_t size = amrPack(inst->wideband, aligned, frames, output, (bits + 7) / 8);
    return size == 0 ? -1 : static_cast<int>(size);
}

void decodeFrame(const AmrDecInst& inst, const std::uint8_t* frame, std::int16_t* output)
{
    const int wb = inst.wideband ? 1 : 0;
    if (inst.wideband)
        D_IF_decode(inst.state, frame, output, 0);
    else
        Decoder_Interface_Decode(inst.state, frame, output, 0);
    for (int i = 0; i < kFrameSamples[wb]; ++i)
        output[i] = static_cast<std::int16_t>(output[i] & kSampleMask[wb]);
}

int decode(AmrDecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output, std::int16_t* speechType)
{
    if (inst == nullptr)
        return 0;
    if (payload == nullptr || output == nullptr || length <= 0)
        return -1;
    if (speechType != nullptr)
        *speechType = 1;
    const int wb = inst->wideband ? 1 : 0;
    AmrFrames frames;
    if (inst->packing == kAmrStorage) {
        // One storage frame: its type in bits 3 to 6 of the header byte, its bytes after it.
        const unsigned type = (payload[0] >> 3) & 0x0f;
        const int bits = amrFrameBits(inst->wideband, type);
        if (bits < 0 || length < 1 + (bits + 7) / 8)
            return 0;
        std::memcpy(frames.frames[0].data(), payload, static_cast<std::size_t>(1 + (bits + 7) / 8));
        frames.count = 1;
    } else if (!amrUnpack(inst->wideband, inst->packing == kAmrOctetAligned, payload,
                          static_cast<std::size_t>(length), frames)) {
        // Shorter than its table of contents, or a frame type that carries no speech.
        return 0;
    }
    for (std::size_t f = 0; f < frames.count; ++f)
        decodeFrame(*inst, frames.frames[f].data(), output + f * static_cast<std::size_t>(kFrameSamples[wb]));
    return static_cast<int>(frames.count) * kFrameSamples[wb];
}

} // namespace

int WebRtcAmr_CreateEnc(AmrEncInst** inst) { return createEncoder(inst, false); }
int WebRtcAmr_CreateDec(AmrDecInst** inst) { return createDecoder(inst, false); }
int WebRtcAmr_FreeEnc(AmrEncInst* inst) { return freeEnc(inst); }
int WebRtcAmr_FreeDec(AmrDecInst* inst) { return freeDec(inst); }
int WebRtcAmr_EncoderInit(AmrEncInst* inst, int dtx) { return encoderInit(inst, dtx); }
int WebRtcAmr_EncodeBitmode(AmrEncInst* inst, int packing)
{
    return inst == nullptr ? -1 : setPacking(inst->packing, packing);
}
int WebRtcAmr_DecodeBitmode(AmrDecInst* inst, int packing)
{
    return inst == nullptr ? -1 : setPacking(inst->packing, packing);
}
int WebRtcAmr_Encode(AmrEncInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output, int mode)
{
    return encode(inst, speech, samples, output, mode);
}
int WebRtcAmr_Decode(AmrDecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output,
                     std::int16_t* speechType)
{
    return decode(inst, payload, length, output, speechType);
}

int WebRtcAmrWb_CreateEnc(AmrWbEncInst** inst) { return createEncoder(inst, true); }
int WebRtcAmrWb_CreateDec(AmrWbDecInst** inst) { return createDecoder(inst, true); }
int WebRtcAmrWb_FreeEnc(AmrWbEncInst* inst) { return freeEnc(inst); }
int WebRtcAmrWb_FreeDec(AmrWbDecInst* inst) { return freeDec(inst); }
int WebRtcAmrWb_EncoderInit(AmrWbEncInst* inst, int dtx) { return encoderInit(inst, dtx); }
int WebRtcAmrWb_EncodeBitmode(AmrWbEncInst* inst, int packing)
{
    return inst == nullptr ? -1 : setPacking(inst->packing, packing);
}
int WebRtcAmrWb_DecodeBitmode(AmrWbDecInst* inst, int packing)
{
    if (inst == nullptr || packing < 0)
        return -1;
    return setPacking(inst->packing, packing != 0 ? kAmrOctetAligned : kAmrBandwidthEfficient);
}
int WebRtcAmrWb_Encode(AmrWbEncInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output, int mode)
{
    return encode(inst, speech, samples, output, mode);
}
int WebRtcAmrWb_Decode(AmrWbDecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output,
                       std::int16_t* speechType)
{
    return decode(inst, payload, length, output, speechType);
}

} // namespace Vantrel::media
