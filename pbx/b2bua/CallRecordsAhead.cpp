/*
 * Prefetches the Redis records for a new call on reader threads and hands the result to the thread
 * that routes it. begin() stores a shared Read under the Call-ID, then queues the job that fills
 * it; take() removes that Read and waits briefly for its done flag. The map, the order queue and
 * each Read's result are guarded by mMutex, while the Redis read itself runs without the lock.
 */
#include "pbx/b2bua/CallRecordsAhead.hpp"

#include <algorithm>

namespace VantPBX {

CallRecordsAhead::CallRecordsAhead(Vantrel::Cache& cache, std::size_t readers) : mCache(cache)
{
    // At least one reader is made even for 0, since begin() takes mNext modulo the number of
    // readers.
    for (std::size_t i = 0; i < std::max<std::size_t>(readers, 1); ++i) {
        mReaders.push_back(std::make_unique<Vantrel::CommandThread>("CallReadsAhead" + std::to_string(i),
                                                                    kQueueCapacity, std::chrono::milliseconds(1000)));
        mReaders.back()->start();
    }
}

CallRecordsAhead::~CallRecordsAhead()
{
    // Set before stopping, so jobs that still run skip Redis and only mark their Read done.
    mStopping = true;
    for (auto& reader : mReaders)
        reader->stop();
}

void CallRecordsAhead::begin(const std::string& callId, std::string tenant, std::string caller, std::string callee)
{
    const auto now = std::chrono::steady_clock::now();
    auto read = std::make_shared<Read>();
    read->tenant = std::move(tenant);
    read->caller = std::move(caller);
    read->callee = std::move(callee);
    read->begun = now;
    {
        std::lock_guard lock(mMutex);
        dropOldLocked(now);
        // A second INVITE of the call (the answer to a challenge) reads again: the first
        // one's read is no longer what its routing would see.
        mKept[callId] = read;
        mOrder.push_back(Begun{callId, now, read});
    }
    ++mBegun;
    Vantrel::CommandThread& reader = *mReaders[mNext++ % mReaders.size()];
    const bool posted = reader.post([this, read] {
        RoutingReads::Held held;
        if (!mStopping)
            RoutingReads::readAhead(mCache, read->tenant, read->caller, read->callee, held);
        {
            std::lock_guard lock(mMutex);
            read->held = std::move(held);
            read->done = true;
        }
        mDone.notify_all();
    });
    // A refused job would never set done, so the entry goes and take() returns at once instead of
    // waiting out its time. The pointer check spares a newer read of the same Call-ID.
    if (!posted) {
        std::lock_guard lock(mMutex);
        if (const auto it = mKept.find(callId); it != mKept.end() && it->second == read)
            mKept.erase(it);
    }
}

std::optional<RoutingReads::Held> CallRecordsAhead::take(const std::string& callId, const std::string& tenant,
                                                         const std::string& caller, const std::string& callee,
                                                         std::chrono::microseconds wait)
{
    std::unique_lock lock(mMutex);
    const auto it = mKept.find(callId);
    if (it == mKept.end())
        return std::nullopt;
    // The entry is used up even if the parties differ or the wait times out. The local pointer
    // keeps the Read alive while wait_for releases the mutex.
    const std::shared_ptr<Read> read = std::move(it->second);
    mKept.erase(it);
    if (read->tenant != tenant || read->caller != caller || read->callee != callee)
        return std::nullopt;
    if (!mDone.wait_for(lock, wait, [&] { return read->done; }))
        return std::nullopt;
    ++mTaken;
    return std::move(read->held);
}

std::size_t CallRecordsAhead::kept() const
{
    std::lock_guard lock(mMutex);
    return mKept.size();
}

void CallRecordsAhead::dropOldLocked(std::chrono::steady_clock::time_point now)
{
    // Taken reads stay in mOrder until they age out, so they count towards kMaxKept too. Using >=
    // leaves room for the entry begin() adds next.
    while (!mOrder.empty() && (mOrder.size() >= kMaxKept || now - mOrder.front().at > kMaxAge)) {
        const Begun& oldest = mOrder.front();
        // An expired pointer means the read was taken or replaced and has finished; only its order
        // entry is left to remove.
        if (const auto read = oldest.read.lock()) {
            if (const auto it = mKept.find(oldest.callId); it != mKept.end() && it->second == read)
                mKept.erase(it);
        }
        mOrder.pop_front();
    }
}

} // namespace VantPBX
