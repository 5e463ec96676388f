#include "mediaserver/AllocationManager.hpp"

#include "mediaserver/Allocation.hpp"
#include "mediaserver/Logger.hpp"
#include "mediaserver/PortsManager.hpp"
#include "mediaserver/UdpChannel.hpp"

#include <chrono>

namespace Vantrel {

AllocationManager::AllocationManager(const MediaServerConfig& config, PortsManager& portsManager, const MonotonicClock& clock)
    : mConfig(config),
      mPortsManager(portsManager),
      mClock(clock),
      mOwnEndpoints(config, clock, portsManager),
      mSessionLifeTime(config.sessionLifeTime),
      mMaxSessions(config.maxSessions) {}

AllocationManager::~AllocationManager() {
    shutdown();
    join();
    clearAllocations();
    VT_RLOG_INFO("Turn Allocation Manager destroyed.");
}

std::uint32_t AllocationManager::nextAllocationId() {
    // After a wrap the counter meets ids that a long call or an old stock member still
    // holds; giving one out again would make two allocations share it, and the second
    // would be reported to the PBX but never stored. Ports bound how many allocations can
    // exist, far below kMaxId, so a free id is always found.
    std::lock_guard poolLock(mPoolMutex);
    std::lock_guard inUseLock(mInUseMutex);
    for (;;) {
        if (mAllocationCounter >= kMaxId || mAllocationCounter < 0) {
            mAllocationCounter = 0;
        }
        const auto id = static_cast<std::uint32_t>(++mAllocationCounter);
        if (mInUse.count(id) == 0 && mStandardPool.count(id) == 0 && mPagePool.count(id) == 0) {
            return id;
        }
    }
}

std::int32_t AllocationManager::nextChannelId() {
    if (static_cast<std::uint32_t>(mChannelCounter) >= static_cast<std::uint32_t>(kMaxId)) {
        mChannelCounter = 0;
    }
    return ++mChannelCounter;
}

void AllocationManager::createStock(std::int32_t standardCount, std::int32_t pageCount) {
    createdAllocations(standardCount, RelayType::StandardRelay);
    createdAllocations(pageCount, RelayType::PageRelay);
}

void AllocationManager::createdAllocations(std::int32_t count, RelayType type) {
    VT_RLOG_INFO("AllocationManager::createdAllocations: creating "
                 << count << " relay allocations of type "
                 << (type == RelayType::PageRelay ? "PageRelay" : "StandardRelay"));
    for (std::int32_t i = 0; i < count; ++i) {
        auto allocation = std::make_shared<Allocation>(nextAllocationId(), mConfig, mPortsManager, *this, type);
        const int result = allocation->init();
        if (result == Allocation::kNoPort) {
            return;
        }
        if (result != Allocation::kInitOk || !allocation->start()) {
            continue;
        }
        std::lock_guard lock(mPoolMutex);
        pool(type).emplace(allocation->id(), std::move(allocation));
    }
}

void AllocationManager::start() {
    {
        std::lock_guard lock(mThreadMutex);
        mShutdown = false;
    }
    mThread = std::thread([this] { run(); });
}

void AllocationManager::shutdown() {
    {
        std::lock_guard lock(mThreadMutex);
        mShutdown = true;
    }
    mThreadWake.notify_all();
}

void AllocationManager::join() {
    if (mThread.joinable()) {
        mThread.join();
    }
}

void AllocationManager::run() {
    for (;;) {
        {
            std::unique_lock lock(mThreadMutex);
            if (mThreadWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return mShutdown; })) {
                return;
            }
        }
        sweep();
        processFirstPackets();
    }
}

void AllocationManager::dropInactiveAllocations() {
    std::vector<std::shared_ptr<Allocation>> dropped;
    {
        std::lock_guard lock(mInUseMutex);
        for (auto it = mInUse.begin(); it != mInUse.end();) {
            if (!it->second->isActive()) {
                std::unique_lock change(mLookupMutex);
                dropped.push_back(std::move(it->second));
                it = mInUse.erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool AllocationManager::getAllocations(std::map<std::uint32_t, AllocationInfo>& result, RelayType type) {
    const std::size_t inUse = inUseCount();
    const std::int32_t maxSessions = mMaxSessions.load();
    if (maxSessions < 0 || inUse > static_cast<std::size_t>(maxSessions)) {
        VT_RLOG_WARN("Failed to get relay allocations, the using allocations size is: "
                     << inUse << ", the maximum sessions is: " << maxSessions);
        return false;
    }
    const std::int32_t batch = type == RelayType::PageRelay ? mConfig.pageRelayBatch : mConfig.standardRelayBatch;
    std::size_t available = 0;
    {
        std::lock_guard lock(mPoolMutex);
        available = pool(type).size();
    }
    if (available < static_cast<std::size_t>(std::max(batch, 0))) {
        createdAllocations(batch - static_cast<std::int32_t>(available), type);
    }

    std::vector<std::shared_ptr<Allocation>> taken;
    {
        std::lock_guard poolLock(mPoolMutex);
        Pool& members = pool(type);
        for (auto it = members.begin(); it != members.end() && static_cast<std::int32_t>(taken.size()) < batch;) {
            auto allocation = std::move(it->second);
            it = members.erase(it);
            if (allocation->isActive()) {
                // It received traffic while in stock: nobody may be handed a port that is in use.
                std::lock_guard inUseLock(mInUseMutex);
                std::unique_lock change(mLookupMutex);
                allocation->markRetired();
                mInUse.emplace(allocation->id(), std::move(allocation));
            } else {
                taken.push_back(std::move(allocation));
            }
        }
    }
    for (auto& allocation : taken) {
        result[allocation->id()] =
            AllocationInfo{allocation->port1(), allocation->port2(), static_cast<std::int32_t>(allocation->relayType())};
        std::lock_guard lock(mInUseMutex);
        std::unique_lock change(mLookupMutex);
        mInUse.emplace(allocation->id(), std::move(allocation));
    }
    return true;
}

std::string AllocationManager::firstPacketKey(bool firstPort, std::uint32_t allocationId) {
    return (firstPort ? "1" : "0") + std::to_string(allocationId);
}

bool AllocationManager::sendFirstPacket(std::uint32_t allocationId, bool firstPort, const std::string& destIp,
                                        std::int32_t destPort) {
    if (TransportTuple destination; !UdpChannel::destination(destIp, destPort, mOwnEndpoints, destination)) {
        return false;
    }
    PendingFirstPacket request{firstPort, allocationId, destPort, destIp, 0};
    const std::string key = firstPacketKey(firstPort, allocationId);
    std::lock_guard lock(mInUseMutex);
    if (mInUse.find(allocationId) == mInUse.end()) {
        return true;
    }
    if (const auto it = mFirstPacketIndex.find(key); it != mFirstPacketIndex.end()) {
        mFirstPackets.erase(it->second);
        mFirstPacketIndex.erase(it);
    }
    mFirstPackets.push_back(std::move(request));
    mFirstPacketIndex.emplace(key, std::prev(mFirstPackets.end()));
    return true;
}

void AllocationManager::processFirstPackets() {
    std::lock_guard lock(mInUseMutex);
    if (mFirstPackets.size() > kFirstPacketQueueLimit) {
        mFirstPackets.clear();
        mFirstPacketIndex.clear();
        return;
    }
    std::map<std::string, PendingFirstPacket> setAside;
    int handled = 0;
    while (!mFirstPackets.empty()) {
        PendingFirstPacket request = std::move(mFirstPackets.front());
        mFirstPackets.pop_front();
        const std::string key = firstPacketKey(request.firstPort, request.allocationId);
        mFirstPacketIndex.erase(key);
        const auto it = mInUse.find(request.allocationId);
        if (it == mInUse.end()) {
            continue;
        }
        if (request.attempts % kFirstPacketResendEvery == 0) {
            it->second->sendFirstPacket(request.firstPort, request.destIp, request.destPort);
        }
        if (++request.attempts < kFirstPacketPasses) {
            setAside[key] = std::move(request);
        }
        if (++handled > kFirstPacketsPerPass) {
            break;
        }
    }
    for (auto& [key, request] : setAside) {
        if (mFirstPacketIndex.count(key) != 0) {
            continue;
        }
        mFirstPackets.push_back(std::move(request));
        mFirstPacketIndex.emplace(key, std::prev(mFirstPackets.end()));
    }
}

bool AllocationManager::repoint(std::uint32_t allocationId, bool firstPort, const std::string& destIp,
                                std::int32_t destPort) {
    // Under the in-use lock, which a retry pass holds throughout: no retry of this side
    // runs between the re-pointing and the dropping of its request.
    std::lock_guard lock(mInUseMutex);
    const auto it = mInUse.find(allocationId);
    if (it == mInUse.end() || !it->second->repoint(firstPort, destIp, destPort)) {
        return false;
    }
    if (const auto pending = mFirstPacketIndex.find(firstPacketKey(firstPort, allocationId));
        pending != mFirstPacketIndex.end()) {
        mFirstPackets.erase(pending->second);
        mFirstPacketIndex.erase(pending);
    }
    return true;
}

void AllocationManager::releaseAllocations(const std::vector<std::uint32_t>& ids) {
    for (const auto id : ids) {
        std::shared_ptr<Allocation> released;
        {
            std::lock_guard lock(mInUseMutex);
            if (const auto it = mInUse.find(id); it != mInUse.end()) {
                std::unique_lock change(mLookupMutex);
                released = std::move(it->second);
                mInUse.erase(it);
            }
        }
    }
}

void AllocationManager::getDeadSessions(std::vector<std::uint32_t>& ids) {
    std::vector<std::uint32_t> dead;
    {
        std::lock_guard lock(mInUseMutex);
        dead.swap(mDead);
    }
    ids = std::move(dead);
}

void AllocationManager::getSessionUsage(std::int32_t& maxSessions, std::int32_t& active) {
    maxSessions = mMaxSessions.load();
    std::lock_guard lock(mInUseMutex);
    for (const auto& [id, allocation] : mInUse) {
        if (allocation->isActive()) {
            ++active;
        }
    }
}

std::shared_ptr<Allocation> AllocationManager::findAllocation(std::uint32_t id) {
    std::shared_lock lookup(mLookupMutex);
    const auto it = mInUse.find(id);
    return it == mInUse.end() ? nullptr : it->second;
}

void AllocationManager::sweep() {
    std::vector<std::shared_ptr<Allocation>> expired;
    {
        const std::uint64_t now = mClock.nowMs();
        const std::int32_t lifeTime = mSessionLifeTime.load();
        std::lock_guard lock(mInUseMutex);
        for (auto it = mInUse.begin(); it != mInUse.end();) {
            // The PBX never heard of a retired allocation and will never release it: it goes
            // once its stray source has fallen silent, whichever of its ports it hit, and
            // is not reported dead.
            const bool retired = it->second->retired();
            if (retired ? it->second->isSilent(now, lifeTime) : it->second->isExpired(now, lifeTime)) {
                if (!retired) {
                    mDead.push_back(it->first);
                }
                std::unique_lock change(mLookupMutex);
                expired.push_back(std::move(it->second));
                it = mInUse.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void AllocationManager::clearAllocations() {
    Pool inUse;
    Pool standard;
    Pool page;
    {
        std::lock_guard lock(mInUseMutex);
        std::unique_lock change(mLookupMutex);
        inUse.swap(mInUse);
    }
    {
        std::lock_guard lock(mPoolMutex);
        standard.swap(mStandardPool);
        page.swap(mPagePool);
    }
}

void AllocationManager::forget(std::uint32_t id) {
    std::shared_ptr<Allocation> a;
    std::shared_ptr<Allocation> b;
    std::shared_ptr<Allocation> c;
    {
        std::lock_guard lock(mPoolMutex);
        if (auto it = mStandardPool.find(id); it != mStandardPool.end()) {
            a = std::move(it->second);
            mStandardPool.erase(it);
        }
        if (auto it = mPagePool.find(id); it != mPagePool.end()) {
            b = std::move(it->second);
            mPagePool.erase(it);
        }
    }
    std::lock_guard lock(mInUseMutex);
    if (auto it = mInUse.find(id); it != mInUse.end()) {
        std::unique_lock change(mLookupMutex);
        c = std::move(it->second);
        mInUse.erase(it);
    }
}

std::shared_ptr<Allocation> AllocationManager::findInStock(std::uint32_t id) const {
    std::lock_guard lock(mPoolMutex);
    for (const Pool* members : {&mStandardPool, &mPagePool}) {
        if (const auto it = members->find(id); it != members->end()) {
            return it->second;
        }
    }
    return nullptr;
}

std::size_t AllocationManager::inUseCount() const {
    std::lock_guard lock(mInUseMutex);
    return mInUse.size();
}

std::size_t AllocationManager::poolSize(RelayType type) const {
    std::lock_guard lock(mPoolMutex);
    return type == RelayType::PageRelay ? mPagePool.size() : mStandardPool.size();
}

std::size_t AllocationManager::firstPacketQueueSize() const {
    std::lock_guard lock(mInUseMutex);
    return mFirstPackets.size();
}

} // namespace Vantrel
