#include "sipua/media/InbandDtmfDetector.hpp"

#include <spandsp.h>

#include <algorithm>
#include <array>

namespace Vantrel {

namespace {

constexpr int kDetectorRate = 8000;
constexpr std::size_t kLongestBlock = 960;   // 10 ms at 96 kHz; longer blocks go in slices

} // namespace

InbandDtmfDetector::InbandDtmfDetector() : mReceiver(dtmf_rx_init(nullptr, nullptr, nullptr)) {}

InbandDtmfDetector::~InbandDtmfDetector()
{
    if (mReceiver != nullptr)
        (void)dtmf_rx_free(mReceiver);
}

std::string InbandDtmfDetector::feed(const std::int16_t* audio, std::size_t samples, int rate)
{
    if (mReceiver == nullptr || audio == nullptr || rate <= 0)
        return {};
    std::array<std::int16_t, kLongestBlock> narrow{};
    for (std::size_t done = 0; done < samples;) {
        const std::size_t slice = std::min(samples - done, kLongestBlock);
        if (rate == kDetectorRate) {
            (void)dtmf_rx(mReceiver, audio + done, static_cast<int>(slice));
        } else {
            const int made = mTo8k.process(audio + done, slice, rate, narrow.data(), narrow.size(), kDetectorRate);
            if (made > 0)
                (void)dtmf_rx(mReceiver, narrow.data(), made);
        }
        done += slice;
    }
    std::array<char, 32> keys{};
    const std::size_t found = dtmf_rx_get(mReceiver, keys.data(), static_cast<int>(keys.size() - 1));
    return std::string(keys.data(), found);
}

} // namespace Vantrel
