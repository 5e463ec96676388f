/*
 * Counts failures per source and blocks a source for a set time once it has too many within one
 * window. mEntries holds the state and mAge the sources from least to most recently failed; each
 * entry keeps its place in mAge, so the two must change together.
 */
#include "pbx/auth/BlockList.hpp"

namespace VantPBX {

// A capacity of 0 becomes 1, so makeRoom() never takes the front of an empty list.
BlockList::BlockList(Clock clock, std::int64_t blockMs, std::size_t capacity)
    : mClock(std::move(clock)), mBlockMs(blockMs), mCapacity(capacity == 0 ? 1 : capacity)
{
}

void BlockList::touch(Entry& entry)
{
    // Splicing moves the node without invalidating iterators, so entry.age stays correct.
    mAge.splice(mAge.end(), mAge, entry.age);
}

void BlockList::makeRoom()
{
    if (mEntries.size() < mCapacity)
        return;
    // The oldest unblocked source goes first: forgetting a few failures is harmless,
    // lifting a block is not. Only when every entry is a block does the oldest block go.
    for (auto it = mAge.begin(); it != mAge.end(); ++it) {
        auto entry = mEntries.find(*it);
        if (!entry->second.state.blocked) {
            mEntries.erase(entry);
            mAge.erase(it);
            return;
        }
    }
    mEntries.erase(mAge.front());
    mAge.pop_front();
}

bool BlockList::onFailure(const std::string& source)
{
    if (source.empty())
        return false;
    const std::int64_t now = mClock();
    auto it = mEntries.find(source);
    if (it == mEntries.end()) {
        // Room is made before the insertion, so the new source cannot be the one dropped.
        makeRoom();
        mAge.push_back(source);
        mEntries.emplace(source, Entry{FailedSource{1, now, false, 0}, std::prev(mAge.end())});
        return false;
    }
    FailedSource& s = it->second.state;
    touch(it->second);
    // Failures during a block do not prolong it.
    if (s.blocked && now - s.blockedAt < mBlockMs)
        return false;
    // An expired block or window starts afresh with this failure counted as the first.
    if (s.blocked || now - s.windowStart > kWindowMs) {
        s = FailedSource{1, now, false, 0};
        return false;
    }
    if (s.failureCount < UINT16_MAX)
        ++s.failureCount;
    // The failure after the permitted number blocks: with a limit of 5, the sixth. Only this one
    // returns true, so a caller learns of each block once.
    if (s.failureCount > kMaxFailures) {
        s.blocked = true;
        s.blockedAt = now;
        return true;
    }
    return false;
}

void BlockList::onSuccess(const std::string& source)
{
    auto it = mEntries.find(source);
    if (it == mEntries.end())
        return;
    mAge.erase(it->second.age);
    mEntries.erase(it);
}

bool BlockList::isBlocked(const std::string& source)
{
    auto it = mEntries.find(source);
    if (it == mEntries.end() || !it->second.state.blocked)
        return false;
    if (mClock() - it->second.state.blockedAt < mBlockMs)
        return true;
    mAge.erase(it->second.age);
    mEntries.erase(it);
    return false;
}

// Unlike isBlocked(), this ignores expiry, so an old block may still show. The pointer is valid
// until the entry is erased.
const FailedSource* BlockList::find(const std::string& source) const
{
    const auto it = mEntries.find(source);
    return it == mEntries.end() ? nullptr : &it->second.state;
}

} // namespace VantPBX
