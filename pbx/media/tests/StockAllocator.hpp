/*
 * Stands in for the relay in tests: allocations come from a real RelayStock filled by the
 * constructor, and requests meant for the relay are written to public vectors that tests read.
 * Sharing and release counts therefore follow the same rules as RelayStock itself, without a
 * process or network.
 */
#pragma once

#include "pbx/media/RelayAllocator.hpp"
#include "pbx/media/RelayStock.hpp"

#include <string>
#include <vector>

namespace VantPBX::testing {

/// A relay allocator over the real RelayStock bookkeeping with a fixed public address
/// per family, recording first packets, re-pointings and the ids released to the relay.
class StockAllocator : public RelayAllocator {
public:
    struct FirstPacket {
        std::int64_t callNumber;
        std::uint32_t allocationId;
        bool firstPort;
        std::string address;
        std::uint16_t port;
    };

    /// Standard allocations 1..count: id i has ports 40000 + 4(i-1) and that + 2.
    explicit StockAllocator(std::uint32_t count, std::string v4 = "203.0.113.7", std::string v6 = "2001:db8::7")
        : mV4(std::move(v4)), mV6(std::move(v6))
    {
        for (std::uint32_t id = 1; id <= count; ++id) {
            // Id 1 gets 40000 and 40002, id 2 gets 40004 and 40006. The ports fit in 16 bits up to
            // id 6384 (65532 and 65534); a larger count would wrap around.
            const auto port = static_cast<std::uint16_t>(40000 + 4 * (id - 1));
            (void)mStock.addToStock(id, {port, static_cast<std::uint16_t>(port + 2), RelayStock::kStandardKind});
        }
    }

    AllocateResult allocate(bool ipv4, std::int64_t callNumber, std::string_view key, int kind,
                            AllocateReply& out) override
    {
        const auto r = mStock.take(callNumber, key, kind, out);
        // Filled in whatever the result, so an address in `out` does not mean that an allocation
        // was given; the returned value tells.
        out.address = ipv4 ? mV4 : mV6;
        return r;
    }
    void release(std::int64_t callNumber, std::uint32_t allocationId) override
    {
        ++mReleaseCalls;
        // The time is fixed at 0, as batches are not collected here. Only the last sharer's
        // release is recorded in mReleased, while mReleaseCalls also counts those that were still
        // shared or not found.
        if (mStock.release(callNumber, allocationId, 0) == RelayStock::ReleaseOutcome::Released) {
            mReleased.push_back(allocationId);
        }
    }
    void sendFirstPacket(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                         std::string_view destAddress, std::uint16_t destPort) override
    {
        // The address is copied into a string because the view need not outlive this call, whereas
        // the record is read later.
        mFirstPackets.push_back({callNumber, allocationId, firstPort, std::string(destAddress), destPort});
    }

    void repointPeer(std::int64_t callNumber, std::uint32_t allocationId, bool firstPort,
                     std::string_view destAddress, std::uint16_t destPort) override
    {
        mRepoints.push_back({callNumber, allocationId, firstPort, std::string(destAddress), destPort});
    }

    RelayStock mStock;
    std::vector<std::uint32_t> mReleased;
    std::vector<FirstPacket> mFirstPackets;
    std::vector<FirstPacket> mRepoints;   // same fields, from repointPeer
    int mReleaseCalls = 0;

private:
    std::string mV4;
    std::string mV6;
};

} // namespace VantPBX::testing
