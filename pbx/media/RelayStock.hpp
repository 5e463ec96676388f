#pragma once

#include "pbx/media/RelayAllocator.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace VantPBX {

/// The allocation bookkeeping of one media relay: the stocks fetched in advance, the
/// allocations in use by calls with their share counts, the ids waiting for Release and
/// the pacing of Allocate requests. Kept apart from the RPCs so that the rules are one
/// piece of code the tests drive with an injected time.
///
/// Every leg that takes an allocation counts as one share and must release once; the
/// allocation goes back to the relay only when the last share lets go (a transferred
/// call can have three legs on one allocation).
///
/// Thread: not locked; the owning relay client guards it with its mutex.
class RelayStock {
public:
    static constexpr int kStandardKind = 1;
    static constexpr int kPageKind = 2;
    static constexpr std::size_t kStandardMark = 200;
    static constexpr std::size_t kPageMark = 20;
    static constexpr std::uint64_t kAllocateGapMs = 5000;
    static constexpr std::size_t kReleaseBatch = 200;
    static constexpr std::uint64_t kReleaseDelayMs = 1000;

    struct Ports {
        std::uint16_t port1 = 0;
        std::uint16_t port2 = 0;
        int kind = 1;
    };
    struct InUse {
        std::int64_t callNumber = 0;
        std::string key;
        std::uint32_t allocationId = 0;
        Ports ports;
        int shares = 0;
    };
    struct AllocateRequest {
        bool standard = false;
        bool page = false;
    };
    enum class ReleaseOutcome { NotHere, StillShared, Released };

    /// An allocation from an Allocate reply; false for an unknown kind.
    bool addToStock(std::uint32_t allocationId, Ports ports);
    [[nodiscard]] std::size_t stockSize(int kind) const noexcept;

    /// Gives the allocation of (call number, key) to one more taker: a fresh one from the
    /// stock (port 1, first) or a share of the one in use (port 2). The address of the
    /// reply is left to the caller.
    AllocateResult take(std::int64_t callNumber, std::string_view key, int kind, AllocateReply& out);
    [[nodiscard]] bool hasAllocation(std::int64_t callNumber, std::string_view key) const;
    [[nodiscard]] const InUse* findInUse(std::int64_t callNumber, std::uint32_t allocationId) const;
    [[nodiscard]] std::size_t inUseCount() const noexcept { return mInUse.size(); }

    /// One taker lets go; the last one queues the id for Release.
    ReleaseOutcome release(std::int64_t callNumber, std::uint32_t allocationId, std::uint64_t nowMs);
    [[nodiscard]] std::size_t pendingReleases() const noexcept { return mPending.size(); }
    /// Ids to send in one Release now: a full batch, or whatever waited a second.
    [[nodiscard]] std::vector<std::uint32_t> takeReleaseBatch(std::uint64_t nowMs);

    /// What to ask for now, if anything; marks an Allocate in flight. While a stock is
    /// under its mark the next request leaves as soon as the last one completed;
    /// otherwise (and after a request that brought nothing) 5 s apart.
    [[nodiscard]] std::optional<AllocateRequest> nextAllocate(std::uint64_t nowMs);
    /// Every completion, failed or not, ends the flight.
    void onAllocateDone(bool gotAllocations) noexcept;
    [[nodiscard]] bool allocateInFlight() const noexcept { return mAllocateInFlight; }

    /// The relay restarted: everything it knew is gone. Returns the call numbers that
    /// used it, in table order.
    std::vector<std::int64_t> reset();
    /// The relay reports allocations dead: drops their in-use entries (no Release) and
    /// returns the call numbers that used them.
    std::vector<std::int64_t> removeDead(const std::vector<std::uint32_t>& allocationIds);

private:
    static std::string keyOf(std::int64_t callNumber, std::string_view key);

    std::map<std::uint32_t, Ports> mStandard;
    std::map<std::uint32_t, Ports> mPage;
    std::unordered_map<std::string, InUse> mInUse;
    // The keys of mInUse by allocation id: releases name the id, and a walk over every
    // call in progress per release grew with the calls. An id is in use once, unless a
    // relay handed it out twice.
    std::unordered_multimap<std::uint32_t, std::string> mKeysOfId;
    std::vector<std::uint32_t> mPending;
    std::uint64_t mOldestPendingMs = 0;
    std::uint64_t mLastAllocateMs = 0;
    bool mAllocateInFlight = false;
    bool mLastAllocateEmpty = false;
};

} // namespace VantPBX
