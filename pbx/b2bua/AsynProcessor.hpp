#pragma once

#include "common/util/BoundedFifo.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace VantPBX {

/// The PBX's command thread for work that must not run on the dialog thread: media
/// server changes, relay releases, the registration clean-up. Commands run one at a time
/// in the order posted; a full queue (5000) refuses the command, which is counted and
/// logged at most every 10 s. Every 600 turns (a turn waits at most 10 ms for a
/// command) the clean-up hook runs.
/// Thread: post from any thread; commands and the hook on the processor's own thread,
/// which it owns and joins in stop(). Commands still queued at stop run before it ends.
class AsynProcessor {
public:
    using Command = std::function<void()>;
    static constexpr std::size_t kCapacity = 5000;
    static constexpr std::chrono::milliseconds kTurnWait{10};
    static constexpr unsigned kCleanupTurns = 600;

    explicit AsynProcessor(std::function<void()> cleanup = {}, std::size_t capacity = kCapacity,
                           unsigned cleanupTurns = kCleanupTurns);
    ~AsynProcessor();
    AsynProcessor(const AsynProcessor&) = delete;
    AsynProcessor& operator=(const AsynProcessor&) = delete;

    void start();
    void stop();
    /// False when the queue is full or stopped; the command is then dropped.
    [[nodiscard]] bool post(Command command);
    [[nodiscard]] std::uint64_t refused() const noexcept { return mRefused; }

private:
    void run();

    Vantrel::BoundedFifo<Command> mQueue;
    std::function<void()> mCleanup;
    const unsigned mCleanupTurns;
    std::thread mThread;
    std::atomic<bool> mStopping{false};
    std::atomic<std::uint64_t> mRefused{0};
    std::atomic<std::int64_t> mLastRefusalLog{0};
};

} // namespace VantPBX
