#include "media/codec/CodecGlue.hpp"

#include <speex/speex.h>

#include <new>

namespace Vantrel::media {

/// One Speex encoder of the glue: mode, state, bit buffer, and the rate and quality last set.
struct SpeexEncInst {
    bool wideband = false;
    bool vad = false;
    void* state = nullptr;
    SpeexBits bits{};
    bool bitsMade = false;
    int frameSamples = 160;
    int bitrate = 11000;
    int quality = 5;
};

/// One Speex decoder of the glue: mode, state and bit buffer.
struct SpeexDecInst {
    bool wideband = false;
    void* state = nullptr;
    SpeexBits bits{};
    bool bitsMade = false;
    int frameSamples = 160;
};

namespace {

constexpr int kQuality = 5;

const SpeexMode* modeOf(bool wideband)
{
    return speex_lib_get_mode(wideband ? SPEEX_MODEID_WB : SPEEX_MODEID_NB);
}

template <class Inst>
void release(Inst* inst, void (*destroy)(void*))
{
    if (inst->bitsMade)
        speex_bits_destroy(&inst->bits);
    inst->bitsMade = false;
    if (inst->state != nullptr)
        destroy(inst->state);
    inst->state = nullptr;
}

} // namespace

int speexQualityFor(bool wideband, int bitrate)
{
    struct Row {
        int bitrate;
        int quality;
    };
    static constexpr Row kNarrow[] = {{2150, 1}, {3950, 1}, {5950, 2}, {8000, 3}, {15000, 7}, {18200, 9}, {24600, 10}};
    static constexpr Row kWide[] = {{3950, 0},  {5750, 1},  {7750, 2},  {9800, 3},  {12800, 4}, {20600, 6},
                                    {23800, 7}, {27800, 8}, {34400, 9}, {42400, 10}};
    if (wideband) {
        for (const Row& row : kWide)
            if (row.bitrate == bitrate)
                return row.quality;
    } else {
        for (const Row& row : kNarrow)
            if (row.bitrate == bitrate)
                return row.quality;
    }
    return kQuality;
}

int speexEncoderQuality(const SpeexEncInst* inst)
{
    return inst == nullptr ? -1 : inst->quality;
}

int WebRtcSpeex_CreateEnc(SpeexEncInst** inst, int samplingRate, int vad)
{
    if (inst == nullptr || (samplingRate != 8000 && samplingRate != 16000))
        return -1;
    auto* made = new (std::nothrow) SpeexEncInst;
    if (made == nullptr)
        return -1;
    made->wideband = samplingRate == 16000;
    made->vad = vad != 0;
    made->frameSamples = made->wideband ? 320 : 160;
    made->bitrate = made->wideband ? 22000 : 11000;
    *inst = made;
    return 0;
}

int WebRtcSpeex_CreateDec(SpeexDecInst** inst, int samplingRate)
{
    if (inst == nullptr || (samplingRate != 8000 && samplingRate != 16000))
        return -1;
    auto* made = new (std::nothrow) SpeexDecInst;
    if (made == nullptr)
        return -1;
    made->wideband = samplingRate == 16000;
    made->frameSamples = made->wideband ? 320 : 160;
    *inst = made;
    return 0;
}

int WebRtcSpeex_FreeEnc(SpeexEncInst* inst)
{
    if (inst != nullptr)
        release(inst, &speex_encoder_destroy);
    delete inst;
    return 0;
}

int WebRtcSpeex_FreeDec(SpeexDecInst* inst)
{
    if (inst != nullptr)
        release(inst, &speex_decoder_destroy);
    delete inst;
    return 0;
}

int WebRtcSpeex_EncoderInit(SpeexEncInst* inst, int vbr, int complexity, int vad)
{
    if (inst == nullptr)
        return -1;
    release(inst, &speex_encoder_destroy);
    inst->state = speex_encoder_init(modeOf(inst->wideband));
    if (inst->state == nullptr)
        return -1;
    speex_bits_init(&inst->bits);
    inst->bitsMade = true;
    speex_encoder_ctl(inst->state, SPEEX_SET_VBR, &vbr);
    speex_encoder_ctl(inst->state, SPEEX_SET_COMPLEXITY, &complexity);
    speex_encoder_ctl(inst->state, SPEEX_SET_VAD, &vad);
    inst->quality = kQuality;
    speex_encoder_ctl(inst->state, SPEEX_SET_QUALITY, &inst->quality);
    speex_encoder_ctl(inst->state, SPEEX_SET_BITRATE, &inst->bitrate);
    return 0;
}

int WebRtcSpeex_DecoderInit(SpeexDecInst* inst)
{
    if (inst == nullptr)
        return -1;
    release(inst, &speex_decoder_destroy);
    inst->state = speex_decoder_init(modeOf(inst->wideband));
    if (inst->state == nullptr)
        return -1;
    speex_bits_init(&inst->bits);
    inst->bitsMade = true;
    // Perceptual enhancement on: it smooths the narrowband decoder's output.
    int enhance = 1;
    speex_decoder_ctl(inst->state, SPEEX_SET_ENH, &enhance);
    return 0;
}

int WebRtcSpeex_Encode(SpeexEncInst* inst, const std::int16_t* speech, int bitrate)
{
    if (inst == nullptr || inst->state == nullptr || speech == nullptr)
        return -1;
    if (bitrate > 0 && bitrate != inst->bitrate) {
        inst->quality = speexQualityFor(inst->wideband, bitrate);
        speex_encoder_ctl(inst->state, SPEEX_SET_QUALITY, &inst->quality);
        speex_encoder_ctl(inst->state, SPEEX_SET_BITRATE, &bitrate);
        inst->bitrate = bitrate;
    }
    spx_int16_t frame[320];
    for (int i = 0; i < inst->frameSamples; ++i)
        frame[i] = speech[i];
    // 0: a frame VAD left untransmitted; still a frame encoded.
    (void)speex_encode_int(inst->state, frame, &inst->bits);
    return 0;
}

int WebRtcSpeex_GetBitstream(SpeexEncInst* inst, std::uint8_t* output)
{
    if (inst == nullptr || inst->state == nullptr || output == nullptr)
        return -1;
    const int written = speex_bits_write(&inst->bits, reinterpret_cast<char*>(output), kSpeexGlueMaxBytes);
    speex_bits_reset(&inst->bits);
    return written;
}

int WebRtcSpeex_Decode(SpeexDecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output,
                       std::int16_t* speechType)
{
    if (inst == nullptr || inst->state == nullptr || payload == nullptr || output == nullptr || length <= 0)
        return -1;
    if (speechType != nullptr)
        *speechType = 1;
    speex_bits_read_from(&inst->bits, reinterpret_cast<const char*>(payload), length);
    int samples = 0;
    for (int frame = 0; frame < kSpeexGlueMaxFrames; ++frame) {
        if (speex_bits_remaining(&inst->bits) < 5)
            break;
        spx_int16_t pcm[320];
        if (speex_decode_int(inst->state, &inst->bits, pcm) != 0)
            break;  // the end of the stream, or a corrupt one
        for (int i = 0; i < inst->frameSamples; ++i)
            output[samples + i] = pcm[i];
        samples += inst->frameSamples;
    }
    return samples;
}

int WebRtcSpeex_DecodePlc(SpeexDecInst* inst, std::int16_t* output)
{
    if (inst == nullptr || inst->state == nullptr || output == nullptr)
        return -1;
    spx_int16_t pcm[320];
    if (speex_decode_int(inst->state, nullptr, pcm) != 0)
        return 0;
    for (int i = 0; i < inst->frameSamples; ++i)
        output[i] = pcm[i];
    return inst->frameSamples;
}

} // namespace Vantrel::media
