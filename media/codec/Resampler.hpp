#pragma once

#include <cstddef>
#include <cstdint>

struct SpeexResamplerState_;

namespace Vantrel::media {

/// Synchronous mono resampler over speexdsp: every call turns one block of input into
/// the matching block of output, so 10 ms in gives 10 ms out. The state is re-made when
/// the rates change. Thread: one caller at a time.
class Resampler {
public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    /// Resamples `samples` input samples at `inRate` into `out` at `outRate`; returns
    /// the samples written, or -1 when the rates are not positive or `room` is too small.
    int process(const std::int16_t* in, std::size_t samples, int inRate, std::int16_t* out, std::size_t room,
                int outRate);

    /// The streaming form, for rates whose 10 ms blocks are no whole number of samples
    /// (22050 Hz): takes up to `samples` input and writes up to `room` output, keeping
    /// the filter's phase from call to call. `consumed` says how much input was taken;
    /// returns the samples written, or -1 when the rates are not positive.
    int stream(const std::int16_t* in, std::size_t samples, int inRate, std::size_t& consumed, std::int16_t* out,
               std::size_t room, int outRate);

private:
    /// Makes the state for the rates unless it is made already; false when it cannot be.
    bool prepare(int inRate, int outRate);

    SpeexResamplerState_* mState = nullptr;
    int mInRate = 0;
    int mOutRate = 0;
};

} // namespace Vantrel::media
