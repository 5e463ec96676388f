#pragma once

#include "platform/SystemInfo.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Vantrel::platform {

/// The host's processor load, measured on a background ticker so that whoever
/// asks gets the last figure at once instead of waiting for a measuring window.
/// Each tick reads the processor times and compares them with the previous
/// good reading; a failed reading is skipped (the last figure stays, and the
/// next good reading is compared with the last good one).
/// Thread: start() and stop() from the owner's thread; lastPercent() and
/// sampleNow() from any thread (guarded by mMutex). Owns the ticker thread.
class CpuSampler {
public:
    using Reader = std::function<bool(CpuTimes&)>;

    explicit CpuSampler(std::chrono::milliseconds interval = std::chrono::seconds(1), Reader reader = readCpuTimes);
    ~CpuSampler();
    CpuSampler(const CpuSampler&) = delete;
    CpuSampler& operator=(const CpuSampler&) = delete;

    /// Takes a first reading and starts the ticker; a second start() does nothing.
    void start();
    /// Ends the ticker and waits for it; the last figure stays readable.
    void stop();

    /// Percent busy (0 to 100) over the last window with two good readings;
    /// nothing before there has been one.
    [[nodiscard]] std::optional<unsigned> lastPercent() const;

    /// One tick, as the ticker runs it.
    void sampleNow();

    /// Waits until `count` ticks have run in all (good or failed), at most `limit`.
    [[nodiscard]] bool waitForTicks(std::uint64_t count, std::chrono::milliseconds limit) const;

private:
    void run();

    const std::chrono::milliseconds mInterval;
    const Reader mReader;
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::optional<CpuTimes> mPrevious; // guarded by mMutex
    std::optional<unsigned> mPercent;  // guarded by mMutex
    std::uint64_t mTicks = 0;          // guarded by mMutex
    bool mStopping = false;            // guarded by mMutex
    std::thread mThread;
};

} // namespace Vantrel::platform
