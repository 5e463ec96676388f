#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Vantrel::conference {

/// A room's one join timer: a caller who needs no PIN joins the mix a moment after the
/// call connects, once the welcome prompt has begun. There is one wait at a time; arming
/// it again replaces the wait, and the caller whose wait was replaced joins at once.
/// Thread: its room's, under the room's lock.
class JoinTimer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDelay{300};

    /// Starts the wait of `sessionId`; the session whose wait it replaced, if any.
    std::optional<std::int32_t> arm(std::int32_t sessionId, Clock::time_point now)
    {
        const auto replaced = mSession;
        mSession = sessionId;
        mDue = now + kDelay;
        return replaced;
    }

    /// The session whose wait is over at `now`; the timer is idle again after it.
    std::optional<std::int32_t> takeDue(Clock::time_point now)
    {
        if (!mSession || now < mDue) {
            return std::nullopt;
        }
        const auto due = mSession;
        mSession.reset();
        return due;
    }

private:
    std::optional<std::int32_t> mSession;
    Clock::time_point mDue{};
};

} // namespace Vantrel::conference
