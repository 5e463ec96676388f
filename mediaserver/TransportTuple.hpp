#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <iosfwd>

namespace Vantrel {

enum class TransportType : std::int32_t { None = 0, UDP = 1, TCP = 2, TLS = 3 };

/// Transport, IP address and port of one end of a relayed flow. Plain value type.
class TransportTuple {
public:
    TransportTuple() = default;
    TransportTuple(TransportType transport, const boost::asio::ip::address& address, std::uint32_t port)
        : mTransport(transport), mAddress(address), mPort(port) {}

    [[nodiscard]] TransportType transport() const { return mTransport; }
    [[nodiscard]] const boost::asio::ip::address& address() const { return mAddress; }
    [[nodiscard]] std::uint32_t port() const { return mPort; }
    void setTransport(TransportType transport) { mTransport = transport; }
    void setAddress(const boost::asio::ip::address& address) { mAddress = address; }
    void setPort(std::uint32_t port) { mPort = port; }

    /// Same address (family, bytes, IPv6 scope id) and port, transport not compared.
    [[nodiscard]] bool sameEndpoint(const boost::asio::ip::address& address, std::uint32_t port) const;

    friend bool operator==(const TransportTuple& a, const TransportTuple& b);
    friend bool operator!=(const TransportTuple& a, const TransportTuple& b) { return !(a == b); }
    friend bool operator<(const TransportTuple& a, const TransportTuple& b);

private:
    TransportType mTransport = TransportType::None;
    boost::asio::ip::address mAddress{boost::asio::ip::address_v4::any()};
    std::uint32_t mPort = 0;
};

/// Writes "[UDP 10.0.0.5:40000]"; IPv6 addresses carry "%scope" when the scope id is set.
std::ostream& operator<<(std::ostream& out, const TransportTuple& tuple);

/// Address equality that also compares the IPv6 scope id.
[[nodiscard]] bool sameAddress(const boost::asio::ip::address& a, const boost::asio::ip::address& b);

} // namespace Vantrel
