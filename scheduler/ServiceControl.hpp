#pragma once

#include "platform/ServiceManager.hpp"

#include <string>
#include <vector>

namespace Vantrel::maintain {

/// A service a restore stops and starts: its name in messages and its manager key.
struct ManagedService {
    const char* displayName;
    const char* key;
};

/// Stop order of a restore; the start order is given by restoreStartOrder.
[[nodiscard]] const std::vector<ManagedService>& restoreStopOrder();
[[nodiscard]] const std::vector<ManagedService>& restoreStartOrder();

enum class [[nodiscard]] ServiceStep : int {
    Ok = 0,
    StopFailed = 1,   ///< a service refused to stop or had to be killed at its stop timeout
    StartFailed = 2,  ///< at least one service did not start again
};

/// Stops and starts the exchange's services around a restore through the platform's
/// service manager. Only the services that ran are stopped, and only those are started
/// again; a service the manager does not know is skipped with a log line.
/// Thread: the restore's thread. Does not own the manager.
/// Codes: ServiceStep.
class ServiceControl {
public:
    explicit ServiceControl(platform::ServiceManager& manager);

    /// Stops in stop order; at the first failure it stops no more (what it stopped stays
    /// in stopped() for startAgain).
    ServiceStep stopAll();
    /// Starts what stopAll stopped, in start order; every service is tried.
    ServiceStep startAgain();
    [[nodiscard]] const std::vector<std::string>& stopped() const { return mStopped; }

private:
    platform::ServiceManager& mManager;
    std::vector<std::string> mStopped;
};

} // namespace Vantrel::maintain
