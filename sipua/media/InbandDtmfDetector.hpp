#pragma once

#include "media/codec/Resampler.hpp"

#include <cstdint>
#include <string>

struct dtmf_rx_state_s;

namespace Vantrel {

/// Finds the DTMF keys a call's received audio carries as tones (ITU-T Q.23/Q.24), for
/// peers that send their keys in band rather than as RFC 4733 events: spandsp's DTMF
/// receiver over the decoded audio, brought to 8 kHz first. Each key is reported once,
/// when its tone has lasted long enough to count.
/// Thread: one caller at a time (the channel's playout tap on the media clock thread).
class InbandDtmfDetector {
public:
    InbandDtmfDetector();
    ~InbandDtmfDetector();
    InbandDtmfDetector(const InbandDtmfDetector&) = delete;
    InbandDtmfDetector& operator=(const InbandDtmfDetector&) = delete;

    /// Feeds one block of mono audio at `rate`; returns the keys ("0"-"9", "*", "#",
    /// "A"-"D") whose tones were recognised in it, usually none.
    std::string feed(const std::int16_t* audio, std::size_t samples, int rate);

private:
    dtmf_rx_state_s* mReceiver = nullptr;
    media::Resampler mTo8k;
};

} // namespace Vantrel
