#include "media/codec/Resampler.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

namespace Vantrel::media {

Resampler::~Resampler()
{
    if (mState != nullptr)
        speex_resampler_destroy(mState);
}

bool Resampler::prepare(int inRate, int outRate)
{
    if (mState != nullptr && inRate == mInRate && outRate == mOutRate)
        return true;
    if (mState != nullptr)
        speex_resampler_destroy(mState);
    int error = 0;
    // Quality 3: the VoIP setting of speexdsp, enough for speech at modest cost.
    mState = speex_resampler_init(1, static_cast<spx_uint32_t>(inRate), static_cast<spx_uint32_t>(outRate), 3, &error);
    if (mState == nullptr)
        return false;
    speex_resampler_skip_zeros(mState);
    mInRate = inRate;
    mOutRate = outRate;
    return true;
}

int Resampler::stream(const std::int16_t* in, std::size_t samples, int inRate, std::size_t& consumed,
                      std::int16_t* out, std::size_t room, int outRate)
{
    consumed = 0;
    if (inRate <= 0 || outRate <= 0)
        return -1;
    if (inRate == outRate) {
        consumed = std::min(samples, room);
        std::memcpy(out, in, consumed * sizeof(std::int16_t));
        return static_cast<int>(consumed);
    }
    if (!prepare(inRate, outRate))
        return -1;
    spx_uint32_t inLength = static_cast<spx_uint32_t>(samples);
    spx_uint32_t outLength = static_cast<spx_uint32_t>(room);
    if (speex_resampler_process_int(mState, 0, in, &inLength, out, &outLength) != RESAMPLER_ERR_SUCCESS)
        return -1;
    consumed = inLength;
    return static_cast<int>(outLength);
}

int Resampler::process(const std::int16_t* in, std::size_t samples, int inRate, std::int16_t* out, std::size_t room,
                       int outRate)
{
    if (inRate <= 0 || outRate <= 0)
        return -1;
    const std::size_t expected = samples * static_cast<std::size_t>(outRate) / static_cast<std::size_t>(inRate);
    if (expected > room)
        return -1;
    if (inRate == outRate) {
        std::memcpy(out, in, samples * sizeof(std::int16_t));
        return static_cast<int>(samples);
    }
    if (!prepare(inRate, outRate))
        return -1;
    spx_uint32_t inLength = static_cast<spx_uint32_t>(samples);
    spx_uint32_t outLength = static_cast<spx_uint32_t>(expected);
    if (speex_resampler_process_int(mState, 0, in, &inLength, out, &outLength) != RESAMPLER_ERR_SUCCESS)
        return -1;
    // The filter's delay can leave the first block short: pad it so blocks keep their size.
    for (std::size_t i = outLength; i < expected; ++i)
        out[i] = i > 0 ? out[i - 1] : 0;
    return static_cast<int>(expected);
}

} // namespace Vantrel::media
