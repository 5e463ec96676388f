#include "media/codec/AmrCodec.hpp"
#include "media/codec/TelephoneEvent.hpp"

#include <cstddef>
#include <cstdint>

// Received payloads of the RFC 4867 depacketizer (all four packings) and of RFC 4733;
// the first byte picks the packing, as a channel's negotiated format would.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool wideband = (data[0] & 1) != 0;
    const bool octetAligned = (data[0] & 2) != 0;
    Vantrel::media::AmrFrames frames;
    if (Vantrel::media::amrUnpack(wideband, octetAligned, data + 1, size - 1, frames)) {
        if (frames.count == 0 || frames.count > Vantrel::media::AmrFrames::kMaxFrames)
            __builtin_trap();
        std::uint8_t out[1024];
        (void)Vantrel::media::amrPack(wideband, octetAligned, frames, out, sizeof out);
    }
    Vantrel::media::TelephoneEvent event;
    (void)Vantrel::media::TelephoneEvent::parse(data + 1, size - 1, event);
    return 0;
}
