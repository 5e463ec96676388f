#pragma once

#include <cstdint>

// The plain-function codec interfaces the voice engine's audio coding module expects,
// under the names it calls them by, over the Debian codec libraries. Each takes its
// instance first; create gives 0 and the instance (-1 when it cannot be made), free takes
// an empty instance and gives 0. Results are byte or sample counts, 0 when nothing was
// produced, -1 for bad arguments. An instance serves one stream on one thread: no lock,
// no shared state.

namespace Vantrel::media {

struct AmrEncInst;
struct AmrDecInst;
struct AmrWbEncInst;
struct AmrWbDecInst;
struct SpeexEncInst;
struct SpeexDecInst;
struct G729EncInst;
struct G729DecInst;
struct GsmFrInst;

/// Packing of an AMR payload: RFC 4867 sections 4.3, 4.4 and 5.3 (storage frames).
enum AmrPacking : int { kAmrBandwidthEfficient = 0, kAmrOctetAligned = 1, kAmrStorage = 2 };

/// Most frames one AMR call encodes or decodes (one payload; 240 ms). The output of a
/// decode must hold this many frames (160 samples each, 320 for AMR-WB).
inline constexpr int kAmrGlueMaxFrames = 12;
/// Most bytes a Speex bit stream is written out with.
inline constexpr int kSpeexGlueMaxBytes = 2000;
/// Most frames one Speex decode yields; its output must hold them (320 samples each wideband).
inline constexpr int kSpeexGlueMaxFrames = 16;

// AMR (opencore-amrnb): modes 0-7, 160 samples per frame.
int WebRtcAmr_CreateEnc(AmrEncInst** inst);
int WebRtcAmr_CreateDec(AmrDecInst** inst);
int WebRtcAmr_FreeEnc(AmrEncInst* inst);
int WebRtcAmr_FreeDec(AmrDecInst* inst);
int WebRtcAmr_EncoderInit(AmrEncInst* inst, int dtx);
int WebRtcAmr_EncodeBitmode(AmrEncInst* inst, int packing);
int WebRtcAmr_DecodeBitmode(AmrDecInst* inst, int packing);
int WebRtcAmr_Encode(AmrEncInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output, int mode);
int WebRtcAmr_Decode(AmrDecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output,
                     std::int16_t* speechType);

// AMR-WB (vo-amrwbenc, opencore-amrwb): modes 0-8, 320 samples per frame. The decoder
// knows no storage packing: any nonzero packing is octet-aligned.
int WebRtcAmrWb_CreateEnc(AmrWbEncInst** inst);
int WebRtcAmrWb_CreateDec(AmrWbDecInst** inst);
int WebRtcAmrWb_FreeEnc(AmrWbEncInst* inst);
int WebRtcAmrWb_FreeDec(AmrWbDecInst* inst);
int WebRtcAmrWb_EncoderInit(AmrWbEncInst* inst, int dtx);
int WebRtcAmrWb_EncodeBitmode(AmrWbEncInst* inst, int packing);
int WebRtcAmrWb_DecodeBitmode(AmrWbDecInst* inst, int packing);
int WebRtcAmrWb_Encode(AmrWbEncInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output, int mode);
int WebRtcAmrWb_Decode(AmrWbDecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output,
                       std::int16_t* speechType);

// Speex (libspeex): 8000 Hz narrowband or 16000 Hz wideband, quality 5.
int WebRtcSpeex_CreateEnc(SpeexEncInst** inst, int samplingRate, int vad);
int WebRtcSpeex_CreateDec(SpeexDecInst** inst, int samplingRate);
int WebRtcSpeex_FreeEnc(SpeexEncInst* inst);
int WebRtcSpeex_FreeDec(SpeexDecInst* inst);
int WebRtcSpeex_EncoderInit(SpeexEncInst* inst, int vbr, int complexity, int vad);
int WebRtcSpeex_DecoderInit(SpeexDecInst* inst);
/// Encodes one frame into the bit buffer, first switching to `bitrate` when it is new.
int WebRtcSpeex_Encode(SpeexEncInst* inst, const std::int16_t* speech, int bitrate);
int WebRtcSpeex_GetBitstream(SpeexEncInst* inst, std::uint8_t* output);
int WebRtcSpeex_Decode(SpeexDecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output,
                       std::int16_t* speechType);
int WebRtcSpeex_DecodePlc(SpeexDecInst* inst, std::int16_t* output);
/// The quality setting a bit rate selects.
[[nodiscard]] int speexQualityFor(bool wideband, int bitrate);
/// The quality the encoder last set (5 until a bit rate changed it); -1 without an instance.
[[nodiscard]] int speexEncoderQuality(const SpeexEncInst* inst);

// G.729 Annex A (bcg729): 80 samples into 10 bytes.
int WebRtcG729_CreateEnc(G729EncInst** inst);
int WebRtcG729_CreateDec(G729DecInst** inst);
int WebRtcG729_FreeEnc(G729EncInst* inst);
int WebRtcG729_FreeDec(G729DecInst* inst);
int WebRtcG729_EncoderInit(G729EncInst* inst, int mode);
int WebRtcG729_DecoderInit(G729DecInst* inst);
int WebRtcG729_Encode(G729EncInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output);
/// The output holds 800 samples.
int WebRtcG729_Decode(G729DecInst* inst, const std::uint8_t* payload, int length, std::int16_t* output);

// GSM 06.10 full rate (libgsm): 160 samples into 33 bytes. One instance type, one free.
int WebRtcGSMFR_CreateEnc(GsmFrInst** inst);
int WebRtcGSMFR_CreateDec(GsmFrInst** inst);
int WebRtcGSMFR_FreeEnc(GsmFrInst* inst);
int WebRtcGSMFR_FreeDec(GsmFrInst* inst);
int WebRtcGSMFR_Encode(GsmFrInst* inst, const std::int16_t* speech, int samples, std::uint8_t* output);
int WebRtcGSMFR_Decode(GsmFrInst* inst, const std::uint8_t* payload, int length, std::int16_t* output,
                       std::int16_t* speechType);

} // namespace Vantrel::media
