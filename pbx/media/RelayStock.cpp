/*
 * Moves one relay's allocations from the stocks to the calls and then into a queue of ids to hand
 * back. A first taker moves an id from a stock into the in-use table, later takers add a share,
 * and the release that drops the last share queues the id. The in-use table and the index from id
 * to keys describe the same entries, so a method that changes one must change the other. A request
 * granted by nextAllocate blocks the next one until onAllocateDone or reset clears the flight.
 */
#include "pbx/media/RelayStock.hpp"

#include "common/log/Logger.hpp"

namespace VantPBX {

// The number holds no slash, so the first slash ends it and two different pairs cannot collide:
// 501 and "audio" give "501/audio".
std::string RelayStock::keyOf(std::int64_t callNumber, std::string_view key)
{
    return std::to_string(callNumber) + '/' + std::string(key);
}

// An id already in that stock gets its ports overwritten, so a repeat does not raise the stock
// size.
bool RelayStock::addToStock(std::uint32_t allocationId, Ports ports)
{
    if (ports.kind == kPageKind) {
        mPage[allocationId] = ports;
        return true;
    }
    if (ports.kind == kStandardKind) {
        mStandard[allocationId] = ports;
        return true;
    }
    return false;
}

std::size_t RelayStock::stockSize(int kind) const noexcept
{
    return kind == kPageKind ? mPage.size() : mStandard.size();
}

AllocateResult RelayStock::take(std::int64_t callNumber, std::string_view key, int kind, AllocateReply& out)
{
    const auto k = keyOf(callNumber, key);
    // Later legs all get port 2 of the allocation in use, whatever kind they ask for, and leave
    // the stock untouched.
    if (auto it = mInUse.find(k); it != mInUse.end()) {
        ++it->second.shares;
        out.allocationId = it->second.allocationId;
        out.port = it->second.ports.port2;
        out.firstPort = false;
        return AllocateResult::StockLow;
    }
    auto& stock = kind == kPageKind ? mPage : mStandard;
    if (stock.empty()) {
        VT_LOG_WARN << "No available allocations.";
        return AllocateResult::NoAllocation;
    }
    const std::size_t before = stock.size();
    auto first = stock.begin();
    // Id and ports are copied out here because the erase below invalidates the iterator.
    InUse entry{callNumber, std::string(key), first->first, first->second, 1};
    stock.erase(first);
    out.allocationId = entry.allocationId;
    out.port = entry.ports.port1;
    out.firstPort = true;
    mKeysOfId.emplace(entry.allocationId, k);
    mInUse.emplace(k, std::move(entry));
    const std::size_t mark = kind == kPageKind ? kPageMark : kStandardMark;
    // The size before the take decides: the 200th standard allocation still returns Ok and leaves
    // 199, and the next take returns StockLow.
    return before < mark ? AllocateResult::StockLow : AllocateResult::Ok;
}

bool RelayStock::hasAllocation(std::int64_t callNumber, std::string_view key) const
{
    return mInUse.count(keyOf(callNumber, key)) != 0;
}

// The call number picks the right entry when an id is in use twice. The pointer holds only until
// that entry is released, removed or reset.
const RelayStock::InUse* RelayStock::findInUse(std::int64_t callNumber, std::uint32_t allocationId) const
{
    const auto [first, last] = mKeysOfId.equal_range(allocationId);
    for (auto key = first; key != last; ++key) {
        const auto it = mInUse.find(key->second);
        if (it != mInUse.end() && it->second.callNumber == callNumber) {
            return &it->second;
        }
    }
    return nullptr;
}

RelayStock::ReleaseOutcome RelayStock::release(std::int64_t callNumber, std::uint32_t allocationId,
                                               std::uint64_t nowMs)
{
    if (callNumber == 0 || allocationId == 0) {
        return ReleaseOutcome::NotHere;
    }
    const auto [first, last] = mKeysOfId.equal_range(allocationId);
    for (auto key = first; key != last; ++key) {
        const auto it = mInUse.find(key->second);
        if (it == mInUse.end() || it->second.callNumber != callNumber) {
            continue;
        }
        // With three legs the count goes 3, 2, 1, 0, and only the step to 0 frees the allocation.
        if (--it->second.shares > 0) {
            return ReleaseOutcome::StillShared;
        }
        mInUse.erase(it);
        mKeysOfId.erase(key);
        // Only the first id into an empty queue starts the wait, so later releases cannot put the
        // batch off.
        if (mPending.empty()) {
            mOldestPendingMs = nowMs;
        }
        mPending.push_back(allocationId);
        return ReleaseOutcome::Released;
    }
    return ReleaseOutcome::NotHere;
}

std::vector<std::uint32_t> RelayStock::takeReleaseBatch(std::uint64_t nowMs)
{
    // A single id queued at 10000 ms leaves from 11000 ms on, while 200 ids leave at once. The
    // whole queue goes, even when it holds more than 200.
    if (mPending.empty() || (mPending.size() < kReleaseBatch && nowMs - mOldestPendingMs < kReleaseDelayMs)) {
        return {};
    }
    std::vector<std::uint32_t> batch;
    batch.swap(mPending);
    return batch;
}

std::optional<RelayStock::AllocateRequest> RelayStock::nextAllocate(std::uint64_t nowMs)
{
    if (mAllocateInFlight) {
        return std::nullopt;
    }
    // A stock exactly at its mark is asked for but is not low: 200 standard allocations wait out
    // the gap, 199 need not.
    const AllocateRequest request{mStandard.size() <= kStandardMark, mPage.size() <= kPageMark};
    if (!request.standard && !request.page) {
        return std::nullopt;
    }
    const bool low = mStandard.size() < kStandardMark || mPage.size() < kPageMark;
    const bool gapPassed = mLastAllocateMs == 0 || nowMs - mLastAllocateMs >= kAllocateGapMs;
    if (!gapPassed && (!low || mLastAllocateEmpty)) {
        return std::nullopt;
    }
    mAllocateInFlight = true;
    mLastAllocateMs = nowMs;
    return request;
}

void RelayStock::onAllocateDone(bool gotAllocations) noexcept
{
    mAllocateInFlight = false;
    mLastAllocateEmpty = !gotAllocations;
}

// A call holding two keys, such as audio and video, is listed twice.
std::vector<std::int64_t> RelayStock::reset()
{
    std::vector<std::int64_t> calls;
    for (const auto& [k, entry] : mInUse) {
        calls.push_back(entry.callNumber);
    }
    mStandard.clear();
    mPage.clear();
    mInUse.clear();
    mKeysOfId.clear();
    mPending.clear();
    mAllocateInFlight = false;
    mLastAllocateEmpty = false;
    // Zero counts as no request yet, so restocking does not wait for the gap.
    mLastAllocateMs = 0;
    return calls;
}

std::vector<std::int64_t> RelayStock::removeDead(const std::vector<std::uint32_t>& allocationIds)
{
    std::vector<std::int64_t> calls;
    for (auto id : allocationIds) {
        const auto [first, last] = mKeysOfId.equal_range(id);
        for (auto key = first; key != last; ++key) {
            if (const auto it = mInUse.find(key->second); it != mInUse.end()) {
                calls.push_back(it->second.callNumber);
                mInUse.erase(it);
            }
        }
        // The index goes once the walk over it has ended. A leg that releases such an id later
        // gets NotHere, and nothing is queued.
        mKeysOfId.erase(first, last);
    }
    return calls;
}

} // namespace VantPBX
