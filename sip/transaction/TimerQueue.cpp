#include "sip/transaction/TimerQueue.hpp"

namespace sip {

TimerQueue::Handle TimerQueue::schedule(Millis after, Callback callback)
{
    const Handle handle = ++mLast;
    const auto it = mEntries.emplace(mClock.now() + after, Entry{handle, std::move(callback)});
    mByHandle.emplace(handle, it);
    if (mOnEarlier && !mProcessing && it == mEntries.begin())
        mOnEarlier();
    return handle;
}

void TimerQueue::cancel(Handle handle)
{
    const auto it = mByHandle.find(handle);
    if (it == mByHandle.end())
        return;
    mEntries.erase(it->second);
    mByHandle.erase(it);
}

std::size_t TimerQueue::process()
{
    std::size_t fired = 0;
    const SteadyTime now = mClock.now();
    struct Guard {
        bool& flag;
        bool was;
        ~Guard() { flag = was; }
    } guard{mProcessing, mProcessing};
    mProcessing = true;
    while (!mEntries.empty() && mEntries.begin()->first <= now) {
        auto node = mEntries.extract(mEntries.begin());
        mByHandle.erase(node.mapped().handle);
        ++fired;
        node.mapped().callback();   // may schedule or cancel other timers
    }
    return fired;
}

std::optional<SteadyTime> TimerQueue::nextDeadline() const
{
    if (mEntries.empty())
        return std::nullopt;
    return mEntries.begin()->first;
}

} // namespace sip
