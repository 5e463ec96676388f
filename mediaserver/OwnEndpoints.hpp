#pragma once

#include "common/util/MonotonicClock.hpp"
#include "mediaserver/MediaServerConfig.hpp"
#include "mediaserver/PortsManager.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <vector>

namespace Vantrel {

/// Tells whether a UDP endpoint is one of the relay's own ports: an address of this host
/// (loopback, any interface address, the configured relay address) with a port of the
/// relay's range that an allocation holds. A channel whose peer is there forwards into an
/// allocation of its own relay; two allocations pointed at each other pass every datagram
/// back and forth for ever. A port of the range that no allocation holds may be another
/// program's on this host (a phone, an application server), and is a peer like any other. Addresses are compared by their bytes (IPv4 as IPv4-mapped IPv6, the scope id
/// left out), as the dual-stack sockets see them.
/// Thread: any thread. mMutex guards the interface addresses: the I/O threads read them
/// when a new source would be latched, the control threads read them again when a peer is
/// named and the last reading is older than kRefreshMs.
class OwnEndpoints {
public:
    static constexpr std::uint64_t kRefreshMs = 10000;

    OwnEndpoints(const MediaServerConfig& config, const MonotonicClock& clock, const PortsManager& ports);

    /// From the addresses last read: no system call, for the data path.
    [[nodiscard]] bool contains(const boost::asio::ip::address& address, std::uint16_t port) const;
    /// As `contains`, reading the host's addresses again first when that reading is old:
    /// for a peer named by signalling, after an interface came up.
    [[nodiscard]] bool containsFresh(const boost::asio::ip::address& address, std::uint16_t port);

private:
    using Bytes = std::array<unsigned char, 16>;

    const MediaServerConfig& mConfig;
    const MonotonicClock& mClock;
    const PortsManager& mPorts;
    mutable std::shared_mutex mMutex;
    std::vector<Bytes> mAddresses;   ///< guarded by mMutex
    std::uint64_t mReadMs = 0;       ///< guarded by mMutex
};

} // namespace Vantrel
