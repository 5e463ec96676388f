#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Vantrel {

/// A stop that ends a timed rest at once: a worker rests with `restUntil`, its owner calls
/// `signal` when it stops the worker, and the rest in progress (and every later one) ends
/// there and then instead of at its deadline or the next look at a flag.
/// Thread: any thread; guarded by mMutex.
class StopSignal {
public:
    /// Blocks until `deadline` passes or the signal is given; true when it was given (at
    /// once, without waiting, when it had been before).
    template <class Clock, class Duration>
    bool restUntil(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_until(lock, deadline, [this] { return mSignalled; });
    }

    void signal() {
        {
            std::lock_guard lock(mMutex);
            mSignalled = true;
        }
        mChanged.notify_all();
    }

    [[nodiscard]] bool signalled() const {
        std::lock_guard lock(mMutex);
        return mSignalled;
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    bool mSignalled = false;   // guarded by mMutex
};

} // namespace Vantrel
