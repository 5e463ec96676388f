#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Vantrel::rpc {

/// An IPv4 or IPv6 address as bytes, compared exactly. IPv4-mapped IPv6
/// addresses (::ffff:a.b.c.d) are held as the IPv4 address they carry, and an
/// IPv6 zone ("%eth0") is dropped, so one host compares equal however a
/// dual-stack socket reports it.
/// Thread: a value; any thread.
class PeerAddress {
public:
    enum class Family : std::uint8_t { V4, V6 };

    /// Parses a plain address text: "127.0.0.1", "::1", "0:0:0:0:0:0:0:1",
    /// "::ffff:10.0.0.1", "fe80::1%eth0". Host names and ports are refused.
    [[nodiscard]] static std::optional<PeerAddress> parse(std::string_view text);

    /// Parses the peer text that gRPC reports for a call: "ipv4:1.2.3.4:5",
    /// "ipv6:[::1]:5" or its percent-encoded form "ipv6:%5B::1%5D:5".
    /// Any other scheme (unix:, a name) gives nothing.
    [[nodiscard]] static std::optional<PeerAddress> fromGrpcPeer(std::string_view peer);

    /// From raw network-order bytes (4 for V4, 16 for V6).
    [[nodiscard]] static PeerAddress fromBytes(Family family, const std::uint8_t* bytes);

    [[nodiscard]] Family family() const { return mFamily; }
    [[nodiscard]] std::string toString() const;

    friend bool operator==(const PeerAddress&, const PeerAddress&) = default;

private:
    Family mFamily = Family::V4;
    std::array<std::uint8_t, 16> mBytes{}; // V4 uses the first four
};

} // namespace Vantrel::rpc
