/*
 * Keeps timers in two binary heaps, strict and lenient, over one shared table of callback slots.
 * Scheduling fills a slot and pushes a heap entry that names it by index and generation; firing or
 * cancelling frees the slot, which makes a leftover entry stale. Each change that can expose a
 * stale entry at a front clears it at once, so the deadline queries and the firing loop just read
 * the fronts.
 */
#include "sip/transaction/TimerQueue.hpp"

#include <algorithm>

namespace sip {
namespace {

constexpr std::size_t kCompactAbove = 1024;   // stale entries tolerated in a heap however few live

} // namespace

TimerQueue::Handle TimerQueue::schedule(Millis after, Callback callback)
{
    return add(after >= kLenientAfter ? mLenient : mStrict, after, std::move(callback));
}

TimerQueue::Handle TimerQueue::scheduleLenient(Millis after, Callback callback)
{
    return add(mLenient, after, std::move(callback));
}

TimerQueue::Handle TimerQueue::add(Heap& heap, Millis after, Callback callback)
{
    std::uint32_t slot = 0;
    if (!mFreeSlots.empty()) {
        slot = mFreeSlots.back();
        mFreeSlots.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(mSlots.size());
        mSlots.emplace_back();
    }
    Slot& s = mSlots[slot];
    s.callback = std::move(callback);
    s.live = true;
    ++mLive;
    // Unique across both heaps, so it breaks ties between them and tells below whether this very
    // entry reached the front.
    const std::uint64_t order = ++mOrder;
    heap.push_back(Due{mClock.now() + after, order, slot, s.generation});
    std::push_heap(heap.begin(), heap.end(), later);
    // The first of either queue may move the owner's wake-up.
    if (mOnEarlier && !mProcessing && heap.front().order == order)
        mOnEarlier();
    // Generation in the high half, slot in the low: slot 3 in generation 2 gives
    // 0x0000000200000003.
    return (static_cast<Handle>(s.generation) << 32) | slot;
}

bool TimerQueue::isLive(const Due& due) const noexcept
{
    const Slot& s = mSlots[due.slot];
    return s.live && s.generation == due.generation;
}

void TimerQueue::release(std::uint32_t slot)
{
    Slot& s = mSlots[slot];
    s.live = false;
    // Outdates the handle and any heap entry still naming this slot, even after the slot is
    // reused.
    ++s.generation;
    if (s.generation == 0)
        s.generation = 1;   // a handle is never 0
    mFreeSlots.push_back(slot);
    --mLive;
}

void TimerQueue::dropDeadTops(Heap& heap)
{
    while (!heap.empty() && !isLive(heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), later);
        heap.pop_back();
    }
}

void TimerQueue::compactIfStale(Heap& heap)
{
    // mLive counts both heaps, so this is a cautious bound: with 700 live, 1500 entries are
    // rebuilt; with 800 live they stay.
    if (heap.size() <= kCompactAbove || heap.size() <= 2 * mLive)
        return;
    std::erase_if(heap, [this](const Due& due) { return !isLive(due); });
    std::make_heap(heap.begin(), heap.end(), later);
}

void TimerQueue::cancel(Handle handle)
{
    const auto slot = static_cast<std::uint32_t>(handle & 0xffffffffu);
    const auto generation = static_cast<std::uint32_t>(handle >> 32);
    if (slot >= mSlots.size() || !mSlots[slot].live || mSlots[slot].generation != generation)
        return;
    // Released at once: what the callback holds goes now, not at the deadline.
    Callback dropped = std::move(mSlots[slot].callback);
    mSlots[slot].callback = nullptr;
    // Must precede the sweep, which recognises the entry as stale only by its released slot. The
    // handle does not tell which heap holds it, so both are swept.
    release(slot);
    for (Heap* heap : {&mStrict, &mLenient}) {
        dropDeadTops(*heap);
        compactIfStale(*heap);
    }
}

std::size_t TimerQueue::process()
{
    std::size_t fired = 0;
    const SteadyTime now = mClock.now();
    // Restores the flag even if a callback throws, and to its former value, so a nested process()
    // leaves it set for the outer one.
    struct Guard {
        bool& flag;
        bool was;
        ~Guard() { flag = was; }
    } guard{mProcessing, mProcessing};
    mProcessing = true;
    for (;;) {
        // Both queues in one deadline order; their fronts are live.
        Heap* heap = mStrict.empty() ? nullptr : &mStrict;
        if (!mLenient.empty() && (!heap || later(mStrict.front(), mLenient.front())))
            heap = &mLenient;
        if (!heap || heap->front().at > now)
            break;
        const std::uint32_t slot = heap->front().slot;
        std::pop_heap(heap->begin(), heap->end(), later);
        heap->pop_back();
        // Moved out and released before the call: the callback may grow mSlots or reuse this slot,
        // and cancelling its own handle then does nothing.
        Callback callback = std::move(mSlots[slot].callback);
        mSlots[slot].callback = nullptr;
        release(slot);
        dropDeadTops(*heap);
        ++fired;
        callback();   // may schedule or cancel other timers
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
        next.strict = mStrict.front().at;
    if (!mLenient.empty())
        next.lenient = mLenient.front().at;
    return next;
}

} // namespace sip
