#pragma once

#include "common/util/BoundedFifo.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Vantrel {

/// A thread of its own that runs posted commands one at a time in the order posted, for
/// work that must leave the poster's thread. A full queue refuses the command, which is
/// counted and logged (under the owner's name) at most every 10 s. After every turn (one
/// command, or a wait of at most `turnWait` for one) the turn hook runs, which is where
/// owners do their periodic chores. Commands still queued at stop run before stop returns.
/// Thread: post from any thread; commands and the hook on its own thread, which it owns
/// and joins in stop().
class CommandThread {
public:
    using Command = std::function<void()>;

    CommandThread(std::string name, std::size_t capacity, std::chrono::milliseconds turnWait,
                  std::function<void()> afterTurn = {});
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    /// Before start(): the thread runs at the lowest CPU priority (nice 19), for work that
    /// may wait behind everything else the process does but must not starve (a nice
    /// thread still gets its share; an idle-class one holding a lock shared with the
    /// signalling threads could stall them under load).
    void runInBackground() noexcept { mBackground = true; }
    void start();
    void stop();
    /// False when the queue is full or stopped; the command is then dropped.
    [[nodiscard]] bool post(Command command);
    /// As post, without waking the thread: the command runs at its next turn, at most
    /// `turnWait` later. For frequent work that may wait, where waking the thread for each
    /// command would cost the poster and the thread a context switch apiece.
    [[nodiscard]] bool postQuietly(Command command);
    [[nodiscard]] std::uint64_t refused() const noexcept { return mRefused; }
    /// Commands waiting to run now (a sample for load figures; any thread).
    [[nodiscard]] std::size_t queued() const { return mQueue.size(); }
    /// Started and not yet stopped; for the owner's thread (the one that starts and stops).
    [[nodiscard]] bool running() const noexcept { return mThread.joinable(); }

private:
    bool queue(Command command, bool wake);
    void run();

    const std::string mName;
    const std::chrono::milliseconds mTurnWait;
    std::function<void()> mAfterTurn;
    BoundedFifo<Command> mQueue;
    std::thread mThread;
    bool mBackground = false;
    std::atomic<bool> mStopping{false};
    std::atomic<std::uint64_t> mRefused{0};
    std::atomic<std::int64_t> mLastRefusalLog{0};
};

} // namespace Vantrel
