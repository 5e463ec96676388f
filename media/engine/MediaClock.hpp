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
/// comes late (the thread was held up) runs the handlers once per expiry missed, up to
/// 5, so media time keeps pace with real time.
/// Thread: add/remove from any thread except a handler; handlers on the clock thread.
/// `remove` returns once the handler is not running and will not run again.
class MediaClock {
public:
    static constexpr int kPeriodMs = 10;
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
    std::thread mThread;
};

} // namespace Vantrel::media
