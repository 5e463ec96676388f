#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace Vantrel {

/// A call's RTP/RTCP socket pair opened through a STUN binding (RFC 5389, answered by
/// RFC 3489 servers too): the two sockets bound to the local pair and the address and
/// port the server saw the RTP socket's request come from.
struct StunSocketPair {
    int rtpSocket = -1;
    int rtcpSocket = -1;
    std::string mappedAddress;   // dotted (or IPv6) text
    int mappedPort = 0;
};

/// How long a binding waits: requests sent at most `attempts` times, the first answer
/// awaited `firstWait`, each later one twice as long as the one before (RFC 5389 section 7.2.1).
struct StunTiming {
    int attempts = 4;
    std::chrono::milliseconds firstWait{100};
};

/// A UDP socket bound to the port on the IPv4 (or IPv6) any-address, or -1.
[[nodiscard]] int openBoundUdpSocket(int port, bool ipv4);

/// Binds `rtpPort` and `rtcpPort` on every address of the family and
/// asks the STUN server `server`:`serverPort` from the RTP socket. True with both sockets
/// and the mapping in `out`; false with nothing held (sockets closed) when the server
/// text does not resolve in that family, a port does not bind, or no answer with the
/// request's transaction id came back. Blocks the caller for the waits.
/// Thread: any; it holds nothing between calls.
[[nodiscard]] bool openStunSocketPair(const std::string& server, int serverPort, int rtpPort, int rtcpPort, bool ipv4,
                                      StunSocketPair& out, const StunTiming& timing = {});

}  // namespace Vantrel
