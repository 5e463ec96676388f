#pragma once

#include <cstddef>
#include <cstdint>

namespace Vantrel::media {

/// Where a channel's outgoing packets go: the channel calls it from the media clock
/// thread. Returns the bytes sent or -1.
class Transport {
public:
    virtual ~Transport() = default;
    virtual int SendPacket(int channel, const void* data, std::size_t length) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, std::size_t length) = 0;
};

/// Told of each datagram a UdpTransport receives, on its socket thread.
class UdpTransportData {
public:
    virtual ~UdpTransportData() = default;
    virtual void IncomingRTPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                                   std::uint16_t fromPort) = 0;
    virtual void IncomingRTCPPacket(const std::uint8_t* data, std::size_t length, const char* fromIp,
                                    std::uint16_t fromPort) = 0;
};

} // namespace Vantrel::media
