#include "media/codec/AudioCodec.hpp"

#include "media/codec/AmrCodec.hpp"
#include "media/codec/G711Codec.hpp"
#include "media/codec/L16Codec.hpp"
#include "media/codec/LibraryCodecs.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace Vantrel::media {

namespace {

// Packet sizes are 20 ms except where the codec frames dictate (iLBC 30 ms).
constexpr std::array kCodecs = {
    CodecSpec{CodecId::kPcmu, "PCMU", 0, 8000, 8000, 160, 64000, true},
    CodecSpec{CodecId::kGsm, "GSM", 3, 8000, 8000, 160, 13200, true},
    CodecSpec{CodecId::kPcma, "PCMA", 8, 8000, 8000, 160, 64000, true},
    CodecSpec{CodecId::kG722, "G722", 9, 16000, 8000, 320, 64000, true},
    CodecSpec{CodecId::kG729, "G729", 18, 8000, 8000, 160, 8000, true},
    CodecSpec{CodecId::kIlbc, "ILBC", -1, 8000, 8000, 240, 13300, false},
    CodecSpec{CodecId::kAmr, "AMR", -1, 8000, 8000, 160, 12200, true},
    CodecSpec{CodecId::kAmrWb, "AMR-WB", -1, 16000, 16000, 320, 12000, true},
    CodecSpec{CodecId::kSpeex, "speex", -1, 8000, 8000, 160, 11000, true},
    CodecSpec{CodecId::kTelephoneEvent, "telephone-event", -1, 8000, 8000, 240, 0, true},
    CodecSpec{CodecId::kSpeexWb, "speex", -1, 16000, 16000, 320, 22000, true},
    CodecSpec{CodecId::kIsac, "ISAC", -1, 16000, 16000, 480, 32000, false},
    CodecSpec{CodecId::kIsacSwb, "ISAC", -1, 32000, 32000, 960, 56000, false},
    CodecSpec{CodecId::kOpus, "opus", -1, 48000, 48000, 960, 32000, true},
    CodecSpec{CodecId::kG7221, "G7221", -1, 16000, 16000, 320, 32000, false},
    CodecSpec{CodecId::kRed, "red", -1, 8000, 8000, 0, 0, false},
    CodecSpec{CodecId::kL16, "L16", -1, 16000, 16000, 160, 256000, true},
};

} // namespace

const CodecSpec* findCodec(int id)
{
    for (const CodecSpec& spec : kCodecs)
        if (spec.id == id)
            return &spec;
    return nullptr;
}

int AudioDecoder::conceal(std::int16_t* pcm, std::size_t samples)
{
    // Repeat the last frame, 6 dB quieter each time, silent after a few losses.
    ++mConcealed;
    const int shift = mConcealed > 6 ? 16 : mConcealed;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::int16_t source = mLastSamples > 0 ? mLast[i % mLastSamples] : 0;
        pcm[i] = static_cast<std::int16_t>(source >> shift);
    }
    return static_cast<int>(samples);
}

void AudioDecoder::keepLast(const std::int16_t* pcm, std::size_t samples)
{
    mLastSamples = std::min(samples, std::size(mLast));
    std::memcpy(mLast, pcm + (samples - mLastSamples), mLastSamples * sizeof(std::int16_t));
    mConcealed = 0;
}

std::unique_ptr<AudioEncoder> createEncoder(const CodecSpec& spec, const CodecOptions& options)
{
    if (!spec.supported)
        return nullptr;
    switch (spec.id) {
    case CodecId::kPcmu: return std::make_unique<G711Encoder>(false);
    case CodecId::kPcma: return std::make_unique<G711Encoder>(true);
    case CodecId::kG722: return makeG722Encoder();
    case CodecId::kGsm: return makeGsmEncoder();
    case CodecId::kG729: return makeG729Encoder(options.vad);
    case CodecId::kSpeex: return makeSpeexEncoder(false);
    case CodecId::kSpeexWb: return makeSpeexEncoder(true);
    case CodecId::kOpus: return makeOpusEncoder(options.bitrate > 0 ? options.bitrate : spec.bitrate);
    case CodecId::kAmr: return makeAmrEncoder(false, options.octetAligned, options.bitrate);
    case CodecId::kAmrWb: return makeAmrEncoder(true, options.octetAligned, options.bitrate);
    case CodecId::kL16: return std::make_unique<L16Encoder>();
    default: return nullptr;
    }
}

std::unique_ptr<AudioDecoder> createDecoder(const CodecSpec& spec, const CodecOptions& options)
{
    if (!spec.supported)
        return nullptr;
    switch (spec.id) {
    case CodecId::kPcmu: return std::make_unique<G711Decoder>(false);
    case CodecId::kPcma: return std::make_unique<G711Decoder>(true);
    case CodecId::kG722: return makeG722Decoder();
    case CodecId::kGsm: return makeGsmDecoder();
    case CodecId::kG729: return makeG729Decoder();
    case CodecId::kSpeex: return makeSpeexDecoder(false);
    case CodecId::kSpeexWb: return makeSpeexDecoder(true);
    case CodecId::kOpus: return makeOpusDecoder();
    case CodecId::kAmr: return makeAmrDecoder(false, options.octetAligned);
    case CodecId::kAmrWb: return makeAmrDecoder(true, options.octetAligned);
    case CodecId::kL16: return std::make_unique<L16Decoder>();
    default: return nullptr;
    }
}

} // namespace Vantrel::media
