#pragma once

#include <cstdint>
#include <list>
#include <mutex>

namespace Vantrel::callqueue {

/// The two lines a queue pairs for a hand-over: callers ready to be handed on and
/// ring-group calls an agent answered, each oldest first, with the number of ring-group
/// calls placed and not yet answered or ended.
/// Thread: any thread; everything under mMutex.
class WaitingLines {
public:
    void appendReady(std::int32_t session);
    void appendAnswered(std::int32_t session);
    void removeReady(std::int32_t session);
    void removeAnswered(std::int32_t session);
    void clear();
    [[nodiscard]] std::list<std::int32_t> readyLine() const;
    [[nodiscard]] std::size_t readyCount() const;
    [[nodiscard]] std::size_t answeredCount() const;

    /// A ring-group call placed; one answered or ended (never below 0).
    void callPlaced();
    void callSettled();
    [[nodiscard]] std::int32_t callsInProgress() const;

    /// Takes the oldest ready caller and the oldest answered agent call together; false
    /// (both lines as they were) unless both lines hold one.
    [[nodiscard]] bool takePair(std::int32_t& caller, std::int32_t& agentCall);
    /// 1 for the oldest ready caller, 0 when the session is not in the ready line.
    [[nodiscard]] std::uint32_t positionOf(std::int32_t session) const;

private:
    mutable std::mutex mMutex;
    std::list<std::int32_t> mReady;    // guarded by mMutex
    std::list<std::int32_t> mAnswered; // guarded by mMutex
    std::int32_t mInProgress = 0;      // guarded by mMutex
};

} // namespace Vantrel::callqueue
