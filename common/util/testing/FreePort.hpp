#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantrel::test {

/// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and let go),
/// for a child process that must be told its port before it starts. Tests that
/// listen themselves bind port 0 instead. 0 when no socket could be bound.
[[nodiscard]] std::uint16_t freeTcpPort();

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
/// all free a moment ago, for a child relay's port range. 0 when none was found.
[[nodiscard]] std::uint16_t freeUdpPortBlock(unsigned count, unsigned low = 20000, unsigned high = 32000);

} // namespace Vantrel::test
