#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace Vantrel {

/// What the keep-alive says about one service, logged so that a service that is
/// not installed costs a line a minute, not one every ping: a change of state is
/// logged at once (lost or unreachable as ERROR, reached as INFO); while the
/// service stays unreachable, a reminder at most once per kRepeat.
/// Thread: any thread; guarded by mMutex.
class ReachabilityLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRepeat{60};

    /// What to log for this ping.
    enum class [[nodiscard]] Line { None = 0, Reached = 1, Lost = 2, Unreachable = 3, StillUnreachable = 4 };

    /// Notes a ping's outcome at `now` and says which line, if any, to log.
    Line note(bool reachable, Clock::time_point now);
    /// note() with the current time, logging the line for the service at `address`.
    void record(bool reachable, const std::string& address, const std::string& cause);

private:
    std::mutex mMutex;
    std::optional<bool> mReachable;   // unknown before the first ping
    Clock::time_point mLastLine{};
};

} // namespace Vantrel
