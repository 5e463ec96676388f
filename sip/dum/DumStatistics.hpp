#pragma once
#include <cstdint>

namespace sip {

/// What the dialog layer turned away or lost under load, since it was built.
struct DumStatistics {
    std::uint64_t refused = 0;           // requests answered 503 before the layer took them on
    std::uint64_t outboundDropped = 0;   // messages of taken work lost to a full queue to the stack
    std::uint64_t inboundDropped = 0;    // answers and events lost to a full queue to the layer
};

} // namespace sip
