#pragma once
#include <atomic>
#include <chrono>

namespace sip {

using SteadyTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

/// Time source for every timer of the stack; tests inject a ManualClock.
/// Thread: implementations are callable from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual SteadyTime now() const = 0;
};

class SteadyClock final : public Clock {
public:
    [[nodiscard]] SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    static SteadyClock& instance();
};

/// A clock that moves only when told. Thread: any thread.
class ManualClock final : public Clock {
public:
    [[nodiscard]] SteadyTime now() const override { return SteadyTime(Millis(mNow.load())); }
    void advance(Millis by) { mNow += by.count(); }

private:
    std::atomic<std::int64_t> mNow{1'000'000};
};

} // namespace sip
