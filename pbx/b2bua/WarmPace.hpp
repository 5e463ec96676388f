#pragma once

#include <chrono>

namespace VantPBX {

/// When the routing warmer may start its next warm: after each warm it rests `rest` times
/// as long as that warm took, so its share of the time spent in PostgreSQL and Redis stays
/// at 1 / (rest + 1) whatever a warm costs. A burst of registrations (every phone after a
/// restart) is then warmed over seconds instead of crowding out the calls' own reads; a
/// warm that found everything cached is quick and rests as little.
/// Thread: the warmer's thread only.
class WarmPace {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit WarmPace(unsigned rest) : mRest(rest) {}

    /// Records a warm that ran from `started` to `ended`.
    void ran(TimePoint started, TimePoint ended)
    {
        mNext = ended + (ended > started ? (ended - started) * mRest : TimePoint::duration::zero());
    }
    /// The earliest start of the next warm.
    [[nodiscard]] TimePoint next() const noexcept { return mNext; }

private:
    const unsigned mRest;
    TimePoint mNext{};
};

} // namespace VantPBX
