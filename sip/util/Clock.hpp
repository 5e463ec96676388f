#pragma once
#include <atomic>
#include <chrono>

namespace sip {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Millis = std::chrono::milliseconds;

/// Time source for every timer of the stack, and the wall-clock time for what is kept
/// as absolute times (registration expiries that outlive the process); tests inject a
/// ManualClock, on which both move together.
/// Thread: implementations are callable from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual SteadyTime now() const = 0;
    [[nodiscard]] virtual WallTime wallNow() const = 0;
};

class SteadyClock final : public Clock {
public:
    [[nodiscard]] SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    [[nodiscard]] WallTime wallNow() const override { return std::chrono::system_clock::now(); }
    static SteadyClock& instance();
};

/// A clock that moves only when told; its wall time starts at 2026-01-01T00:00:00Z unless
/// set. Thread: any thread.
class ManualClock final : public Clock {
public:
    [[nodiscard]] SteadyTime now() const override { return SteadyTime(Millis(mNow.load())); }
    [[nodiscard]] WallTime wallNow() const override { return WallTime(Millis(mWall.load())); }
    /// Moves both times.
    void advance(Millis by)
    {
        mNow += by.count();
        mWall += by.count();
    }
    /// Sets the wall time alone (a clock step, as NTP may make).
    void setWall(WallTime at) { mWall = std::chrono::duration_cast<Millis>(at.time_since_epoch()).count(); }

private:
    std::atomic<std::int64_t> mNow{1'000'000};
    std::atomic<std::int64_t> mWall{1'767'225'600'000};
};

} // namespace sip
