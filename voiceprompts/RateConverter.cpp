#include "voiceprompts/RateConverter.hpp"

#include <speex/speex_resampler.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Vantrel::voiceprompts {
namespace {

struct ResamplerDeleter {
    void operator()(SpeexResamplerState* state) const { speex_resampler_destroy(state); }
};

// Samples are stored little-endian; the hosts we build for are little-endian too.
void storeSamples(const std::int16_t* samples, std::size_t count, PcmClip& out) {
    out.bytes.resize(count * 2);
    if (count > 0) {
        std::memcpy(out.bytes.data(), samples, count * 2);
    }
}

}  // namespace

bool RateConverter::toNarrowband(std::span<const std::int16_t> samples, std::uint32_t sampleRate,
                                 PcmClip& out) {
    if (sampleRate == 0) {
        return false;
    }
    if (sampleRate == kRate) {
        storeSamples(samples.data(), samples.size(), out);
        return true;
    }
    const std::uint64_t capacity = samples.size() * (kRate / sampleRate + 1ull);
    if (capacity > kMaxOutputSamples) {
        return false;
    }
    int error = 0;
    std::unique_ptr<SpeexResamplerState, ResamplerDeleter> resampler(
        speex_resampler_init(1, sampleRate, kRate, 0, &error));
    if (!resampler || error != RESAMPLER_ERR_SUCCESS) {
        return false;
    }
    speex_resampler_skip_zeros(resampler.get());
    std::vector<std::int16_t> converted(static_cast<std::size_t>(capacity));
    auto inLength = static_cast<spx_uint32_t>(samples.size());
    auto outLength = static_cast<spx_uint32_t>(capacity);
    if (speex_resampler_process_int(resampler.get(), 0, samples.data(), &inLength,
                                    converted.data(), &outLength) != RESAMPLER_ERR_SUCCESS) {
        return false;
    }
    storeSamples(converted.data(), outLength, out);
    return true;
}

}  // namespace Vantrel::voiceprompts
