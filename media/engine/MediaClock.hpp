#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantrel::media {

/// The engine's 10 ms media clock: one thread waiting on a periodic timerfd that runs
/// every registered tick handler in turn, so one thread serves many channels. A tick that
/// comes late (the thread was held up) runs the handlers once per expiry missed, back to
/// back, so media time keeps pace with real time after a stall. A stall longer than
/// kMaxCatchUpTicks periods is not made up in full: the older ticks are given up
/// (counted in `ticksDropped`) and the clock goes on from now.
/// Thread: add/remove from any thread except a handler; handlers on the clock thread.
/// `remove` returns once the handler is not running and will not run again.
class MediaClock {
public:
    static constexpr int kPeriodMs = 10;
    /// At most 300 ms of audio made up after one stall: a longer burst would only
    /// overflow the peers' jitter buffers.
    static constexpr std::uint64_t kMaxCatchUpTicks = 30;
    using Handler = std::function<void()>;

    MediaClock() = default;
    ~MediaClock();
    MediaClock(const MediaClock&) = delete;
    MediaClock& operator=(const MediaClock&) = delete;

    /// Starts the thread; false when the timer cannot be made.
    bool start();
    void stop();
    [[nodiscard]] bool running() const { return mThread.joinable(); }

    /// Registers a handler under a key of the caller's choice.
    void add(std::uintptr_t key, Handler handler);
    void remove(std::uintptr_t key);
    /// Ticks run so far.
    [[nodiscard]] std::uint64_t ticks() const { return mTicks.load(); }
    /// Ticks given up after stalls longer than kMaxCatchUpTicks periods.
    [[nodiscard]] std::uint64_t ticksDropped() const { return mDropped.load(); }

private:
    void run();

    struct Entry {
        std::uintptr_t key;
        Handler handler;
    };
    std::mutex mMutex;  ///< guards mEntries and mRunningKey
    std::condition_variable mIdle;
    std::vector<Entry> mEntries;
    std::uintptr_t mRunningKey = 0;
    int mTimer = -1;
    int mWake = -1;
    std::atomic<bool> mStop{false};
    std::atomic<std::uint64_t> mTicks{0};
    std::atomic<std::uint64_t> mDropped{0};
    std::thread mThread;
};

} // namespace Vantrel::media
