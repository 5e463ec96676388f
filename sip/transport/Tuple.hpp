#pragma once
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace sip {

enum class TransportType : unsigned char { Udp, Tcp, Tls, Ws, Wss };

[[nodiscard]] std::string_view transportName(TransportType type) noexcept;   // "UDP", "TCP", ...
/// Case-insensitive; false for unknown names.
[[nodiscard]] bool transportTypeOf(std::string_view name, TransportType& out) noexcept;
[[nodiscard]] bool isReliable(TransportType type) noexcept;
[[nodiscard]] bool isSecure(TransportType type) noexcept;
[[nodiscard]] std::uint16_t defaultPort(TransportType type) noexcept;

/// A transport address: IP address, port and protocol; for received messages also the
/// local transport and, on stream transports, the connection it came over.
struct Tuple {
    boost::asio::ip::address address;
    std::uint16_t port = 0;
    TransportType transport = TransportType::Udp;
    std::uint32_t transportId = 0;    // 0: any transport of that type and family
    std::uint64_t connectionId = 0;   // 0: no particular connection
    std::string serverName;           // TLS: the domain the server must prove (RFC 5922); SNI
    /// UDP on a wildcard bind: our address the peer's datagram arrived at (IP_PKTINFO),
    /// which answers leave from; unspecified: the kernel chooses.
    boost::asio::ip::address localAddress;

    [[nodiscard]] std::string toString() const;   // "UDP 127.0.0.1:5060" or "TLS [::1]:5061"
    [[nodiscard]] bool sameAddress(const Tuple& other) const noexcept
    {
        return address == other.address && port == other.port && transport == other.transport;
    }
};

} // namespace sip
