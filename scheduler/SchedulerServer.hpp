#pragma once

#include "common/log/LogClock.hpp"
#include "platform/ServiceManager.hpp"
#include "scheduler/Scheduler.hpp"
#include "scheduler/SchedulerConfig.hpp"
#include "scheduler/SchedulerRPCServer.hpp"

#include <memory>

namespace Vantrel::scheduler {

/// Result of starting the scheduler program's parts.
enum class [[nodiscard]] ServerResult : int {
    Ok = 0,
    StoreFailed = 1,   ///< "checkpoint.json" invalid or not writable
    RpcFailed = 2,     ///< the management service cannot listen (TLS files, port); the core still runs
};

/// Whether the program runs with this start result: planned backups go on when only
/// the management service failed.
[[nodiscard]] bool keepsRunning(ServerResult result);

/// The running part of the program: owns the Scheduler, its management service and the
/// service manager a restore uses. Start order: scheduler init, job thread, RPC
/// server; an RPC server that cannot listen is logged and left out, and the scheduler
/// runs on without it. Stop order: RPC server (calls in progress finish), job thread
/// (the running job finishes), then both objects go.
/// Thread: start and stop on the service frame's worker.
/// Codes: ServerResult.
class SchedulerServer {
public:
    /// `clock` is the scheduler's wall clock (nullptr: the system's).
    SchedulerServer(SchedulerConfig config, std::unique_ptr<platform::ServiceManager> services,
                    std::shared_ptr<const LogClock> clock = nullptr);
    ~SchedulerServer();

    ServerResult start();
    void stop();

private:
    SchedulerConfig mConfig;
    std::unique_ptr<platform::ServiceManager> mServices;
    std::shared_ptr<const LogClock> mClock;
    std::unique_ptr<Scheduler> mScheduler;
    std::unique_ptr<SchedulerRPCServer> mRpc;
};

} // namespace Vantrel::scheduler
