#include "media/codec/CodecGlue.hpp"

#include <cstddef>
#include <cstdint>

using namespace Vantrel::media;

// Received payloads through the codec glue's decoders; the first byte picks the codec
// and, for AMR, the packing. The outputs are sized as the glue documents.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t* payload = data + 1;
    const int length = static_cast<int>(size - 1);
    static std::int16_t out[320 * kAmrGlueMaxFrames + 320 * kSpeexGlueMaxFrames];
    std::int16_t type = 0;
    switch (data[0] % 6) {
    case 0: {
        AmrDecInst* dec = nullptr;
        if (WebRtcAmr_CreateDec(&dec) != 0)
            return 0;
        (void)WebRtcAmr_DecodeBitmode(dec, (data[0] / 6) % 3);
        const int samples = WebRtcAmr_Decode(dec, payload, length, out, &type);
        if (samples > 160 * kAmrGlueMaxFrames)
            __builtin_trap();
        (void)WebRtcAmr_FreeDec(dec);
        break;
    }
    case 1: {
        AmrWbDecInst* dec = nullptr;
        if (WebRtcAmrWb_CreateDec(&dec) != 0)
            return 0;
        (void)WebRtcAmrWb_DecodeBitmode(dec, (data[0] / 6) % 2);
        const int samples = WebRtcAmrWb_Decode(dec, payload, length, out, &type);
        if (samples > 320 * kAmrGlueMaxFrames)
            __builtin_trap();
        (void)WebRtcAmrWb_FreeDec(dec);
        break;
    }
    case 2:
    case 3: {
        SpeexDecInst* dec = nullptr;
        if (WebRtcSpeex_CreateDec(&dec, data[0] % 6 == 2 ? 8000 : 16000) != 0)
            return 0;
        if (WebRtcSpeex_DecoderInit(dec) == 0)
            (void)WebRtcSpeex_Decode(dec, payload, length, out, &type);
        (void)WebRtcSpeex_FreeDec(dec);
        break;
    }
    case 4: {
        G729DecInst* dec = nullptr;
        if (WebRtcG729_CreateDec(&dec) != 0)
            return 0;
        (void)WebRtcG729_Decode(dec, payload, length, out);
        (void)WebRtcG729_FreeDec(dec);
        break;
    }
    default: {
        if (length > 33 * 12)
            return 0;  // the output holds twelve frames
        GsmFrInst* dec = nullptr;
        if (WebRtcGSMFR_CreateDec(&dec) != 0)
            return 0;
        (void)WebRtcGSMFR_Decode(dec, payload, length, out, &type);
        (void)WebRtcGSMFR_FreeDec(dec);
        break;
    }
    }
    return 0;
}
