#pragma once

#include <chrono>

namespace Vantrel::sitelauncher {

/// How long a supervisor waits before starting its child again: 100 ms after the first
/// end, doubling with every further end up to 30 s. A run of 60 s, or a clean run (exit
/// code 0, as a php-cgi that has served its request limit) of at least 1 s, brings it
/// back to 100 ms, so that a worker recycled under load never waits long while a child
/// that fails at once cannot spin a core.
/// Thread: owned by one supervisor thread.
class RestartBackoff {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kFirst{100};
    static constexpr Duration kLongest{30000};
    static constexpr Duration kSettledLife{60000};
    static constexpr Duration kCleanLife{1000};

    /// The wait before the next start, after a run of `life` that ended cleanly or not.
    Duration next(Duration life, bool clean)
    {
        if (life >= kSettledLife || (clean && life >= kCleanLife)) {
            mDelay = kFirst;
        }
        const Duration delay = mDelay;
        mDelay = mDelay * 2 > kLongest ? kLongest : mDelay * 2;
        return delay;
    }

private:
    Duration mDelay = kFirst;
};

} // namespace Vantrel::sitelauncher
