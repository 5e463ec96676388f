#pragma once
#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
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
/// A URI host without the brackets of an IPv6 reference.
[[nodiscard]] std::string bareHost(const std::string& host);
/// The address a URI host names literally (IPv4, or IPv6 with or without brackets);
/// nothing for a domain name.
[[nodiscard]] std::optional<boost::asio::ip::address> hostAddress(const std::string& host);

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

    /// The stored form of a tuple (registrations kept across restarts): 16 bytes for IPv4,
    /// 28 for IPv6, words little-endian: the connection (low 32 bits), the transport id,
    /// port * 65536 + transport code * 256 + 16 when only an existing connection may be
    /// used + 1 for IPv6, then the address in network order. Transport codes: UDP 3,
    /// TCP 2, TLS 1, WS 7, WSS 8 (0: unknown, refused when read).
    [[nodiscard]] std::string toBytes(bool existingConnectionOnly = false) const;
    [[nodiscard]] static bool fromBytes(std::string_view bytes, Tuple& out, bool* existingConnectionOnly = nullptr);
    [[nodiscard]] bool sameAddress(const Tuple& other) const noexcept
    {
        return address == other.address && port == other.port && transport == other.transport;
    }
};

} // namespace sip
