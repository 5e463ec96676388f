#pragma once

#include "common/util/StopSignal.hpp"

#include <chrono>
#include <thread>

namespace Vantrel::sitelauncher {

/// Runs reapStrays once a period on a thread of its own, from start until stop: the
/// supervisors wait only for their own groups, and a subreaper must wait for every
/// orphan that comes back to it.
/// Thread: start and stop from the owner's thread; the sweeps run on mThread.
class StrayReaper {
public:
    static constexpr std::chrono::milliseconds kPeriod{1000};

    StrayReaper() = default;
    ~StrayReaper();
    StrayReaper(const StrayReaper&) = delete;
    StrayReaper& operator=(const StrayReaper&) = delete;

    /// 0, or the errno when the thread cannot be made.
    [[nodiscard]] int start();
    /// Ends the thread after one last sweep.
    void stop();

private:
    StopSignal mStop;
    std::thread mThread;
};

} // namespace Vantrel::sitelauncher
