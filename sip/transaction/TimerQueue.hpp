#pragma once
#include "sip/util/Clock.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace sip {

/// Deadlines on an injectable clock. Nothing fires by itself: the owner calls
/// process() when nextDeadline() has passed (the stack arms an Asio timer for it; tests
/// advance a ManualClock and call process()).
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
    Handle schedule(Millis after, Callback callback);
    void cancel(Handle handle);
    /// Runs every callback whose deadline has passed, in deadline order; returns how many.
    std::size_t process();
    [[nodiscard]] std::optional<SteadyTime> nextDeadline() const;
    [[nodiscard]] std::size_t size() const noexcept { return mEntries.size(); }
    [[nodiscard]] const Clock& clock() const noexcept { return mClock; }

private:
    struct Entry {
        Handle handle;
        Callback callback;
    };
    const Clock& mClock;
    std::multimap<SteadyTime, Entry> mEntries;
    std::map<Handle, std::multimap<SteadyTime, Entry>::iterator> mByHandle;
    Handle mLast = 0;
    std::function<void()> mOnEarlier;
    bool mProcessing = false;
};

} // namespace sip
