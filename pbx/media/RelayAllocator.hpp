#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace VantPBX {

/// Result of taking a relay allocation; the values are those the call legs and the
/// management side rely on.
enum class [[nodiscard]] AllocateResult : int {
    Ok = 0,
    StockLow = 1,      // given; the relay's stock is running low or the allocation is shared
    NoAllocation = 2,  // the chosen relay's stock of that kind is empty
    NoServer = 3,      // no relay online, or the relay holding the key is offline
};

[[nodiscard]] constexpr bool isGiven(AllocateResult r) noexcept
{
    return r == AllocateResult::Ok || r == AllocateResult::StockLow;
}

[[nodiscard]] const char* toString(AllocateResult r) noexcept;

/// What a relay hands a leg for one medium.
struct AllocateReply {
    std::uint32_t allocationId = 0;
    std::string address;      // the relay's public address for the leg's family; may be empty
    std::uint16_t port = 0;
    bool firstPort = true;    // the leg took the allocation first (port 1)
};

/// Source of relay allocations for the SDP rewriting: the media-server manager in the
/// PBX. Allocations are keyed by call number and media name, so every leg of one call
/// that asks for "audio" shares one allocation; each taker must release once.
/// Thread: implementations lock inside; called from the dialog thread.
class RelayAllocator {
public:
    virtual ~RelayAllocator() = default;
    virtual AllocateResult allocate(bool ipv4, std::int64_t callNumber, std::string_view key, int kind,
                                    AllocateReply& out) = 0;
    virtual void release(std::int64_t callNumber, std::uint32_t allocationId) = 0;
    /// Has the relay port `firstPort` names (port 1 when true) send a first packet to the
    /// destination and take it as its peer. A port sends to the party that sends to it.
    virtual void sendFirstPacket(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                                 std::string_view destAddress, std::uint16_t destPort) = 0;
    /// Points the relay port `firstPort` names (the port the leg holding that flag was
    /// given) at another remote at once; the source it was latched to is refused until the
    /// new remote has been heard. Does not wait for the relay.
    virtual void repointPeer(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                             std::string_view destAddress, std::uint16_t destPort) = 0;
};

} // namespace VantPBX
