#pragma once

#include <chrono>
#include <cstdint>

namespace Vantrel {

/// Time for timers, guards and expiry: the monotonic clock, which a step of the
/// wall clock (an administrator, NTP, a virtual machine resumed) never moves.
/// The wall clock only stamps what people read (log lines, records). Injected
/// so that tests move time instead of waiting (see common/util/testing/ManualClock).
/// Thread: any thread.
class MonotonicClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~MonotonicClock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;

    /// now() in whole milliseconds since the clock's origin (boot, for the
    /// process's clock): never 0 once the machine has been up a millisecond.
    [[nodiscard]] std::uint64_t nowMs() const
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
    }

    /// The process's clock: std::chrono::steady_clock (CLOCK_MONOTONIC).
    [[nodiscard]] static const MonotonicClock& steady();
};

} // namespace Vantrel
