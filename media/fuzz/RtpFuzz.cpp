#include "media/rtp/RtcpPacket.hpp"
#include "media/rtp/RtpPacket.hpp"

#include <cstddef>
#include <cstdint>

// A received datagram goes through both parsers, as the channel's demultiplexing may
// hand it to either; every view the parser returns must lie inside the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Vantrel::media::RtpPacket packet;
    if (Vantrel::media::RtpPacket::parse(data, size, packet) == Vantrel::media::RtpParseResult::Ok) {
        const auto payload = packet.payload();
        if (payload.data() < data || payload.data() + payload.size() > data + size)
            __builtin_trap();
        const auto extension = packet.extension();
        if (!extension.empty() && (extension.data() < data || extension.data() + extension.size() > data + size))
            __builtin_trap();
        volatile std::uint8_t sink = 0;
        for (std::uint8_t byte : payload)
            sink = sink ^ byte;
    }
    Vantrel::media::RtcpCompound compound;
    if (Vantrel::media::parseRtcpCompound(data, size, compound) == Vantrel::media::RtcpParseResult::Ok
        && compound.blockCount > Vantrel::media::RtcpCompound::kMaxBlocks)
        __builtin_trap();
    return 0;
}
