#pragma once

#include <cstdint>

namespace Vantrel::test {

/// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and let go),
/// for a child process that must be told its port before it starts. Tests that
/// listen themselves bind port 0 instead. 0 when no socket could be bound.
[[nodiscard]] std::uint16_t freeTcpPort();

/// The first of `count` consecutive UDP ports (the first even) in [low, high) that were
/// all free a moment ago, for a child relay's port range. 0 when none was found.
[[nodiscard]] std::uint16_t freeUdpPortBlock(unsigned count, unsigned low = 20000, unsigned high = 32000);

} // namespace Vantrel::test
