#pragma once
#include <cstddef>
#include <cstdint>

namespace sip {

/// Bounds of the dialog layer; beyond them new work is refused with 503 and Retry-After.
struct DumSettings {
    std::size_t inboundQueueSize = 10000;       // events and commands waiting for the layer's thread
    std::size_t outboundQueueSize = 10000;      // messages waiting for the stack thread; beyond it one is lost (counted)
    // From this many messages waiting for the stack thread on, new requests get 503 once the
    // oldest of them has waited outboundWaitToleranceMs: the room above the mark is for what
    // the calls already taken still send (half a dozen messages each through the B2BUA). At
    // 2,000 the calls taken before the mark still overflowed the room at 3,000 calls/s on one
    // core; at 500 every call taken completed. A backlog younger than the tolerance is a
    // burst the stack thread is working off (on a core it shares with the layer's thread it
    // sends in its next turn), not a stack that cannot keep up: counted alone, such bursts
    // refused REGISTERs at 7,000/s.
    std::size_t outboundHighWater = 500;
    std::uint32_t outboundWaitToleranceMs = 100;
    std::size_t maxDialogSets = 100000;
    std::uint32_t congestionToleranceMs = 0;    // 0: no check; else the wait above which new dialogs get 503
    std::uint32_t retryAfterSeconds = 5;        // sent with every 503 the layer makes
    std::uint32_t shutdownGraceMs = 32000;      // onDumCanBeDeleted at the latest this long after shutdown()
};

} // namespace sip
