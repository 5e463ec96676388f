#pragma once

#include "common/util/CommandThread.hpp"

#include <chrono>
#include <cstdint>
#include <functional>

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

    void start() { mThread.start(); }
    void stop() { mThread.stop(); }
    /// False when the queue is full or stopped; the command is then dropped.
    [[nodiscard]] bool post(Command command) { return mThread.post(std::move(command)); }
    [[nodiscard]] std::uint64_t refused() const noexcept { return mThread.refused(); }

private:
    void afterTurn();

    std::function<void()> mCleanup;
    const unsigned mCleanupTurns;
    unsigned mTurns = 0; // processor thread only
    Vantrel::CommandThread mThread;
};

} // namespace VantPBX
