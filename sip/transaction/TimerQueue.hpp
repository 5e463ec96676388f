#pragma once
#include "sip/util/Clock.hpp"

#include <cstdint>
#include <functional>
#include <absl/container/flat_hash_map.h>
#include <map>
#include <optional>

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

    Handle schedule(Millis after, Callback callback);
    /// A lenient timer however near its deadline: for housekeeping whose deadlines come
    /// one after another (the expiry of completed transactions), so that those due within
    /// a slot share one wake-up instead of each waking the owner at its own instant.
    Handle scheduleLenient(Millis after, Callback callback);
    void cancel(Handle handle);
    /// Runs every callback whose deadline has passed, in deadline order; returns how many.
    std::size_t process();
    [[nodiscard]] std::optional<SteadyTime> nextDeadline() const;
    [[nodiscard]] Deadlines nextDeadlines() const;
    [[nodiscard]] std::size_t size() const noexcept { return mByHandle.size(); }
    [[nodiscard]] const Clock& clock() const noexcept { return mClock; }

private:
    struct Entry {
        Handle handle;
        Callback callback;
    };
    using Entries = std::multimap<SteadyTime, Entry>;
    struct Place {
        Entries* entries;
        Entries::iterator at;
    };
    Handle add(Entries& entries, Millis after, Callback callback);

    const Clock& mClock;
    Entries mStrict;
    Entries mLenient;
    absl::flat_hash_map<Handle, Place> mByHandle;   // a hash: every transaction sets and clears several
    Handle mLast = 0;
    std::function<void()> mOnEarlier;
    bool mProcessing = false;
};

} // namespace sip
