#pragma once
#include "sip/util/Clock.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sip {

/// Deadlines on an injectable clock. Nothing fires by itself: the owner calls
/// process() when nextDeadline() has passed (the stack arms an Asio timer for it; tests
/// advance a ManualClock and call process()).
/// A timer scheduled at least kLenientAfter ahead (retransmission and expiry timers,
/// T1 and up) is lenient: its owner may wake for it up to a slot late, so many of them
/// share one wake-up. Nearer ones are strict: work handed on through them must not wait.
/// Thread: the owner's thread only.
class TimerQueue {
public:
    using Callback = std::function<void()>;
    using Handle = std::uint64_t;

    explicit TimerQueue(const Clock& clock) : mClock(clock) {}
    /// Called from schedule() when the new deadline is the earliest: the owner re-arms
    /// its wake-up (the stack's Asio timer). Not called while process() runs, whose
    /// caller re-arms when it ends.
    void setEarlierDeadlineHandler(std::function<void()> handler) { mOnEarlier = std::move(handler); }
    static constexpr Millis kLenientAfter{50};

    /// The earliest strict and the earliest lenient deadline, each when there is one.
    struct Deadlines {
        std::optional<SteadyTime> strict;
        std::optional<SteadyTime> lenient;
    };

    /// Never returns 0, which callers keep for "no timer".
    Handle schedule(Millis after, Callback callback);
    /// A lenient timer however near its deadline: for housekeeping whose deadlines come
    /// one after another (the expiry of completed transactions), so that those due within
    /// a slot share one wake-up instead of each waking the owner at its own instant.
    Handle scheduleLenient(Millis after, Callback callback);
    /// A handle that fired, was cancelled or was never given is ignored.
    void cancel(Handle handle);
    /// Runs every callback whose deadline has passed, in deadline order (equal deadlines
    /// in the order they were scheduled); returns how many.
    std::size_t process();
    [[nodiscard]] std::optional<SteadyTime> nextDeadline() const;
    [[nodiscard]] Deadlines nextDeadlines() const;
    [[nodiscard]] std::size_t size() const noexcept { return mLive; }
    [[nodiscard]] const Clock& clock() const noexcept { return mClock; }

private:
    /// A timer's callback, in a slot reused once the timer fired or was cancelled. The
    /// generation tells a slot's timers apart, so a stale handle or heap entry finds nothing.
    struct Slot {
        Callback callback;
        std::uint32_t generation = 1;
        bool live = false;
    };
    /// A deadline in one of the two heaps. A cancelled timer's entry stays until it reaches
    /// the top or the heap is compacted: a cancel costs no search (each transaction sets
    /// and clears several timers; the multimap and hash index this replaced cost a tenth
    /// of the stack thread sending a fan-out of NOTIFYs).
    struct Due {
        SteadyTime at;
        std::uint64_t order;   // scheduling order among equal deadlines
        std::uint32_t slot;
        std::uint32_t generation;
    };
    using Heap = std::vector<Due>;
    /// std::push_heap and friends keep the greatest first: "later" puts the earliest deadline there.
    [[nodiscard]] static bool later(const Due& a, const Due& b) noexcept
    {
        return a.at != b.at ? a.at > b.at : a.order > b.order;
    }

    Handle add(Heap& heap, Millis after, Callback callback);
    [[nodiscard]] bool isLive(const Due& due) const noexcept;
    /// Drops cancelled entries from the top, so that a heap's front is always a live timer.
    void dropDeadTops(Heap& heap);
    /// Rebuilds a heap without its cancelled entries once they outnumber the live ones.
    void compactIfStale(Heap& heap);
    void release(std::uint32_t slot);

    const Clock& mClock;
    Heap mStrict;
    Heap mLenient;
    std::vector<Slot> mSlots;
    std::vector<std::uint32_t> mFreeSlots;
    std::size_t mLive = 0;
    std::uint64_t mOrder = 0;
    std::function<void()> mOnEarlier;
    bool mProcessing = false;
};

} // namespace sip
