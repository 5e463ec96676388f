#pragma once

#include "common/util/MonotonicClock.hpp"
#include "mediaserver/MediaServerConfig.hpp"
#include "mediaserver/OwnEndpoints.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Vantrel {

class Allocation;
class PortsManager;

/// One entry of an Allocate hand-out.
struct AllocationInfo {
    std::uint16_t port1 = 0;
    std::uint16_t port2 = 0;
    std::int32_t type = 0;
};

/// A SendFirstPacket request waiting in the retry queue.
struct PendingFirstPacket {
    bool firstPort = false;
    std::uint32_t allocationId = 0;
    std::int32_t destPort = 0;
    std::string destIp;
    std::int32_t attempts = 0;
};

/// Owns every allocation of a running relay: builds stock per relay type ahead of
/// demand, hands batches out, forgets released ones, and on its own thread every 100 ms
/// moves silent allocations to the dead list and drives the first-packet retries.
/// An allocation retired from stock because it heard traffic there is never handed out,
/// so nobody releases it: the sweep lets it go, unreported, once that traffic has stopped.
/// Holds the relay's own endpoints (OwnEndpoints), which every channel and first-packet
/// request is checked against.
/// Thread: RPC processor thread, its own sweep thread, I/O threads (`findAllocation`).
/// mPoolMutex guards both pools; mInUseMutex guards the in-use set, the dead list and
/// the first-packet queue. Order: pool lock, then in-use lock, then a channel's lock;
/// the pool lock is never taken while the in-use lock is held. mLookupMutex also guards
/// the in-use set, for `findAllocation` alone: the I/O threads look a relayed datagram's
/// allocation up under it shared, so they never wait for a sweep or for each other, only
/// for a change of the set, which holds both locks (in-use lock first).
class AllocationManager {
public:
    static constexpr std::int32_t kMaxId = 2147483640;
    static constexpr std::size_t kFirstPacketQueueLimit = 5000;
    static constexpr int kFirstPacketsPerPass = 100;
    static constexpr int kFirstPacketPasses = 20;
    static constexpr int kFirstPacketResendEvery = 5;

    AllocationManager(const MediaServerConfig& config, PortsManager& portsManager,
                      const MonotonicClock& clock = MonotonicClock::steady());
    ~AllocationManager();
    AllocationManager(const AllocationManager&) = delete;
    AllocationManager& operator=(const AllocationManager&) = delete;

    void createStock(std::int32_t standardCount, std::int32_t pageCount);
    void createdAllocations(std::int32_t count, RelayType type);

    /// Sweep thread: start, ask to end, wait for it.
    void start();
    void shutdown();
    void join();

    void dropInactiveAllocations();
    void setMaxSessions(std::int32_t value) { mMaxSessions.store(value); }
    void setSessionLifeTime(std::int32_t seconds) { mSessionLifeTime.store(seconds); }
    [[nodiscard]] std::int32_t getSessionLifeTime() const { return mSessionLifeTime.load(); }
    [[nodiscard]] std::int32_t getMaxSessions() const { return mMaxSessions.load(); }

    /// Hands a batch of `type` out into `result`; false (nothing handed out) when the
    /// in-use count is already over max sessions.
    [[nodiscard]] bool getAllocations(std::map<std::uint32_t, AllocationInfo>& result, RelayType type);
    /// Queues first packets to the destination; false (nothing queued) for a destination no
    /// phone can have (see UdpChannel::destination).
    [[nodiscard]] bool sendFirstPacket(std::uint32_t allocationId, bool firstPort, const std::string& destIp,
                                       std::int32_t destPort);
    /// Re-points one side of an in-use allocation (Allocation::repoint) and drops that
    /// side's first packets still waiting: a retry must neither send to the peer replaced
    /// nor make it the peer again. False when there is no such allocation or it refused.
    [[nodiscard]] bool repoint(std::uint32_t allocationId, bool firstPort, const std::string& destIp,
                               std::int32_t destPort);
    void releaseAllocations(const std::vector<std::uint32_t>& ids);
    void getDeadSessions(std::vector<std::uint32_t>& ids);
    /// Writes max sessions and adds the number of active in-use allocations to `active`.
    void getSessionUsage(std::int32_t& maxSessions, std::int32_t& active);
    [[nodiscard]] std::int32_t nextChannelId();
    [[nodiscard]] std::shared_ptr<Allocation> findAllocation(std::uint32_t id);
    void clearAllocations();
    /// An allocation still in stock, or empty; for tests and diagnostics.
    [[nodiscard]] std::shared_ptr<Allocation> findInStock(std::uint32_t id) const;
    /// Drops an id from both pools and the in-use set.
    void forget(std::uint32_t id);

    /// One pass of the sweep thread each; public so tests drive them with their clock.
    void sweep();
    void processFirstPackets();

    [[nodiscard]] const MediaServerConfig& config() const { return mConfig; }
    [[nodiscard]] const MonotonicClock& clock() const { return mClock; }
    [[nodiscard]] OwnEndpoints& ownEndpoints() { return mOwnEndpoints; }
    [[nodiscard]] std::size_t inUseCount() const;
    [[nodiscard]] std::size_t poolSize(RelayType type) const;
    [[nodiscard]] std::size_t firstPacketQueueSize() const;
    /// Test hook: where the counters stand (the next id is the value + 1, or 1 after kMaxId,
    /// passing over allocation ids still held in stock or in use).
    void setIdCounters(std::int32_t allocation, std::int32_t channel) {
        mAllocationCounter = allocation;
        mChannelCounter = channel;
    }

private:
    using Pool = std::unordered_map<std::uint32_t, std::shared_ptr<Allocation>>;
    using FirstPacketQueue = std::list<PendingFirstPacket>;

    static std::string firstPacketKey(bool firstPort, std::uint32_t allocationId);
    std::uint32_t nextAllocationId();
    Pool& pool(RelayType type) { return type == RelayType::PageRelay ? mPagePool : mStandardPool; }
    void run();

    const MediaServerConfig& mConfig;
    PortsManager& mPortsManager;
    const MonotonicClock& mClock;
    OwnEndpoints mOwnEndpoints;

    mutable std::recursive_mutex mPoolMutex;
    Pool mStandardPool;
    Pool mPagePool;
    std::int32_t mAllocationCounter = 0;  ///< only the stock-building thread
    std::int32_t mChannelCounter = 0;     ///< only the stock-building thread

    mutable std::recursive_mutex mInUseMutex;
    mutable std::shared_mutex mLookupMutex;  ///< leaf lock; see the class comment
    Pool mInUse;
    std::vector<std::uint32_t> mDead;
    FirstPacketQueue mFirstPackets;
    std::unordered_map<std::string, FirstPacketQueue::iterator> mFirstPacketIndex;

    std::atomic<std::int32_t> mSessionLifeTime;
    std::atomic<std::int32_t> mMaxSessions;

    std::mutex mThreadMutex;
    std::condition_variable mThreadWake;
    bool mShutdown = false;  ///< guarded by mThreadMutex
    std::thread mThread;
};

} // namespace Vantrel
