#include "sip/transaction/TimerQueue.hpp"

#include <algorithm>

namespace sip {

TimerQueue::Handle TimerQueue::schedule(Millis after, Callback callback)
{
    return add(after >= kLenientAfter ? mLenient : mStrict, after, std::move(callback));
}

TimerQueue::Handle TimerQueue::scheduleLenient(Millis after, Callback callback)
{
    return add(mLenient, after, std::move(callback));
}

TimerQueue::Handle TimerQueue::add(Entries& entries, Millis after, Callback callback)
{
    const Handle handle = ++mLast;
    const auto it = entries.emplace(mClock.now() + after, Entry{handle, std::move(callback)});
    mByHandle.emplace(handle, Place{&entries, it});
    // The first of either queue may move the owner's wake-up.
    if (mOnEarlier && !mProcessing && it == entries.begin())
        mOnEarlier();
    return handle;
}

void TimerQueue::cancel(Handle handle)
{
    const auto it = mByHandle.find(handle);
    if (it == mByHandle.end())
        return;
    it->second.entries->erase(it->second.at);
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
    for (;;) {
        // Both queues in one deadline order.
        Entries* entries = mStrict.empty() ? nullptr : &mStrict;
        if (!mLenient.empty() && (!entries || mLenient.begin()->first < mStrict.begin()->first))
            entries = &mLenient;
        if (!entries || entries->begin()->first > now)
            break;
        auto node = entries->extract(entries->begin());
        mByHandle.erase(node.mapped().handle);
        ++fired;
        node.mapped().callback();   // may schedule or cancel other timers
    }
    return fired;
}

std::optional<SteadyTime> TimerQueue::nextDeadline() const
{
    const auto next = nextDeadlines();
    if (next.strict && next.lenient)
        return std::min(*next.strict, *next.lenient);
    return next.strict ? next.strict : next.lenient;
}

TimerQueue::Deadlines TimerQueue::nextDeadlines() const
{
    Deadlines next;
    if (!mStrict.empty())
        next.strict = mStrict.begin()->first;
    if (!mLenient.empty())
        next.lenient = mLenient.begin()->first;
    return next;
}

} // namespace sip
