#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantrel::test {

/// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and let go),
/// for a child process that must be told its port before it starts. Tests that
/// listen themselves bind port 0 instead. 0 when no socket could be bound.
[[nodiscard]] std::uint16_t freeTcpPort();

/// A TCP port in [low, high) that every address (0.0.0.0) could bind a moment ago, for a
/// server of the test that is told its port in a file and binds it later. The default
/// range lies below the system's ephemeral range (and below the relays' and user
/// agents' media ranges), so no outgoing connection of this or another test takes it
/// meanwhile, as one may take a port of freeTcpPort. 0 when none was found.
[[nodiscard]] std::uint16_t freeTcpPortBelowEphemeral(unsigned low = 10000, unsigned high = 20000);

/// A port on 127.0.0.1 free for both TCP and UDP a moment ago, for a SIP peer that
/// listens on both. 0 when none was found.
[[nodiscard]] std::uint16_t freeTcpAndUdpPort();

/// `count` distinct UDP ports on 127.0.0.1 that were free a moment ago: every socket
/// stays bound until all are picked, so no port comes twice. For peers that must be told
/// their ports before they start; they may be taken meanwhile, so a test that hands them
/// on retries with new ones when the peer cannot bind. Empty when a socket failed.
[[nodiscard]] std::vector<std::uint16_t> freeUdpPorts(std::size_t count);

/// Whether a socket of `socketType` (SOCK_DGRAM, SOCK_STREAM) can bind 127.0.0.1:`port`
/// right now: for a peer that also takes ports of its own beside the one it is given.
[[nodiscard]] bool canBindLoopback(int socketType, std::uint16_t port);
/// The first of `count` consecutive UDP ports (the first even) in [low, high) that were
/// all free a moment ago, for a child relay's port range; blocks leased by another test
/// (UdpPortLease) are passed by. Probed one port at a time, so the probe never holds a run
/// of ports another program is binding. 0 when none was found.
[[nodiscard]] std::uint16_t freeUdpPortBlock(unsigned count, unsigned low = 20000, unsigned high = 32000);

/// A block of consecutive UDP ports held for one test from every other test process that
/// leases its ports (or calls freeUdpPortBlock): free ports are only free until someone
/// binds them, and a relay binds its ports one allocation at a time, long after they were
/// chosen. The hold is an flock on one file per 64 ports under the system's temporary
/// folder, so it ends with the lease or with the process, however it ends.
/// Thread: the owner's.
class UdpPortLease {
public:
    UdpPortLease() = default;
    ~UdpPortLease();
    UdpPortLease(UdpPortLease&& other) noexcept;
    UdpPortLease& operator=(UdpPortLease&& other) noexcept;
    UdpPortLease(const UdpPortLease&) = delete;
    UdpPortLease& operator=(const UdpPortLease&) = delete;

    /// The first port (even); 0 when no block was leased.
    [[nodiscard]] std::uint16_t first() const { return mFirst; }

private:
    friend UdpPortLease leaseUdpPortBlock(unsigned count, unsigned low, unsigned high);
    void release();

    std::uint16_t mFirst = 0;
    std::vector<int> mLocks;  ///< descriptors holding the flocks
};

/// Leases `count` consecutive UDP ports (the first even) in [low, high), all free now on
/// both families and leased by no other test; first() is 0 when none was found.
[[nodiscard]] UdpPortLease leaseUdpPortBlock(unsigned count, unsigned low = 20000, unsigned high = 32000);

/// The system's ephemeral range, [first, last] (32768 to 60999 when it cannot be read).
struct EphemeralPorts {
    unsigned first = 32768;
    unsigned last = 60999;
};
[[nodiscard]] EphemeralPorts ephemeralPorts();

/// As leaseUdpPortBlock, above the system's ephemeral range: no outgoing socket is given a
/// port there and no peer of the tests is told to use one (their ranges lie lower), so only
/// leased blocks lie there. 20000-32000 where the ephemeral range leaves too little room.
[[nodiscard]] UdpPortLease leaseUdpPortBlockAboveEphemeral(unsigned count);

} // namespace Vantrel::test
