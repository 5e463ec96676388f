#pragma once

#include "common/util/MonotonicClock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Vantrel {

/// A monotonic clock that moves only when a test tells it to.
/// Thread: any thread.
class ManualClock final : public MonotonicClock {
public:
    explicit ManualClock(std::uint64_t startMs = 1'000'000) : mNowMs(startMs) {}

    [[nodiscard]] TimePoint now() const override { return TimePoint(std::chrono::milliseconds(mNowMs.load())); }

    void set(std::uint64_t ms) { mNowMs.store(ms); }
    void advance(std::uint64_t ms) { mNowMs.fetch_add(ms); }
    void advance(std::chrono::milliseconds by) { mNowMs.fetch_add(static_cast<std::uint64_t>(by.count())); }

private:
    std::atomic<std::uint64_t> mNowMs;
};

} // namespace Vantrel
