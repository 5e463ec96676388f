#pragma once

#include "pbx/media/RelayAllocator.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace VantPBX {

struct RelaySocket {
    std::string address;
    std::uint16_t port = 0;
};

/// One medium's share of a relay allocation as a call leg holds it.
struct RTPRelayAllocation {
    std::string key;               // media name, lower case
    std::uint32_t allocationId = 0;
    RelaySocket relay;             // where the leg's user agent is told to send
    RelaySocket remote;            // what the leg's SDP last announced for the medium
    std::int64_t callNumber = 0;
    bool firstPort = true;
};

/// The relay allocations of a call leg, one per media name. A leg that replaces another
/// shares the replaced leg's container (shared_ptr); when the last holder lets go every
/// allocation in it is released exactly once, so no relay port outlives its call.
/// Thread: dialog thread only. The allocator outlives every container (the frame ends
/// its legs before it stops the media-server manager).
class RtpRelayAllocationsContainer {
public:
    explicit RtpRelayAllocationsContainer(RelayAllocator& allocator) : mAllocator(allocator) {}
    ~RtpRelayAllocationsContainer();
    RtpRelayAllocationsContainer(const RtpRelayAllocationsContainer&) = delete;
    RtpRelayAllocationsContainer& operator=(const RtpRelayAllocationsContainer&) = delete;

    [[nodiscard]] RTPRelayAllocation* find(const std::string& key);
    void store(RTPRelayAllocation entry);
    [[nodiscard]] std::size_t size() const noexcept { return mEntries.size(); }
    [[nodiscard]] RelayAllocator& allocator() noexcept { return mAllocator; }

private:
    RelayAllocator& mAllocator;
    std::map<std::string, RTPRelayAllocation> mEntries;
};

} // namespace VantPBX
