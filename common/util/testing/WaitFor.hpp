#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace Vantrel::test {

/// Wakes the tests blocked in waitFor when the state they watch may have changed: a
/// callback of the code under test calls notify(), and the waiting test checks its
/// condition again at once.
/// Thread: any thread; guarded by mMutex.
class Wakeup {
public:
    void notify();

    /// Blocks until notify() is called after `seen` was read, or `until` passes; the
    /// notification count then.
    std::uint64_t waitAfter(std::uint64_t seen, std::chrono::steady_clock::time_point until);
    [[nodiscard]] std::uint64_t count();

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::uint64_t mCount = 0; // guarded by mMutex
};

/// The process's wakeup, for callbacks that have no other at hand.
[[nodiscard]] Wakeup& processWakeup();

/// Blocks until `condition` holds or `limit` passes; true when it held. Between checks
/// the test is blocked on `wakeup`'s condition variable: a notify() has the condition
/// checked again at once, and state that nothing notifies about (a counter kept by the
/// code under test) is checked again after a wait that doubles from 1 ms up to 50 ms.
[[nodiscard]] bool waitFor(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(20),
                           Wakeup& wakeup = processWakeup());

} // namespace Vantrel::test
