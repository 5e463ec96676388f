#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Vantrel {

/// Wall-clock time in milliseconds for the relay's receive stamps and expiry tests.
/// Injected so that tests move time instead of waiting. Thread: any thread.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual std::uint64_t nowMs() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] std::uint64_t nowMs() const override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
    static const SystemClock& shared() {
        static const SystemClock clock;
        return clock;
    }
};

/// A clock that only moves when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::uint64_t startMs = 1'000'000) : mNow(startMs) {}
    [[nodiscard]] std::uint64_t nowMs() const override { return mNow.load(); }
    void set(std::uint64_t ms) { mNow.store(ms); }
    void advance(std::uint64_t ms) { mNow.fetch_add(ms); }

private:
    std::atomic<std::uint64_t> mNow;
};

} // namespace Vantrel
